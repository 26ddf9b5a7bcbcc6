// How strong a run's evidence of its failure rate is: exact binomial
// (Clopper-Pearson) bounds, and Fisher's exact test for one run failing more
// often than another.
#pragma once

#include <cstdint>

namespace cycle_monitor::statistics {

struct Interval {
  double low = 0;
  double high = 1;
};

// The two-sided Clopper-Pearson interval of the failure rate at `confidence`
// (e.g. 0.95); [0, 1] when there were no trials.
Interval ClopperPearson(std::uint64_t failures, std::uint64_t trials, double confidence);

// The one-sided upper bound at `confidence`: 0 failures in 1,000 cycles give
// about 0.3 % at 0.95 (the "rule of three"); 1 when there were no trials.
double ClopperPearsonUpper(std::uint64_t failures, std::uint64_t trials, double confidence);

// The one-sided p-value of Fisher's exact test that the second run's failure
// rate is higher than the first's; 1 when either run has no trials.
double FisherExactGreater(std::uint64_t failures_a, std::uint64_t trials_a, std::uint64_t failures_b,
                          std::uint64_t trials_b);

// Whether Fisher's test (one-sided, below `significance`) could find the
// second run failing at `base_rate + rise` where the first fails at
// `base_rate`, were each run's failures as expected: runs too short for
// that cannot say the new one fails no more often.
bool RiseFindable(double base_rate, double rise, std::uint64_t trials_a, std::uint64_t trials_b, double significance);

// The fewest cycles a run (both runs alike) for RiseFindable: what a
// comparison that could not find the rise would have needed. Searched up to
// `most`, returned when even that is not enough.
std::uint64_t TrialsToFindRise(double base_rate, double rise, double significance, std::uint64_t most = 10'000'000);

}  // namespace cycle_monitor::statistics
