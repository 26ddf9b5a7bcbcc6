// What the monitor's tests share: a scratch folder and a file's bytes
// (tests/support/), a cycle record built in one line, and boot times drawn from a seed.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/countdown_prompt.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tools/cycle-monitor/tracking/cycle_tracker.h"

namespace cycle_monitor::test_support {

using ::test_support::ReadFile;
using ::test_support::TempDir;

// A cycle that showed every prompt of its countdown.
inline CycleRecord MakeCycle(std::uint64_t number, Outcome outcome, std::optional<double> boot,
                             std::string reason = "") {
  CycleRecord record;
  record.number = number;
  record.outcome = outcome;
  record.boot_time = boot;
  record.reason = std::move(reason);
  record.prompts = countdown_test::WholeCountdown();
  return record;
}

// Boot times around `mean` with a spread like a real board's (0.4 s), from
// a fixed seed (Box-Muller on the generator's raw output: the same on every
// build).
inline std::vector<double> NormalBootTimes(std::size_t count, double mean, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto uniform = [&random] { return (static_cast<double>(random() >> 11) + 0.5) / 9007199254740992.0; };
  std::vector<double> times;
  for (std::size_t i = 0; i < count; ++i) {
    const double normal = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
    times.push_back(mean + 0.4 * normal);
  }
  return times;
}

}  // namespace cycle_monitor::test_support
