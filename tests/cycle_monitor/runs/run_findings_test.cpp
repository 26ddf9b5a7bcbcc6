// A run's verdict from its evidence, never from its report's word alone, and
// the histogram's bins.
#include "tools/cycle-monitor/runs/run_findings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor {
namespace {

using test_support::MakeCycle;

// Three resets and a confirmed stop, as a clean run's report reads back.
RunRecord CleanRun() {
  // The record is filled in by hand and no report is parsed. The tests start from this passing run
  // and change only what they are about.
  RunRecord run;
  run.context.source = "qemu disk.img";
  for (std::uint64_t n = 1; n <= 4; ++n) {
    // Cycles 1 to 3 end in a reset and cycle 4 in the stop, with boot times 4.1, 4.2, 4.3 and 4.4
    // s.
    run.summary.Add(MakeCycle(n, n == 4 ? Outcome::kStopped : Outcome::kReset, 4.0 + n / 10.0));
  }
  run.summary.stop_requested = run.summary.stop_attempted = run.summary.stop_confirmed = true;
  run.summary.end = "stop confirmed";
  // This is the report's own claim, kept apart from the evidence in the summary. A row that leaves
  // it true while adding a failure expects a contradiction.
  run.passed = true;
  return run;
}

TEST(ExamineRunTest, TheVerdictComesFromTheEvidence) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the rows' lambdas capture nothing.
    void (*change)(RunRecord&);
    bool passed;
    bool contradicted;
    // Compared whole, so the wording, the singular or plural and the order of the reasons are all
    // fixed here.
    const char* why;
  } rows[] = {
      {"a clean run", [](RunRecord&) {}, true, false, ""},
      {"a hang its report calls a pass",
       [](RunRecord& run) { run.summary.Add(MakeCycle(5, Outcome::kHang, std::nullopt, "no prompt")); }, false, true,
       "1 hang"},
      {"two anomalies and a slow boot",
       [](RunRecord& run) {
         run.summary.Add(MakeCycle(5, Outcome::kAnomaly, 4.1, "missing prompt 3"));
         run.summary.Add(MakeCycle(6, Outcome::kAnomaly, 4.1, "missing prompt 2"));
         run.summary.Add(MakeCycle(7, Outcome::kSlowBoot, 99, "boot took 99 s"));
         run.passed = false;
       },
       false, false, "2 anomalies, 1 slow boot"},
      {"a stop not confirmed",
       [](RunRecord& run) {
         // The attempt stays set, which is what separates a stop that failed from one never tried.
         run.summary.stop_confirmed = false;
         run.passed = false;
       },
       false, false, "the stop was not confirmed"},
      // A hang ended the run before the stop it was to make: the hang is why, not the stop.
      {"a hang before the stop was tried",
       [](RunRecord& run) {
         run.summary.Add(MakeCycle(5, Outcome::kHang, std::nullopt, "no prompt"));
         // The stop is still requested, but with no attempt made the reason names the hang alone.
         run.summary.stop_attempted = run.summary.stop_confirmed = false;
         run.passed = false;
       },
       false, false, "1 hang"},
      {"a hang after a stop that failed",
       [](RunRecord& run) {
         run.summary.Add(MakeCycle(5, Outcome::kHang, std::nullopt, "no prompt"));
         run.summary.stop_confirmed = false;
         run.passed = false;
       },
       false, false, "1 hang; the stop was not confirmed"},
      {"a run that ended before its stop, with nothing else wrong",
       [](RunRecord& run) {
         // With no failed cycle to blame, a stop requested but never attempted becomes the reason
         // itself.
         run.summary.stop_attempted = run.summary.stop_confirmed = false;
         run.passed = false;
       },
       false, false, "the run ended before its stop"},
      {"a report the monitor failed for what its cycles do not show",
       [](RunRecord& run) {
         // The cycles and the stop still look good, so the failure can only be explained by
         // quoting the end text.
         run.summary.end = "the console program exited with status 1";
         run.passed = false;
       },
       false, false, "the monitor failed it: the console program exited with status 1"},
      {"a report without a summary (as the reader gives it)",
       [](RunRecord& run) {
         // For a run broken off, the end text stands alone as the reason, without the "the monitor
         // failed it" prefix.
         run.summary.broken_off = true;
         run.summary.end = "the run did not finish";
         run.passed = false;
       },
       false, false, "the run did not finish"},
      {"a write error", [](RunRecord& run) { run.summary.write_error = "cannot write r.csv: No space left on device"; },
       false, true, "evidence not written: cannot write r.csv: No space left on device"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row changes a fresh record, so no change carries over into the next row.
    RunRecord run = CleanRun();
    row.change(run);
    const RunFindings findings = ExamineRun(run);
    EXPECT_EQ(findings.passed, row.passed);
    EXPECT_EQ(findings.claim_contradicted, row.contradicted);
    EXPECT_EQ(findings.why, row.why);
  }
}

TEST(ExamineRunTest, CountsFailuresAndBoundsTheirRate) {
  RunRecord run = CleanRun();
  // The hang has no boot time: it raises the cycles to 5 but leaves 4 timed boots.
  run.summary.Add(MakeCycle(5, Outcome::kHang, std::nullopt, "no prompt"));
  const RunFindings findings = ExamineRun(run);
  EXPECT_EQ(findings.cycles, 5u);
  EXPECT_EQ(findings.failures, 1u);
  // At a true rate of 0.657, one failure or none in five cycles has a chance of 0.343^5 + 5 *
  // 0.657 * 0.343^4, about 0.05.
  EXPECT_NEAR(findings.failure_rate_upper, 0.657, 0.001);  // one in five, one-sided 95 %
  ASSERT_TRUE(findings.boots);
  EXPECT_EQ(findings.boots->count, 4u);
  EXPECT_DOUBLE_EQ(findings.boots->max, 4.4);
}

TEST(HistogramBinsTest, NoneBelowEightBootsElseFreedmanDiaconis) {
  // Seven boots, one short of the minimum, give no bin count even though they are spread out.
  EXPECT_FALSE(HistogramBins({4.0, 4.1, 4.2, 4.3, 4.4, 4.5, 4.6}));
  // Eight spread evenly: IQR 0.35, width 2 * 0.35 / 2 = 0.35, range 0.7: 2 bins.
  EXPECT_EQ(HistogramBins({4.7, 4.0, 4.1, 4.2, 4.3, 4.4, 4.5, 4.6}), 2u);
  // A thousand normal boots: IQR 1.35 sigma, width 0.27 sigma, about 6.5 sigma wide.
  const auto bins = HistogramBins(test_support::NormalBootTimes(1000, 30, 1));
  ASSERT_TRUE(bins);
  // 6.5 / 0.27 is about 24 bins; the bounds leave room for how far the extremes of a sample vary.
  EXPECT_GE(*bins, 18u);
  EXPECT_LE(*bins, 30u);
  // Equal boots have an IQR and a range of zero, so the width formula would divide zero by zero;
  // the answer must be one bin.
  EXPECT_EQ(HistogramBins(std::vector<double>(20, 4.0)), 1u);
}

TEST(RunTitleTest, TheNameElseTheSource) {
  ReportContext context;
  context.source = "serial /dev/ttyUSB0";
  EXPECT_EQ(RunTitle(context), "serial /dev/ttyUSB0");
  // The source stays set, so this shows that the name takes precedence over it.
  context.name = "board07";
  EXPECT_EQ(RunTitle(context), "board07");
}

}  // namespace
}  // namespace cycle_monitor
