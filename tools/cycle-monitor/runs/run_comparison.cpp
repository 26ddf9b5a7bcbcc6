#include "tools/cycle-monitor/runs/run_comparison.h"

#include <vector>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/runs/figure_text.h"
#include "tools/cycle-monitor/runs/run_findings.h"

namespace cycle_monitor {
namespace {

RunComparison::Side SideOf(const RunSample& run) {
  RunComparison::Side side;
  side.boots = statistics::Describe(std::vector<double>(run.boots.begin(), run.boots.end()));
  side.failures = run.failures;
  side.cycles = run.cycles;
  side.failure_rate = statistics::ClopperPearson(run.failures, run.cycles, kConfidence);
  return side;
}

std::string FailureRateText(const char* name, const RunComparison::Side& side) {
  return std::string(name) + " " + std::to_string(side.failures) + " of " + std::to_string(side.cycles) + " (" +
         PercentRange(side.failure_rate) + ")";
}

}  // namespace

std::string ToleranceText(double tolerance) { return NumberAsTyped(tolerance) + " s"; }

RunComparison CompareRuns(const RunSample& base, const RunSample& candidate, double tolerance) {
  RunComparison comparison;
  comparison.base = SideOf(base);
  comparison.candidate = SideOf(candidate);
  comparison.tolerance = tolerance;
  if (!base.boots.empty() && !candidate.boots.empty()) {
    comparison.shift = statistics::BootstrapMedianShift(base.boots, candidate.boots, kConfidence);
    comparison.mann_whitney_p = statistics::MannWhitneyPValue(base.boots, candidate.boots);
    comparison.too_few_boots = base.boots.size() < kMinBootsToCompare || candidate.boots.size() < kMinBootsToCompare;
    comparison.slower = !comparison.too_few_boots && comparison.shift->interval.low > tolerance;
  }
  comparison.fails_more_p =
      statistics::FisherExactGreater(base.failures, base.cycles, candidate.failures, candidate.cycles);
  comparison.fails_more = comparison.fails_more_p < kSignificance;
  return comparison;
}

std::vector<std::string> ComparisonLines(const RunComparison& c) {
  std::vector<std::string> lines;
  if (c.shift) {
    lines.push_back("boot time median: BASE " + SecondsWithUnit(c.base.boots->median) + ", NEW " +
                    SecondsWithUnit(c.candidate.boots->median) + ": NEW " + SignedSeconds(c.shift->difference) +
                    ", 95 % confidence interval " + SignedSeconds(c.shift->interval.low) + " to " +
                    SignedSeconds(c.shift->interval.high) + " (bootstrap, " +
                    std::to_string(statistics::kBootstrapResamples) + " resamples, seed " +
                    std::to_string(statistics::kBootstrapSeed) + ")");
    lines.push_back("boot time distributions, Mann-Whitney: " + PValue(c.mann_whitney_p) +
                    (c.mann_whitney_p < kSignificance ? " (they differ at the 5 % level)"
                                                      : " (no difference shown at the 5 % level)"));
  } else {
    lines.push_back(std::string("boot time: not compared, ") + (c.base.boots ? "NEW" : "BASE") + " timed no boot");
  }
  lines.push_back("failure rate, 95 % interval: " + FailureRateText("BASE", c.base) + ", " +
                  FailureRateText("NEW", c.candidate));
  lines.push_back("NEW fails more often, Fisher's exact test, one-sided: " + PValue(c.fails_more_p));
  return lines;
}

std::string ComparisonVerdict(const RunComparison& c) {
  std::string verdict;
  if (c.slower) {
    verdict = "NEW is slower than BASE by more than " + ToleranceText(c.tolerance) + " (the interval's lower bound, " +
              SignedSeconds(c.shift->interval.low) + ", is above it)";
  }
  if (c.fails_more) {
    verdict += std::string(verdict.empty() ? "NEW" : "; it") + " fails more often than BASE (Fisher's " +
               PValue(c.fails_more_p) + ", below " + NumberAsTyped(kSignificance) + ")";
  }
  if (!verdict.empty()) return "REGRESSION: " + verdict;
  if (c.Inconclusive()) {
    return "INCONCLUSIVE: BASE timed " + Counted(c.base.boots->count, "boot", "boots") + ", NEW " +
           Counted(c.candidate.boots->count, "boot", "boots") + "; the boot-time interval holds its 5 % error rate " +
           "from " + std::to_string(kMinBootsToCompare) + " boots a side, so it neither shows NEW slower nor clears it";
  }
  return "no regression: NEW is not shown slower than BASE by more than " + ToleranceText(c.tolerance) +
         " with 95 % confidence, nor failing more often";
}

}  // namespace cycle_monitor
