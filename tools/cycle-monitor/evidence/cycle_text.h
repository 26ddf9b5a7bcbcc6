// How a cycle and its times read in the progress display and the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cycle-monitor/tracking/cycle_record.h"
#include "tools/cycle-monitor/tracking/summary.h"

namespace cycle_monitor {

// "1 cycle", "3 cycles", "0 anomalies": the count with the word that fits it.
std::string Counted(std::uint64_t count, std::string_view one, std::string_view many);
std::string PromptsText(const CycleRecord& record);  // "5 4 3 2 1"
// "cycle 3: hang, boot 4.100 s, prompts 5 4 (prompt 3 overdue ...)"
std::string CycleLine(const CycleRecord& record);
// The run's boot times: "median 4.200 s, p95 4.290 s, p99 4.298 s, min
// 4.100 s, mean 4.200 s, max 4.300 s, stddev 0.100 s (3 boots timed)", or
// "not measured"; the same in the terminal's summary and the page.
std::string BootTimesText(const Summary& summary);
// A number of milliseconds to the microsecond, with its unit: "1234.567 ms".
std::string MillisecondsWithUnit(double ms);
// "tsc: to the application 1234.567 ms; flagged no-restart"
std::string FirmwareBootText(const FirmwareBoot& boot);
// The spread of each firmware figure and the flagged cycles, a line each:
// "firmware boot to the application: median ..."; none when no cycle gave figures.
std::vector<std::string> FirmwareTimesLines(const Summary& summary);
// How strong the run's evidence is: "0 of 1000 cycles, at most 0.30 % (95 %
// confidence)", the bound rounded up so that it still holds as printed; the
// same in the terminal's summary and the page.
std::string FailureRateText(const Summary& summary);
// The console's outages: "at 12.301 s for 2.104 s; at 80.000 s for 61.000 s
// (lost)", the first few and how many more; the same in the terminal's
// summary and the page. Empty when there were none. `about` adds to each
// outage listed, such as the cycles it fell in.
std::string OutagesList(const Summary& summary,
                        const std::function<std::string(const ConsoleOutage&)>& about = nullptr);
// A fraction as a percentage rounded up to two significant digits, at
// least two decimals: "0.30", "0.00030", "25.89".
std::string PercentRoundedUp(double fraction);
}  // namespace cycle_monitor
