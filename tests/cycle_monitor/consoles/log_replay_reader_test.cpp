// The console log written with times and marks and read back whole,
// whatever the chunks.
#include "tools/cycle-monitor/consoles/log_replay_reader.h"
#include "tools/cycle-monitor/evidence/console_log.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cycle_monitor {
namespace {

// Writes console bytes and marks through a TimestampedLog into a string, then feeds that text to a
// LogReplayReader in pieces and compares what its sinks receive with what went in. A reader is
// shown text in Detect first, which settles whether it is timed; Feed then takes the pieces in
// order, and FlushPartialLine comes last, for a final line that has no end. The sinks append to
// strings, so the checks do not depend on how the reader splits its calls.
TEST(LogReplayReaderTest, TimestampedLogReplaysWithItsTimesWhateverTheChunks) {
  std::ostringstream written;
  TimestampedLog log(written);
  // The writes do not match the lines: the first line begins at 0.5 and ends at 0.75, the second
  // begins at 0.75 and ends at 1.25.
  const std::vector<std::pair<double, std::string>> input = {{0.5, "Bds"},
                                                             {0.75, "Dxe: x\r\nPress ESC in 5"},
                                                             {1.25, " second to terminal stress...\r\n"},
                                                             {2.0, "\r\n"},
                                                             {3.5, "tail without end"}};
  for (const auto& [time, bytes] : input) log.Write(time, bytes);
  // A prefix is 13 characters: a bracket, the seconds padded to ten, a bracket and a space.
  EXPECT_EQ(written.str().substr(0, 13), "[     0.500] ");

  // Single bytes cut a prefix at every place, 13 is a prefix's own length, and 4096 takes the
  // whole log at once.
  for (std::size_t chunk : {1u, 3u, 13u, 4096u}) {
    SCOPED_TRACE(chunk);
    LogReplayReader reader;
    reader.Detect(written.str());
    ASSERT_TRUE(reader.timed());
    std::string bytes;
    std::vector<double> line_times;
    const LogReplayReader::Sink sink = [&](double time, std::string_view data) {
      // Must come before the append: a time is kept only when the text so far ends at a line's
      // start, so further calls within a line add none.
      if (bytes.empty() || bytes.back() == '\n') line_times.push_back(time);
      bytes += data;
    };
    // str() returns a temporary; the reference keeps it alive for the views cut from it below.
    const std::string& text = written.str();
    for (std::size_t at = 0; at < text.size(); at += chunk) reader.Feed(std::string_view(text).substr(at, chunk), sink);
    reader.FlushPartialLine(sink);
    EXPECT_EQ(bytes, "BdsDxe: x\r\nPress ESC in 5 second to terminal stress...\r\n\r\ntail without end");
    // 1.25 is absent because its bytes continue the line begun at 0.75.
    EXPECT_EQ(line_times, (std::vector<double>{0.5, 0.75, 2.0, 3.5}));
  }

  LogReplayReader plain;
  plain.Detect("BdsDxe: loading\r\n");
  EXPECT_FALSE(plain.timed());
}

TEST(LogReplayReaderTest, MarksComeBackInPlaceAndCutLinesAreJoinedAgain) {
  std::ostringstream written;
  TimestampedLog log(written);
  log.Write(0.5, "Bds");
  log.Mark(0.6, "reset");  // in the middle of a console line: cuts it
  log.Write(0.75, "Dxe: x\r\nPress");
  log.Mark(0.8, "esc");
  log.Write(1.25, " second\r\n");
  log.Mark(1.5, "tick");  // at a line's start
  // Console text that looks like a mark must come back as text, not reach the mark sink.
  log.Write(2.0, "\r\n[ 9.000]+not a mark\r\n");
  // A newline inside a mark would break the log's line format; it comes back as a space.
  log.Mark(2.1, "recovered exited\nwith status 0");
  log.Write(3.5, "tail");
  // A mark cut short by the end of the file (the monitor killed) is dropped.
  const std::string text = written.str() + "\n[     4.000]#res";
  // The sign after the bracket tells the two kinds apart: + for a mark that cut a line, whose
  // halves are joined again, and # for one at a line's start.
  EXPECT_NE(text.find("\n[     0.600]+reset\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[     1.500]#tick\n"), std::string::npos) << text;

  for (std::size_t chunk : {1u, 2u, 3u, 13u, 4096u}) {
    SCOPED_TRACE(chunk);
    LogReplayReader reader;
    reader.Detect(text);
    ASSERT_TRUE(reader.timed());
    std::string trace;
    std::vector<double> times;
    // Both sinks write to one trace, so the order of marks and bytes is checked along with their
    // content.
    const LogReplayReader::Sink bytes = [&](double, std::string_view data) { trace += data; };
    const LogReplayReader::Sink marks = [&](double time, std::string_view mark) {
      trace += "<" + std::string(mark) + ">";
      times.push_back(time);
    };
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      reader.Feed(std::string_view(text).substr(at, chunk), bytes, marks);
    }
    reader.FlushPartialLine(bytes);
    // The final newline is the one added in front of the cut mark; it ends the "tail" line, and
    // nothing of "#res" follows it.
    EXPECT_EQ(trace,
              "Bds<reset>Dxe: x\r\nPress<esc> second\r\n<tick>\r\n[ 9.000]+not a mark\r\n"
              "<recovered exited with status 0>tail\n");
    EXPECT_EQ(times, (std::vector<double>{0.6, 0.8, 1.5, 2.1}));
  }
}

