/*
 * Turns a run's record into the verdict and wording that its pages show. ExamineRun copies the
 * figures from the summary, returns early for a run in progress, and otherwise gathers the reasons
 * in a fixed order and joins them into one line. The verdict needs both the summary and the report
 * to say passed; the reasons only explain it.
 */
#include "tools/cycle-monitor/runs/run_findings.h"

#include <algorithm>

#include "tools/cycle-monitor/evidence/cycle_text.h"

namespace cycle_monitor {

std::string RunTitle(const ReportContext& context) { return context.name.value_or(context.source); }

// Takes its own copy to sort, so the caller's order is kept; the rule's bin width rests on the
// quartiles.
std::optional<std::size_t> HistogramBins(std::vector<double> boots) {
  constexpr std::size_t kMaxBins = 60;
  if (boots.size() < kMinBootsForHistogram) return std::nullopt;
  std::sort(boots.begin(), boots.end());
  return statistics::FreedmanDiaconisBins(boots, kMaxBins);
}

RunFindings ExamineRun(const RunRecord& run) {
  const Summary& s = run.summary;
  RunFindings findings;
  findings.cycles = s.cycles;
  findings.failures = s.Failures();
  findings.failure_rate_upper = s.FailureRateUpper95();
  findings.boots = s.BootSpread();
  // Returns before the verdict, so passed and claim_contradicted keep their false defaults
  // although the counts are filled in.
  if (run.running) {
    findings.running = true;
    findings.why = Counted(s.cycles, "cycle", "cycles") + " so far" +
                   (run.context.started_at.empty() ? "" : ", since " + run.context.started_at);
    return findings;
  }
  // "1 hang, 2 anomalies", then each other reason after a semicolon.
  std::string failed_cycles;
  for (const OutcomeCount& row : kOutcomeCounts) {
    const std::uint64_t count = s.*row.count;
    if (!IsFailure(row.outcome) || count == 0) continue;
    std::string one(OutcomeName(row.outcome));
    std::replace(one.begin(), one.end(), '-', ' ');
    failed_cycles += (failed_cycles.empty() ? "" : ", ") + Counted(count, one, row.label);
  }
  std::vector<std::string> reasons;
  if (!failed_cycles.empty()) reasons.push_back(failed_cycles);
  if (s.broken_off) reasons.push_back(s.end);
  // A run that ended before its stop (a hang, the console lost) has its
  // reason already; only a stop that was tried can have failed.
  if (s.stop_requested && !s.stop_confirmed) {
    if (s.stop_attempted) {
      reasons.push_back("the stop was not confirmed");
    } else if (reasons.empty()) {
      // Said only when no failed cycle or broken-off end has explained it already.
      reasons.push_back("the run ended before its stop");
    }
  }
  for (const std::string& disagreement : s.disagreements) reasons.push_back(disagreement);
  if (!s.write_error.empty()) reasons.push_back("evidence not written: " + s.write_error);
  const bool evidence_passed = s.Passed();
  if (evidence_passed && !run.passed) reasons.push_back("the monitor failed it: " + s.end);
  findings.passed = evidence_passed && run.passed;
  // One way only: a report that says failed over passing evidence gets the reason above instead.
  findings.claim_contradicted = run.passed && !evidence_passed;
  for (const std::string& reason : reasons) findings.why += (findings.why.empty() ? "" : "; ") + reason;
  return findings;
}

}  // namespace cycle_monitor
