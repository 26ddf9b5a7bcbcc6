/*
 * Turns two runs' timed boots and failure counts into a regression answer, and that answer into
 * text. CompareRuns (one run a side) and ComparePooled (several boards a side) both fill a
 * RunComparison: first the two sides, then the boot-time shift and the failure test, and last
 * WeighEvidence, which reads what the earlier steps stored. ComparisonLines and ComparisonVerdict
 * only read the finished struct and compute no statistics. They pick their wording by whether
 * boards were pooled, and take a present shift to mean that both sides have boot figures.
 */
#include "tools/cycle-monitor/runs/run_comparison.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/runs/figure_text.h"
#include "tools/cycle-monitor/runs/run_findings.h"

namespace cycle_monitor {
namespace {

// Shared by single runs and pooled totals, so both kinds of comparison describe a side the same
// way. The boots are copied out of the span here, so the Side does not refer to the caller's
// storage afterwards.
RunComparison::Side SideOf(const RunSample& run) {
  RunComparison::Side side;
  side.boots = statistics::Describe(std::vector<double>(run.boots.begin(), run.boots.end()));
  side.failures = run.failures;
  side.cycles = run.cycles;
  side.failure_rate = statistics::ClopperPearson(run.failures, run.cycles, kConfidence);
  return side;
}

// Gives, for 2 failures in 100 cycles, "BASE 2 of 100 (...)" with the Clopper-Pearson range in the
// brackets.
std::string FailureRateText(const char* name, const RunComparison::Side& side) {
  return std::string(name) + " " + std::to_string(side.failures) + " of " + std::to_string(side.cycles) + " (" +
         PercentRange(side.failure_rate) + ")";
}

// Whether the evidence can answer, and what more it would take.
void WeighEvidence(RunComparison& c, const EvidenceBounds& bounds) {
  // A bound the caller set wins; otherwise a positive tolerance is the bound, and a tolerance of 0
  // falls back to kDefaultMaxInterval, since no interval could be narrower than 0.
  c.max_interval = bounds.max_interval.value_or(c.tolerance > 0 ? c.tolerance : kDefaultMaxInterval);
  c.failure_rise = bounds.failure_rise;
  // Without a shift there is no interval to judge, and interval_too_wide and boots_needed keep
  // their defaults. With one, a width equal to the bound still passes: for a bound of 0.5 s, an
  // interval from -0.1 to 0.5 s is 0.6 s wide and too wide, one from 0 to 0.5 s is not.
  if (c.shift) {
    const double width = c.shift->interval.high - c.shift->interval.low;
    c.interval_too_wide = width > c.max_interval;
    if (c.interval_too_wide) {
      // The interval narrows as one over the root of the boots.
      const auto fewer = static_cast<double>(std::min(c.base.boots->count, c.candidate.boots->count));
      // The side with fewer boots is the base of the estimate, scaled by the square of the excess
      // width. With 20 and 50 boots, a width of 1.5 s and a bound of 0.5 s, the ratio is 3 and the
      // answer 20 * 3 * 3 = 180 boots a run. Rounding up keeps a fraction of a boot from being
      // dropped.
      const double ratio = width / c.max_interval;
      c.boots_needed = static_cast<std::uint64_t>(std::ceil(fewer * ratio * ratio));
    }
  }
  // A base without cycles counts as a rate of 0, which avoids dividing by zero.
  const double base_rate =
      c.base.cycles ? static_cast<double>(c.base.failures) / static_cast<double>(c.base.cycles) : 0.0;
  // A failure_rise of 0 or less turns this check off, so the runs are then never called too short.
  // The test asks about the rise from the base's own observed rate, with the cycle counts these
  // two runs really have.
  if (c.failure_rise > 0 &&
      !statistics::RiseFindable(base_rate, c.failure_rise, c.base.cycles, c.candidate.cycles, kSignificance)) {
    c.rise_unfindable = true;
    c.cycles_needed = statistics::TrialsToFindRise(base_rate, c.failure_rise, kSignificance);
  }
}

}  // namespace

std::string ToleranceText(double tolerance) { return NumberAsTyped(tolerance) + " s"; }

// Compares one run with another. The boot-time part needs boots on both sides; the failure part
// runs regardless, so a run that timed nothing still gets its failure rate compared.
RunComparison CompareRuns(const RunSample& base, const RunSample& candidate, double tolerance,
                          const EvidenceBounds& bounds) {
  RunComparison comparison;
  comparison.base = SideOf(base);
  comparison.candidate = SideOf(candidate);
  comparison.tolerance = tolerance;
  if (!base.boots.empty() && !candidate.boots.empty()) {
    comparison.shift = statistics::BootstrapMedianShift(base.boots, candidate.boots, kConfidence);
    comparison.mann_whitney_p = statistics::MannWhitneyPValue(base.boots, candidate.boots);
    comparison.too_few_boots = base.boots.size() < kMinBootsToCompare || candidate.boots.size() < kMinBootsToCompare;
    // The whole interval must lie above the tolerance, not just the median shift: with a tolerance
    // of 0.5 s, 0.6 to 0.9 s is slower, while 0.4 to 0.9 s is not. A lower bound equal to the
    // tolerance is not slower either.
    comparison.slower = !comparison.too_few_boots && comparison.shift->interval.low > tolerance;
  }
  comparison.fails_more_p =
      statistics::FisherExactGreater(base.failures, base.cycles, candidate.failures, candidate.cycles);
  comparison.fails_more = comparison.fails_more_p < kSignificance;
  // Must come after the sides, the tolerance and the shift are set, as it reads all of them.
  WeighEvidence(comparison, bounds);
  return comparison;
}

// Keeps two views of the data: per-board shifts and failure tables, from which the answers come,
// and sums over the compared boards, which give the two sides' displayed figures. mann_whitney_p
// keeps its default here, and the pooled text does not print it.
RunComparison ComparePooled(const std::vector<BoardSamples>& boards, double tolerance, const EvidenceBounds& bounds) {
  RunComparison comparison;
  comparison.tolerance = tolerance;
  std::vector<double> base_boots, candidate_boots;
  std::vector<statistics::MedianShift> shifts;
  std::vector<statistics::FailureTable> tables;
  RunSample base_all, candidate_all;
  for (const BoardSamples& board : boards) {
    // Leaving a one-sided board out before anything is added keeps its boots, failures and cycles
    // out of the totals as well as out of the tests.
    if (board.base_reports == 0 || board.candidate_reports == 0) {
      (board.base_reports ? comparison.only_base : comparison.only_candidate).push_back(board.name);
      continue;
    }
    // The reference is good only until the next emplace_back on boards, so it is used within this
    // pass of the loop alone.
    RunComparison::Board& row = comparison.boards.emplace_back();
    row.name = board.name;
    row.base_reports = board.base_reports;
    row.candidate_reports = board.candidate_reports;
    row.base_failures = board.base_failures;
    row.base_cycles = board.base_cycles;
    row.candidate_failures = board.candidate_failures;
    row.candidate_cycles = board.candidate_cycles;
    // A board that lacks timed boots on one side gets no shift, but its failures and cycles below
    // still count.
    if (!board.base_boots.empty() && !board.candidate_boots.empty()) {
      row.shift = statistics::BootstrapMedianShift(board.base_boots, board.candidate_boots, kConfidence);
      shifts.push_back(*row.shift);
    }
    base_boots.insert(base_boots.end(), board.base_boots.begin(), board.base_boots.end());
    candidate_boots.insert(candidate_boots.end(), board.candidate_boots.begin(), board.candidate_boots.end());
    // One table a board, not one summed table, so that boards with different failure rates are not
    // mixed in the test. The order is failures then cycles, base before candidate.
    tables.push_back({board.base_failures, board.base_cycles, board.candidate_failures, board.candidate_cycles});
    base_all.failures += board.base_failures;
    base_all.cycles += board.base_cycles;
    candidate_all.failures += board.candidate_failures;
    candidate_all.cycles += board.candidate_cycles;
  }
  // The samples' boots are spans over these local vectors. They are set only after the loop,
  // because growing a vector can move its storage and leave an earlier span dangling.
  base_all.boots = base_boots;
  candidate_all.boots = candidate_boots;
  comparison.base = SideOf(base_all);
  comparison.candidate = SideOf(candidate_all);
  if (!shifts.empty()) {
    // Combines the per-board shifts rather than comparing the pooled boots directly, so a board
    // that boots slowly on both sides does not look like a shift.
    comparison.shift = statistics::InverseVarianceShift(shifts, kConfidence);
    comparison.slower = comparison.shift->interval.low > tolerance;
  }
  comparison.fails_more_p = statistics::MantelHaenszelGreater(tables);
  comparison.fails_more = comparison.fails_more_p < kSignificance;
  WeighEvidence(comparison, bounds);
  return comparison;
}

// Writes the findings in a fixed order: boot time, then failure rate, then any shortage of
// evidence. A pooled comparison puts a line for each board first.
std::vector<std::string> ComparisonLines(const RunComparison& c) {
  std::vector<std::string> lines;
  if (c.pooled()) {
    for (const RunComparison::Board& board : c.boards) {
      std::string line = "board " + board.name + " (" + Counted(board.base_reports, "report", "reports") + " BASE, " +
                         Counted(board.candidate_reports, "report", "reports") + " NEW): ";
      line += board.shift
                  ? "median NEW " + SignedSeconds(board.shift->difference) + ", 95 % interval " +
                        SignedSeconds(board.shift->interval.low) + " to " + SignedSeconds(board.shift->interval.high)
                  : std::string("boot times not compared");
      line += "; failed BASE " + std::to_string(board.base_failures) + " of " + std::to_string(board.base_cycles) +
              ", NEW " + std::to_string(board.candidate_failures) + " of " + std::to_string(board.candidate_cycles);
      lines.push_back(line);
    }
    // Comparing the list's address tells which of the two is being walked, and so which side's
    // name to print.
    for (const auto* only : {&c.only_base, &c.only_candidate}) {
      for (const std::string& name : *only) {
        lines.push_back("board " + name + ": ran only on " + (only == &c.only_base ? "BASE" : "NEW") +
                        ", not compared");
      }
    }
    if (c.shift) {
      lines.push_back(
          "boot time, the boards pooled (each board's median shift weighted by the inverse of its "
          "variance): NEW " +
          SignedSeconds(c.shift->difference) + ", 95 % confidence interval " + SignedSeconds(c.shift->interval.low) +
          " to " + SignedSeconds(c.shift->interval.high));
    } else {
      lines.push_back("boot time: not compared, no board timed boots on both sides");
    }
    lines.push_back("failure rate, all boards compared: " + FailureRateText("BASE", c.base) + ", " +
                    FailureRateText("NEW", c.candidate));
    lines.push_back("NEW fails more often, Cochran-Mantel-Haenszel test over the boards, one-sided: " +
                    PValue(c.fails_more_p));
  } else if (c.shift) {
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
    // The shift is missing here, so a base that has boot figures leaves NEW as the side without
    // them.
    lines.push_back(std::string("boot time: not compared, ") + (c.base.boots ? "NEW" : "BASE") + " timed no boot");
  }
  // The pooled branch has already written its failure lines with its own test's name. This stands
  // outside the chain above so that a single comparison gets them with or without a shift.
  if (!c.pooled()) {
    lines.push_back("failure rate, 95 % interval: " + FailureRateText("BASE", c.base) + ", " +
                    FailureRateText("NEW", c.candidate));
    lines.push_back("NEW fails more often, Fisher's exact test, one-sided: " + PValue(c.fails_more_p));
  }
  if (c.interval_too_wide) {
    lines.push_back("the interval is " + SecondsWithUnit(c.shift->interval.high - c.shift->interval.low) +
                    " wide, wider than the " + SecondsWithUnit(c.max_interval) +
                    " that tells a shift of the tolerance from none: about " +
                    Counted(c.boots_needed, "timed boot", "timed boots") + " a run would be needed");
  }
  if (c.rise_unfindable) {
    lines.push_back("too few cycles for Fisher's test to find the failure rate rising by " +
                    NumberAsTyped(c.failure_rise * 100) + " %: about " + Counted(c.cycles_needed, "cycle", "cycles") +
                    " a run would be needed");
  }
  return lines;
}

// A regression is decided first, so a finding that was shown is reported even where other evidence
// is thin. Only then is inconclusive considered, and what remains is no regression.
std::string ComparisonVerdict(const RunComparison& c) {
  std::string verdict;
  if (c.slower) {
    verdict = "NEW is slower than BASE by more than " + ToleranceText(c.tolerance) + " (the interval's lower bound, " +
              SignedSeconds(c.shift->interval.low) + ", is above it)";
  }
  if (c.fails_more) {
    // Continues the sentence when slowness was already found, giving "NEW is slower than BASE ...;
    // it fails more often than BASE ..."; on its own it starts with "NEW".
    verdict += std::string(verdict.empty() ? "NEW" : "; it") + " fails more often than BASE (" +
               (c.pooled() ? "Cochran-Mantel-Haenszel " : "Fisher's ") + PValue(c.fails_more_p) + ", below " +
               NumberAsTyped(kSignificance) + ")";
  }
  if (!verdict.empty()) return "REGRESSION: " + verdict;
  if (c.Inconclusive()) {
    std::vector<std::string> needs;
    // too_few_boots is set only when both sides timed at least one boot, which is what lets both
    // boot counts be read here.
    if (c.too_few_boots) {
      needs.push_back("BASE timed " + Counted(c.base.boots->count, "boot", "boots") + ", NEW " +
                      Counted(c.candidate.boots->count, "boot", "boots") +
                      "; the boot-time interval holds its 5 % error rate from " + std::to_string(kMinBootsToCompare) +
                      " boots a side");
    }
    if (c.interval_too_wide) {
      needs.push_back("the boot times' interval is wider than " + SecondsWithUnit(c.max_interval) + " (about " +
                      Counted(c.boots_needed, "timed boot", "timed boots") + " a run needed)");
    }
    if (c.rise_unfindable) {
      needs.push_back("too few cycles to find the failure rate rising by " + NumberAsTyped(c.failure_rise * 100) +
                      " % (about " + Counted(c.cycles_needed, "cycle", "cycles") + " a run needed)");
    }
    std::string text = "INCONCLUSIVE: NEW is not shown slower nor failing more often, but the evidence cannot tell: ";
    // Each shortage that applies is listed, separated by semicolons, so the reader learns
    // everything a longer run must supply.
    for (std::size_t i = 0; i < needs.size(); ++i) text += (i ? "; " : "") + needs[i];
    return text;
  }
  return "no regression: NEW is not shown slower than BASE by more than " + ToleranceText(c.tolerance) +
         " with 95 % confidence, nor failing more often";
}

}  // namespace cycle_monitor
