// The monitor's ways of writing seconds, each as its name says.
#include "tools/cycle-monitor/evidence/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace cycle_monitor {
namespace {

// Feeds fixed numbers to the functions that turn seconds into text and compares the results
// literally, then reads timestamps back. Some formats round and others cut: 5.3916 becomes 5.392,
// but 23.99 is "23 s", and a clock at 1709301909.9 still shows second 09.
TEST(TimeTextTest, EachWritesItsOwnFormat) {
  EXPECT_EQ(SecondsWithUnit(4.2134), "4.213 s");
  EXPECT_EQ(SecondsWithUnit(std::nullopt), "-");
  EXPECT_EQ(SecondsToMillisecond(10.4), "10.400");
  EXPECT_EQ(SecondsToMillisecond(0), "0.000");
  EXPECT_DOUBLE_EQ(RoundedToMillisecond(5.3914), 5.391);
  EXPECT_DOUBLE_EQ(RoundedToMillisecond(5.3916), 5.392);
  EXPECT_EQ(WholeSeconds(23.99), "23 s");
  EXPECT_EQ(WholeSecondsNumber(0.5), "0");
  EXPECT_EQ(UtcTimestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(UtcTimestamp(1709301909), "2024-03-01T14:05:09Z");
  EXPECT_EQ(UtcClockText(1709301909.9), "2024-03-01 14:05:09 UTC");
  // A report's start read back; what is not a UTC time of day is no time.
  const struct {
    const char* text;
    std::optional<double> seconds;
  } starts[] = {
      {"2024-03-01T14:05:09Z", 1709301909},
      {"2024-03-01T14:05:09.25Z", 1709301909.25},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-01T14:05:09+01:00", std::nullopt},
      {"2024-03-01T14:05:09", std::nullopt},
      {"2024-03-01 14:05:09Z", std::nullopt},
      {"2024-13-01T14:05:09Z", std::nullopt},
      {"2024-03-01T14:05:09ZZ", std::nullopt},
      {"", std::nullopt},
  };
  // Optionals are compared whole, so a refused text must give no value at all; a 0 would be taken
  // for the valid start of 1970.
  for (const auto& row : starts) EXPECT_EQ(ParseUtcTimestamp(row.text), row.seconds) << row.text;
  EXPECT_EQ(UtcTimestamp(static_cast<std::time_t>(*ParseUtcTimestamp("2026-12-15T05:12:33Z"))), "2026-12-15T05:12:33Z");
  const struct {
    double seconds;
    const char* text;
  } durations[] = {
      {4.25, "4.2 s"},           {59.9, "59.9 s"},          {60, "1 min 00 s"},          {125.7, "2 min 05 s"},
      {3600, "1 h 00 min 00 s"}, {3723, "1 h 02 min 03 s"}, {90061, "25 h 01 min 01 s"},
  };
  // Hours are not carried into days: 90061 s is 25 h 01 min 01 s. From a minute upwards the
  // fraction is cut, so 125.7 gives 05 s.
  for (const auto& row : durations) EXPECT_EQ(HoursMinutesSeconds(row.seconds), row.text) << row.seconds;
}

TEST(TimeTextTest, NumbersAsTypedReadBackTheSame) {
  const struct {
    double value;
    const char* text;
  } rows[] = {{0.1, "0.1"}, {120, "120"}, {1e7, "10000000"}, {0.001, "0.001"}, {7.5, "7.5"}, {1e9, "1000000000"}};
  for (const auto& row : rows) {
    EXPECT_EQ(NumberAsTyped(row.value), row.text);
    // Exact equality is meant: the text must have enough digits to give back the very same double,
    // and no exponent even for 1e9.
    EXPECT_EQ(std::strtod(NumberAsTyped(row.value).c_str(), nullptr), row.value);
  }
}

}  // namespace
}  // namespace cycle_monitor
