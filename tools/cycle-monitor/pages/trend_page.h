// Runs over days, on one page: a line a board and a line a firmware version
// through the runs' starts, of each run's boot-time median and 95th
// percentile and of its failed cycles, so that a board slowly degrading or a
// release that moved the boot time stands out without a database. Made of
// the index's rows (fleet_page.h), so it costs no second reading of the runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cycle-monitor/pages/fleet_page.h"

namespace cycle_monitor {

struct TrendPoint {
  double started = 0;  // seconds since 1970, UTC
  std::string run;     // the run's title
  std::string href;    // its own page, relative to the index; empty when there is none
  std::optional<double> median;
  std::optional<double> p95;
  std::uint64_t cycles = 0;
  std::uint64_t failures = 0;
  bool running = false;
};

// One board's or one firmware version's runs, oldest first.
struct TrendSeries {
  std::string name;
  std::vector<TrendPoint> points;
  // The boot-time median of the first and of the last run that timed a boot.
  std::optional<double> FirstMedian() const;
  std::optional<double> LastMedian() const;
  std::uint64_t Failures() const;
};

struct Trends {
  std::vector<TrendSeries> boards;     // by the runs' titles (their --name)
  std::vector<TrendSeries> firmwares;  // by their --meta firmware
  std::size_t runs = 0;                // drawn
  std::size_t undated = 0;             // left out: no start time the page can place
  std::size_t without_firmware = 0;    // on a board's line only
};

// The index's rows as lines through time.
Trends BuildTrends(const std::vector<FleetRow>& rows);

// Writes the page, linking back to the index at `index_href` (relative to
// it); false and `error` when it could not be written in full.
bool WriteTrendPage(const std::string& path, const Trends& trends, const std::string& index_href, std::string& error);

}  // namespace cycle_monitor
