// The release gate on constructed runs whose answer is known: a +2.5 s shift
// from cycle 250 is found, more failures are found, and runs of one
// distribution are not called a regression more often than the confidence
// allows, over a hundred seeded pairs.
#include "tools/cycle-monitor/runs/run_comparison.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ComparisonVerdict(tolerated).rfind("no regression", 0), 0u);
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
  EXPECT_EQ(ComparisonVerdict(single).rfind("INCONCLUSIVE: BASE timed 1 boot, NEW 1 boot;", 0), 0u)
      << ComparisonVerdict(single);
  // Failures still speak at any size: Fisher's test holds its rate exactly.
  const RunComparison failing = CompareRuns({one, 0, 40}, {one_slower, 12, 40}, 0);
  EXPECT_TRUE(failing.Regressed());
  EXPECT_FALSE(failing.Inconclusive());
  const std::vector<double> enough = SkewedBootTimes(kMinBootsToCompare, 3);
  EXPECT_FALSE(CompareRuns({enough, 0, enough.size()}, {enough, 0, enough.size()}, 0).Inconclusive());
}

TEST(CompareRunsTest, WithoutBootTimesOnlyFailuresAreCompared) {
  const std::vector<double> boots = NormalBootTimes(50, 30, 31);
  const RunComparison untimed = CompareRuns({boots, 0, 50}, {{}, 0, 50}, 0);
  EXPECT_FALSE(untimed.shift);
  EXPECT_FALSE(untimed.Regressed());
  EXPECT_NE(Joined(ComparisonLines(untimed)).find("boot time: not compared, NEW timed no boot"), std::string::npos);
}

}  // namespace
}  // namespace cycle_monitor
