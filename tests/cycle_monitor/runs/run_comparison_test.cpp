// The release gate on constructed runs whose answer is known: a +2.5 s shift
// from cycle 250 is found, more failures are found, and runs of one
// distribution are not called a regression more often than the confidence
// allows, over a hundred seeded pairs.
#include "tools/cycle-monitor/runs/run_comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/cycle_monitor/test_support.h"
#include "tools/cycle-monitor/statistics/failure_rate.h"

namespace cycle_monitor {
namespace {

using test_support::NormalBootTimes;

// How many of `cycles` cycles fail at `rate`, drawn from `seed` (a threshold
// on the generator's raw output: the same on every build).
std::uint64_t FailuresDrawn(std::uint64_t cycles, double rate, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto threshold = static_cast<std::uint64_t>(rate * 18446744073709551616.0);
  std::uint64_t failures = 0;
  for (std::uint64_t i = 0; i < cycles; ++i) failures += random() < threshold ? 1 : 0;
  return failures;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(CompareRunsTest, FindsAShiftOfTwoAndAHalfSecondsFromCycle250) {
  const std::vector<double> base = NormalBootTimes(500, 30, 11);
  std::vector<double> candidate = NormalBootTimes(500, 30, 12);
  for (std::size_t i = 249; i < candidate.size(); ++i) candidate[i] += 2.5;
  const RunComparison found = CompareRuns({base, 0, 500}, {candidate, 0, 500}, 0);
  ASSERT_TRUE(found.shift);
  EXPECT_TRUE(found.slower);
  EXPECT_FALSE(found.fails_more);
  EXPECT_TRUE(found.Regressed());
  EXPECT_LT(found.mann_whitney_p, 1e-6);
  EXPECT_NE(ComparisonVerdict(found).find("REGRESSION: NEW is slower than BASE by more than 0 s"), std::string::npos);
  // The same runs, the same answer: the bootstrap's seed is fixed.
  const RunComparison again = CompareRuns({base, 0, 500}, {candidate, 0, 500}, 0);
  EXPECT_EQ(again.shift->interval.low, found.shift->interval.low);
  EXPECT_EQ(Joined(ComparisonLines(again)), Joined(ComparisonLines(found)));
  // A tolerance above the interval's lower bound lets the same shift pass.
  const RunComparison tolerated = CompareRuns({base, 0, 500}, {candidate, 0, 500}, found.shift->interval.low + 0.001);
  EXPECT_FALSE(tolerated.slower);
  EXPECT_FALSE(tolerated.Regressed());
  // Not a pass either: the interval, wider than that tolerance, could hold both no shift and one of it.
  EXPECT_TRUE(tolerated.interval_too_wide);
  EXPECT_EQ(ComparisonVerdict(tolerated).rfind("INCONCLUSIVE", 0), 0u);
  // Faster is never a regression.
  EXPECT_FALSE(CompareRuns({candidate, 0, 500}, {base, 0, 500}, 0).Regressed());
}

TEST(CompareRunsTest, MoreFailuresInNewAreARegressionFewerAreNot) {
  const std::vector<double> boots = NormalBootTimes(500, 30, 21);
  const RunComparison worse = CompareRuns({boots, 0, 500}, {boots, 6, 500}, 0);
  EXPECT_FALSE(worse.slower);
  EXPECT_TRUE(worse.fails_more);
  EXPECT_LT(worse.fails_more_p, kSignificance);
  EXPECT_GT(worse.candidate.failure_rate.low, 0);
  EXPECT_EQ(worse.base.failure_rate.low, 0);
  EXPECT_NE(ComparisonVerdict(worse).find("NEW fails more often than BASE"), std::string::npos);
  EXPECT_FALSE(CompareRuns({boots, 6, 500}, {boots, 0, 500}, 0).Regressed());
  // One failure more in 500 cycles is no evidence.
  EXPECT_FALSE(CompareRuns({boots, 1, 500}, {boots, 2, 500}, 0).fails_more);
}

// A hundred pairs of runs from one distribution, through the gate. Its two
// tests are taken apart: the boot-time test alone (no failures) may call
// "slower" about 2.5 % of the time (the lower tail of a two-sided 95 %
// interval), Fisher's test alone (equal boots, 2 % failures in both) "fails
// more often" at most 5 %. A gate that did so markedly more often would be
// shown by the false alarms' own interval lying above that rate.
TEST(CompareRunsTest, RunsOfOneDistributionAreNotCalledARegressionMoreOftenThanTheConfidenceAllows) {
  constexpr std::uint64_t kPairs = 100;
  std::uint64_t called_slower = 0, called_failing_more = 0;
  const std::vector<double> same = NormalBootTimes(200, 30, 5);
  for (std::uint64_t pair = 0; pair < kPairs; ++pair) {
    const std::vector<double> base = NormalBootTimes(200, 30, 3000 + 2 * pair);
    const std::vector<double> candidate = NormalBootTimes(200, 30, 3001 + 2 * pair);
    called_slower += CompareRuns({base, 0, 200}, {candidate, 0, 200}, 0).Regressed() ? 1 : 0;
    const std::uint64_t base_failures = FailuresDrawn(1000, 0.02, 5000 + 2 * pair);
    const std::uint64_t candidate_failures = FailuresDrawn(1000, 0.02, 5001 + 2 * pair);
    called_failing_more +=
        CompareRuns({same, base_failures, 1000}, {same, candidate_failures, 1000}, 0).Regressed() ? 1 : 0;
  }
  EXPECT_LE(statistics::ClopperPearson(called_slower, kPairs, 0.95).low, 0.025) << called_slower;
  EXPECT_LE(statistics::ClopperPearson(called_failing_more, kPairs, 0.95).low, 0.05) << called_failing_more;
}

// Boot times of a skewed distribution (log-normal around 10 s), from `seed`.
std::vector<double> SkewedBootTimes(std::size_t count, std::uint64_t seed) {
  std::vector<double> times = NormalBootTimes(count, 0, seed);
  for (double& time : times) time = std::round(10 * std::exp(0.75 * time) * 1000) / 1000;  // 0.3 log-sd, to the ms
  return times;
}

// How often runs of one distribution, `small` boots against `large`, are
// called slower, over `pairs` seeded pairs (the small side BASE in half).
double FalseSlowerRate(std::size_t small, std::size_t large, std::uint64_t pairs) {
  std::uint64_t slower = 0;
  for (std::uint64_t pair = 0; pair < pairs; ++pair) {
    std::vector<double> a = SkewedBootTimes(small, 7000 + 2 * pair);
    std::vector<double> b = SkewedBootTimes(large, 7001 + 2 * pair);
    if (pair % 2) std::swap(a, b);
    const RunComparison c = CompareRuns({a, 0, a.size()}, {b, 0, b.size()}, 0);
    slower += c.shift && c.shift->interval.low > 0 ? 1 : 0;
  }
  return static_cast<double>(slower) / static_cast<double>(pairs);
}

// Too few boots: the interval no longer holds its rate (3 against 200 are
// called slower more than 5 % of the time), so below the minimum the answer
// is inconclusive, neither a regression nor a pass; from the minimum on, the
// rate holds whether the other side is as small or large.
TEST(CompareRunsTest, TooFewBootsAreInconclusive) {
  EXPECT_GT(FalseSlowerRate(3, 200, 400), 0.05);
  EXPECT_LE(FalseSlowerRate(kMinBootsToCompare, kMinBootsToCompare, 400), 0.05);
  EXPECT_LE(FalseSlowerRate(kMinBootsToCompare, 200, 400), 0.05);

  const std::vector<double> one = {10.0};
  const std::vector<double> one_slower = {10.001};
  const RunComparison single = CompareRuns({one, 0, 1}, {one_slower, 0, 1}, 0);
  EXPECT_FALSE(single.Regressed());
  EXPECT_TRUE(single.Inconclusive());
  EXPECT_EQ(ComparisonVerdict(single).rfind("INCONCLUSIVE: ", 0), 0u) << ComparisonVerdict(single);
  EXPECT_NE(ComparisonVerdict(single).find("BASE timed 1 boot, NEW 1 boot;"), std::string::npos)
      << ComparisonVerdict(single);
  // Failures still speak at any size: Fisher's test holds its rate exactly.
  const RunComparison failing = CompareRuns({one, 0, 40}, {one_slower, 12, 40}, 0);
  EXPECT_TRUE(failing.Regressed());
  EXPECT_FALSE(failing.Inconclusive());
  const std::vector<double> enough = SkewedBootTimes(kMinBootsToCompare, 3);
  // Enough boots: what remains inconclusive (a wide interval, too few cycles)
  // is the other bounds' to say.
  EXPECT_FALSE(CompareRuns({enough, 0, enough.size()}, {enough, 0, enough.size()}, 0).too_few_boots);
}

TEST(CompareRunsTest, WithoutBootTimesOnlyFailuresAreCompared) {
  const std::vector<double> boots = NormalBootTimes(50, 30, 31);
  const RunComparison untimed = CompareRuns({boots, 0, 50}, {{}, 0, 50}, 0);
  EXPECT_FALSE(untimed.shift);
  EXPECT_FALSE(untimed.Regressed());
  EXPECT_NE(Joined(ComparisonLines(untimed)).find("boot time: not compared, NEW timed no boot"), std::string::npos);
}

// Boots spread `spread` times as wide as NormalBootTimes's (0.4 s).
std::vector<double> WideBoots(std::size_t count, double spread, std::uint64_t seed) {
  std::vector<double> boots = NormalBootTimes(count, 30, seed);
  for (double& boot : boots) boot = 30 + (boot - 30) * spread;
  return boots;
}

// Four boots against four, spread by 2 s: neither slower nor failing more
// shown, and no pass either. The boots it says would be needed do narrow
// the interval to about what is allowed.
TEST(CompareRunsTest, TooLittleEvidenceIsInconclusiveAndSaysWhatWouldBeNeeded) {
  const std::vector<double> base = WideBoots(4, 5, 41), candidate = WideBoots(4, 5, 42);
  const RunComparison few = CompareRuns({base, 0, 4}, {candidate, 0, 4}, 0);
  ASSERT_TRUE(few.shift);
  EXPECT_FALSE(few.Regressed());
  EXPECT_TRUE(few.interval_too_wide) << few.shift->interval.low << " " << few.shift->interval.high;
  EXPECT_TRUE(few.rise_unfindable);
  EXPECT_TRUE(few.Inconclusive());
  EXPECT_EQ(few.max_interval, kDefaultMaxInterval);
  EXPECT_EQ(few.cycles_needed, 90u);
  EXPECT_GT(few.boots_needed, 4u);
  EXPECT_EQ(ComparisonVerdict(few).rfind("INCONCLUSIVE: ", 0), 0u) << ComparisonVerdict(few);
  EXPECT_NE(ComparisonVerdict(few).find("about 90 cycles a run needed"), std::string::npos);
  EXPECT_NE(Joined(ComparisonLines(few)).find("about " + std::to_string(few.boots_needed) + " timed boots a run"),
            std::string::npos);
  const std::vector<double> enough_base = WideBoots(few.boots_needed, 5, 43);
  const std::vector<double> enough_candidate = WideBoots(few.boots_needed, 5, 44);
  const std::uint64_t cycles = std::max(few.boots_needed, few.cycles_needed);
  const RunComparison enough = CompareRuns({enough_base, 0, cycles}, {enough_candidate, 0, cycles}, 0);
  const double width = enough.shift->interval.high - enough.shift->interval.low;
  EXPECT_LT(width, 1.5 * kDefaultMaxInterval) << width;
  EXPECT_FALSE(enough.rise_unfindable);

  // The same evidence against bounds it meets: a wide allowance, no rise asked for.
  // Four boots a side stay too few for the interval's error rate, whatever
  // the bounds.
  const RunComparison loose = CompareRuns({base, 0, 4}, {candidate, 0, 4}, 0, {20.0, 0});
  EXPECT_FALSE(loose.interval_too_wide);
  EXPECT_FALSE(loose.rise_unfindable);
  EXPECT_TRUE(loose.too_few_boots);
  EXPECT_TRUE(loose.Inconclusive());
  // A regression shown is shown, however little else is known.
  // (4 of 4 failing against none: Fisher's p = 1/70.)
  const RunComparison failing = CompareRuns({base, 0, 4}, {candidate, 4, 4}, 0);
  EXPECT_TRUE(failing.fails_more);
  EXPECT_FALSE(failing.Inconclusive());
  EXPECT_EQ(ComparisonVerdict(failing).rfind("REGRESSION: ", 0), 0u);
}

// Long runs of one distribution answer: no regression, not inconclusive;
// the allowance follows the tolerance when one is given.
TEST(CompareRunsTest, EnoughEvidenceAnswersAndTheAllowanceFollowsTheTolerance) {
  const std::vector<double> base = NormalBootTimes(500, 30, 51), candidate = NormalBootTimes(500, 30, 52);
  const RunComparison plenty = CompareRuns({base, 0, 500}, {candidate, 0, 500}, 0);
  EXPECT_FALSE(plenty.Regressed());
  EXPECT_FALSE(plenty.Inconclusive());
  EXPECT_EQ(ComparisonVerdict(plenty).rfind("no regression", 0), 0u);
  const double width = plenty.shift->interval.high - plenty.shift->interval.low;
  // A tolerance just under the interval's width: it could hold a shift of the tolerance and none.
  const RunComparison tight = CompareRuns({base, 0, 500}, {candidate, 0, 500}, width * 0.9);
  EXPECT_EQ(tight.max_interval, width * 0.9);
  EXPECT_TRUE(tight.interval_too_wide);
  EXPECT_TRUE(tight.Inconclusive());
  EXPECT_FALSE(CompareRuns({base, 0, 500}, {candidate, 0, 500}, width * 1.1).Inconclusive());
}

// Boards of 10, 20 and 30 s, BASE's boots mostly on the fast board and NEW's
// on the slow one, every board `shift` s slower on NEW. Pooled board by
// board the answer is the shift; the boots thrown together would show the
// mix of boards instead.
std::vector<BoardSamples> ThreeBoards(double shift) {
  const struct {
    const char* name;
    double level;
    std::size_t base_boots, candidate_boots;
  } boards[] = {{"fast", 10, 400, 100}, {"middle", 20, 200, 200}, {"slow", 30, 100, 400}};
  std::vector<BoardSamples> samples;
  std::uint64_t seed = 70;
  for (const auto& board : boards) {
    BoardSamples& sample = samples.emplace_back();
    sample.name = board.name;
    sample.base_reports = 2;
    sample.candidate_reports = 1;
    sample.base_boots = NormalBootTimes(board.base_boots, board.level, ++seed);
    sample.candidate_boots = NormalBootTimes(board.candidate_boots, board.level + shift, ++seed);
    sample.base_cycles = board.base_boots;
    sample.candidate_cycles = board.candidate_boots;
  }
  return samples;
}

TEST(ComparePooledTest, EachBoardAgainstItselfFindsTheShiftWhateverTheMixOfBoards) {
  const RunComparison shifted = ComparePooled(ThreeBoards(0.3), 0);
  ASSERT_TRUE(shifted.pooled());
  ASSERT_EQ(shifted.boards.size(), 3u);
  ASSERT_TRUE(shifted.shift);
  EXPECT_LT(shifted.shift->interval.low, 0.3);
  EXPECT_GT(shifted.shift->interval.high, 0.3);
  EXPECT_TRUE(shifted.slower);
  EXPECT_FALSE(shifted.Inconclusive());
  // Within a tolerance wider than the interval's top: no regression.
  EXPECT_FALSE(ComparePooled(ThreeBoards(0.3), shifted.shift->interval.high + 0.01).Regressed());

  const RunComparison same = ComparePooled(ThreeBoards(0), 0);
  EXPECT_LT(same.shift->interval.low, 0);
  EXPECT_GT(same.shift->interval.high, 0);
  EXPECT_FALSE(same.Regressed());
  EXPECT_FALSE(same.Inconclusive());
  // The trap it avoids: every boot in one sample, NEW "slower" by the boards' mix.
  std::vector<double> base, candidate;
  for (const BoardSamples& board : ThreeBoards(0)) {
    base.insert(base.end(), board.base_boots.begin(), board.base_boots.end());
    candidate.insert(candidate.end(), board.candidate_boots.begin(), board.candidate_boots.end());
  }
  EXPECT_TRUE(CompareRuns({base, 0, base.size()}, {candidate, 0, candidate.size()}, 0).slower);
}

TEST(ComparePooledTest, BoardsOneSideRanAreLeftOutAndNamed) {
  std::vector<BoardSamples> boards = ThreeBoards(0);
  boards[0].candidate_reports = 0;
  boards[0].candidate_boots.clear();
  boards[0].candidate_cycles = 0;
  boards[2].base_reports = 0;
  boards[2].base_boots.clear();
  boards[2].base_cycles = 0;
  const RunComparison c = ComparePooled(boards, 0);
  ASSERT_EQ(c.boards.size(), 1u);
  EXPECT_EQ(c.boards[0].name, "middle");
  EXPECT_EQ(c.only_base, std::vector<std::string>{"fast"});
  EXPECT_EQ(c.only_candidate, std::vector<std::string>{"slow"});
  const std::string lines = Joined(ComparisonLines(c));
  EXPECT_NE(lines.find("board fast: ran only on BASE, not compared"), std::string::npos) << lines;
  EXPECT_NE(lines.find("weighted by the inverse of its variance"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Cochran-Mantel-Haenszel"), std::string::npos) << lines;
  // No board on both sides: nothing pooled.
  boards[1].base_reports = 0;
  EXPECT_FALSE(ComparePooled(boards, 0).pooled());
}

}  // namespace
}  // namespace cycle_monitor
