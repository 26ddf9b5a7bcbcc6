// Two runs compared, for a release gate: whether the new run boots slower
// than the base by more than a tolerance with 95 % confidence (the bootstrap
// interval of the medians' difference lies wholly above the tolerance), and
// whether it fails more often (Fisher's exact test, one-sided, p < 0.05).
// The Mann-Whitney p-value and both failure rates' intervals are told too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/cycle-monitor/statistics/comparison.h"
#include "tools/cycle-monitor/statistics/descriptive.h"
#include "tools/cycle-monitor/statistics/failure_rate.h"

namespace cycle_monitor {

// Below this, Fisher's p-value says the new run fails more often.
inline constexpr double kSignificance = 0.05;

// The fewest timed boots a side for the bootstrap interval to hold its
// error rate: below, two runs of one distribution are called slower more
// often than 5 % of the time (1 against 1: half the time), so too few boots
// give no answer on boot time. Found by simulation (runs of one normal and
// one skewed distribution, equal sides and against 200 boots): 2 a side
// 16-23 %, 3 to 4 up to 11 %, 5 to 7 about 4 %, from 8 at most 3 %; held by
// CompareRunsTest.TooFewBootsAreInconclusive.
inline constexpr std::size_t kMinBootsToCompare = 8;

// compare's exit status when the evidence cannot carry an answer.
inline constexpr int kInconclusiveStatus = 3;

// What the comparison needs of a run.
struct RunSample {
  std::span<const double> boots;  // every timed boot, in seconds
  std::uint64_t failures = 0;
  std::uint64_t cycles = 0;
};

struct RunComparison {
  struct Side {
    std::optional<statistics::Spread> boots;
    std::uint64_t failures = 0;
    std::uint64_t cycles = 0;
    statistics::Interval failure_rate;  // two-sided, 95 %
  };
  Side base;
  Side candidate;
  double tolerance = 0;
  // median(candidate) - median(base), with its interval; none when either
  // run timed no boot.
  std::optional<statistics::MedianShift> shift;
  double mann_whitney_p = 1;
  double fails_more_p = 1;  // Fisher's exact test, one-sided
  bool slower = false;      // the interval's lower bound is above the tolerance
  bool fails_more = false;  // fails_more_p < kSignificance
  // A side timed fewer than kMinBootsToCompare boots: the interval is told,
  // but `slower` is not decided from it.
  bool too_few_boots = false;

  bool Regressed() const { return slower || fails_more; }
  // Neither a regression nor shown free of one: never a pass.
  bool Inconclusive() const { return !Regressed() && too_few_boots; }
};

RunComparison CompareRuns(const RunSample& base, const RunSample& candidate, double tolerance);

// What the comparison found, a line a finding, as `compare` prints them and
// its page shows them: BASE and NEW named so.
std::vector<std::string> ComparisonLines(const RunComparison& comparison);
// "0 s", "0.5 s": the tolerance as it was typed.
std::string ToleranceText(double tolerance);
// The answer in a line: what makes NEW a regression, or that nothing does.
std::string ComparisonVerdict(const RunComparison& comparison);

}  // namespace cycle_monitor