// Random console text (heavy in the characters a log's own syntax uses) and
// marks at random places, written and read back in random chunks: the
// console's bytes and the marks come back whole and in place.
TEST(LogReplayReaderTest, AnyConsoleTextAndMarksSurviveTheRoundTrip) {
  const std::string alphabet = "[]#+ \n\r0123456789.ab";
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // The distribution includes both ends, so this gives 0 to n - 1; n must be at least 1, or the
    // subtraction wraps around.
    auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::ostringstream written;
    TimestampedLog log(written);
    std::string console;
    std::vector<std::pair<std::size_t, std::string>> marks;  // at which console byte, which text
    long ms = 0;
    for (int step = 0; step < 40; ++step) {
      // Time never runs backwards, but a step of 0 ms can give two entries the same time.
      ms += static_cast<long>(pick(3000));
      if (pick(4) == 0) {
        const std::string text = "mark" + std::to_string(step);
        log.Mark(ms / 1000.0, text);
        marks.emplace_back(console.size(), text);
      } else {
        std::string piece;
        for (std::size_t n = 1 + pick(12); n > 0; --n) piece += alphabet[pick(alphabet.size())];
        log.Write(ms / 1000.0, piece);
        console += piece;
      }
    }
    const std::string text = written.str();
    LogReplayReader reader;
    reader.Detect(text);
    std::string replayed;
    std::vector<std::pair<std::size_t, std::string>> replayed_marks;
    const LogReplayReader::Sink bytes = [&](double, std::string_view data) { replayed += data; };
    const LogReplayReader::Sink mark_sink = [&](double, std::string_view mark) {
      // This position matches the written one only if the reader has handed over all the text
      // before a mark by the time it reports the mark.
      replayed_marks.emplace_back(replayed.size(), std::string(mark));
    };
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t chunk = 1 + pick(20);
      reader.Feed(std::string_view(text).substr(at, chunk), bytes, mark_sink);
      at += chunk;
    }
    reader.FlushPartialLine(bytes);
    if (console.empty() && marks.empty()) continue;
    // Bytes are compared before marks, since the marks' positions count those bytes.
    ASSERT_EQ(replayed, console) << text;
    ASSERT_EQ(replayed_marks, marks) << text;
  }
}

}  // namespace
}  // namespace cycle_monitor
