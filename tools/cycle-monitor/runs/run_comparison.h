// Two runs compared, for a release gate: whether the new run boots slower
// than the base by more than a tolerance with 95 % confidence (the bootstrap
// interval of the medians' difference lies wholly above the tolerance), and
// whether it fails more often (Fisher's exact test, one-sided, p < 0.05).
// The Mann-Whitney p-value and both failure rates' intervals are told too.
// Neither is ever a pass on too little evidence: an interval too wide to
// tell a shift of the tolerance from none, or runs too short for Fisher's
// test to find the failure rate rising by the set amount, make the answer
// inconclusive, with the boots or cycles that would have been needed.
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
#include "tools/cycle-monitor/statistics/stratified.h"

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

// compare's exit status when the evidence cannot carry an answer (1 is a
// regression, 2 bad input).
inline constexpr int kInconclusiveStatus = 3;

// What the comparison needs of a run.
struct RunSample {
  std::span<const double> boots;  // every timed boot, in seconds
  std::uint64_t failures = 0;
  std::uint64_t cycles = 0;
};

// How much evidence an answer needs.
struct EvidenceBounds {
  // The widest interval of the medians' difference that still answers; none:
  // the tolerance (an interval wider than it could hold both no shift and a
  // shift of the tolerance), or kDefaultMaxInterval when the tolerance is 0.
  std::optional<double> max_interval;
  double failure_rise = 0.05;  // a rise of the failure rate this large must be findable
};
inline constexpr double kDefaultMaxInterval = 1.0;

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

  double max_interval = 0;          // in force
  double failure_rise = 0;          // in force
  bool interval_too_wide = false;   // the medians' difference is not known closely enough
  bool rise_unfindable = false;     // these runs are too short for Fisher's test to find the rise
  std::uint64_t boots_needed = 0;   // a run, for an interval of max_interval (when too wide)
  std::uint64_t cycles_needed = 0;  // a run, for the rise to be findable (when not)

  // Several boards pooled (ComparePooled): each board both sides ran, compared
  // with itself; `shift` and `fails_more_p` are then the pooled answers.
  struct Board {
    std::string name;
    std::size_t base_reports = 0;
    std::size_t candidate_reports = 0;
    std::optional<statistics::MedianShift> shift;  // none when a side timed no boot there
    std::uint64_t base_failures = 0, base_cycles = 0, candidate_failures = 0, candidate_cycles = 0;
  };
  std::vector<Board> boards;
  std::vector<std::string> only_base, only_candidate;  // boards one side ran: not compared

  bool pooled() const { return !boards.empty(); }
  bool Regressed() const { return slower || fails_more; }
  // A regression shown is shown; otherwise too little evidence is no pass.
  bool Inconclusive() const { return !Regressed() && (too_few_boots || interval_too_wide || rise_unfindable); }
};

RunComparison CompareRuns(const RunSample& base, const RunSample& candidate, double tolerance,
                          const EvidenceBounds& bounds = {});

// One board's runs on both sides, for ComparePooled: every boot and cycle of
// the board's reports on that side.
struct BoardSamples {
  std::string name;
  std::size_t base_reports = 0, candidate_reports = 0;
  std::vector<double> base_boots, candidate_boots;
  std::uint64_t base_failures = 0, base_cycles = 0, candidate_failures = 0, candidate_cycles = 0;
};

// Several boards: each compared with itself where both sides ran it (a
// board's boot time says more about the board than about a firmware, so a
// different mix of boards on the two sides must not pass for a shift), then
// pooled: the boards' median shifts by inverse-variance weights, their
// failures by the Cochran-Mantel-Haenszel test. Boards only one side ran
// are listed and left out. At least one board must have run on both sides.
RunComparison ComparePooled(const std::vector<BoardSamples>& boards, double tolerance,
                            const EvidenceBounds& bounds = {});

// What the comparison found, a line a finding, as `compare` prints them and
// its page shows them: BASE and NEW named so.
std::vector<std::string> ComparisonLines(const RunComparison& comparison);
// "0 s", "0.5 s": the tolerance as it was typed.
std::string ToleranceText(double tolerance);
// The answer in a line: what makes NEW a regression, or that nothing does.
std::string ComparisonVerdict(const RunComparison& comparison);

}  // namespace cycle_monitor
