// The console scanner: prompts found in whatever shape the bytes arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cycle-monitor/tracking/console_scanner.h"

namespace cycle_monitor {
namespace {

using namespace std::string_literals;

std::string Prompt(int seconds) {
  return "Press ESC in " + std::to_string(seconds) + " second to terminal stress...\r\n";
}

// The prompts found in `stream`, fed in chunks of `chunk` bytes.
std::vector<int> Prompts(const std::string& stream, std::size_t chunk, int* text_lines = nullptr) {
  ConsoleScanner scanner;
  std::vector<ConsoleEvent> events;
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    scanner.Feed(std::string_view(stream).substr(at, chunk), 0, events);
  scanner.Flush(0, events);
  std::vector<int> prompts;
  int texts = 0;
  for (const ConsoleEvent& event : events) {
    if (event.kind == ConsoleEvent::Kind::kPrompt) {
      prompts.push_back(event.seconds);
    } else {
      ++texts;
    }
  }
  if (text_lines) *text_lines = texts;
  return prompts;
}

TEST(ParsePromptTest, AcceptsOnlyTheApplicationsPrompt) {
  const struct {
    const char* line;
    int seconds;
  } rows[] = {
      {"Press ESC in 5 second to terminal stress...", 5},
      {"Press ESC in 1 second to terminal stress...", 1},
      {"garbage Press ESC in 3 second to terminal stress...", 3},
      {"Press ESC in 3 second to terminal stress...   ", 3},
      {"Press ESC in 12 second to terminal stress...", 12},
      // Any number of digits is a prompt, for the tracker to call an anomaly.
      {"Press ESC in 99999 second to terminal stress...", 99999},
      {"Press ESC in 2147483646 second to terminal stress...", 2147483646},
      {"Press ESC in 2147483647 second to terminal stress...", kPromptTooLarge},
      {"Press ESC in 123456789012345678901234567890 second to terminal stress...", kPromptTooLarge},
      {"Press ESC in 5 seconds to skip startup.nsh or any other key to continue.", -1},
      {"Press ESC in  second to terminal stress...", -1},
      {"Press ESC in 5 second to terminal stress..", -1},
      {"Press ESC in 5 second", -1},
      {"press esc in 5 second to terminal stress...", -1},
      {"Press ESC in Press ESC in 4 second to terminal stress...", 4},
      {"", -1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ParsePrompt(row.line), row.seconds) << row.line;
  }
}

TEST(BootFailureTest, TheFirmwaresRefusalsAndGivingUp) {
  const struct {
    const char* line;
    const char* failure;
  } rows[] = {
      {"\x1b[2JBdsDxe: failed to load Boot0001 \"UEFI Misc Device\" from PciRoot(0x0)/Pci(0x1,0x0): Access Denied",
       "BdsDxe: failed to load Boot0001 \"UEFI Misc Device\" from PciRoot(0x0)/Pci(0x1,0x0): Access Denied"},
      {"BdsDxe: failed to start Boot0002 \"EFI Internal Shell\" from Fv(7CB8)/FvFile(7C04): Security Violation",
       "BdsDxe: failed to start Boot0002 \"EFI Internal Shell\" from Fv(7CB8)/FvFile(7C04): Security Violation"},
      {"BdsDxe: No bootable option or device was found.", "BdsDxe: No bootable option or device was found."},
      // A disk without the application: the firmware goes on to its shell.
      {"BdsDxe: failed to load Boot0001 \"UEFI Misc Device\" from PciRoot(0x0)/Pci(0x1,0x0): Not Found", ""},
      {"BdsDxe: loading Boot0000 \"UiApp\" from Fv(7CB8)/FvFile(4627)", ""},
      {"Access Denied", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(BootFailure(row.line), row.failure) << row.line;
  // As an event, whole, after escape sequences are stripped.
  ConsoleScanner scanner;
  std::vector<ConsoleEvent> events;
  scanner.Feed("\x1b[2J\x1b[01;01HBdsDxe: failed to load Boot0001 \"UEFI Misc Device\": Access Denied\r\n", 3, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ConsoleEvent::Kind::kBootFailure);
  EXPECT_EQ(events[0].text, "BdsDxe: failed to load Boot0001 \"UEFI Misc Device\": Access Denied");
}

TEST(ConsoleScannerTest, FindsPromptsHoweverTheBytesAreSplit) {
  std::string stream = "BdsDxe: starting Boot0001\r\n";
  for (int s = 5; s >= 1; --s) stream += Prompt(s);
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(chunk);
    int texts = 0;
    EXPECT_EQ(Prompts(stream, chunk, &texts), (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(texts, 1);
  }
}

TEST(ConsoleScannerTest, IgnoresEscapeSequencesAndNoise) {
  const std::string stream =
      "\x1b[2J\x1b[01;01H\x1b[=3h"                                                     // clear, home, mode
      "Press \x1b[1m\x1b[37m\x1b[40mESC\x1b[0m in 5 second to terminal stress...\r\n"  // colours inside
      "\x1b]0;title\x07"                                                               // OSC to BEL
      "Pre\x00ss E\x7fSC in 4 se\x05"
      "cond to terminal stress...\r\n"                                     // noise bytes
      "\x1bP1$r0m\x1b\\"                                                   // DCS to ST
      "Press ESC in 3 second to terminal stress...\n\r"                    // LF CR order
      "\x1b(BPress ESC in 2 second to terminal stress...\r\n"              // charset designation
      "\x1b[12;1HPress ESC in 1 second to terminal stress...\x1b[13;1H"s;  // positioned, no line end
  for (std::size_t chunk : {1u, 5u, 4096u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Prompts(stream, chunk), (std::vector<int>{5, 4, 3, 2, 1}));
  }
}

TEST(ConsoleScannerTest, CursorMovesSeparateRedrawnLines) {
  // Firmware shells redraw a line in place with cursor positioning only:
  // each redraw is a line of its own, and a near miss is not our prompt.
  const std::string stream =
      "\x1b[07;01HPress \x1b[1mESC\x1b[0m in 5 seconds to skip startup.nsh or any other key to continue."
      "\x1b[07;01HPress \x1b[1mESC\x1b[0m in 4 seconds to skip startup.nsh or any other key to continue."
      "\x1b[08;01HShell> ";
  int texts = 0;
  EXPECT_TRUE(Prompts(stream, 3, &texts).empty());
  EXPECT_EQ(texts, 3);
}

TEST(ConsoleScannerTest, MalformedEscapeDoesNotSwallowThePrompt) {
  // A sequence cut by a control byte, and one far too long to be real.
  const std::string stream = "\x1b[12;\x07" + Prompt(5) + "\x1b[" + std::string(200, '1') + Prompt(4);
  EXPECT_EQ(Prompts(stream, 1), (std::vector<int>{5, 4}));
}

TEST(ConsoleScannerTest, EndlessLineKeepsBoundedStateAndStillFindsThePrompt) {
  ConsoleScanner scanner;
  std::vector<ConsoleEvent> events;
  const std::string noise(1000, 'x');
  for (int i = 0; i < 1000; ++i) scanner.Feed(noise, 0, events);
  EXPECT_TRUE(events.empty());
  EXPECT_LE(scanner.RetainedBytes(), 2 * ConsoleScanner::kMaxLine);
  scanner.Feed(Prompt(5), 0, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ConsoleEvent::Kind::kPrompt);
  EXPECT_EQ(events[0].seconds, 5);
}

// The time a timestamped log gives the line, whichever bytes came when: a
// replay of the log then sees the same times as the live run did.
TEST(ConsoleScannerTest, EventsCarryTheTimeTheirLineBegan) {
  ConsoleScanner scanner;
  std::vector<ConsoleEvent> events;
  const std::string prompt = Prompt(5);
  scanner.Feed("BdsDxe: start", 0.5, events);
  scanner.Feed("ing\r\n" + prompt.substr(0, 10), 1.0, events);
  scanner.Feed(prompt.substr(10) + "\x1b[2JPress ESC in 4 second to terminal stress...\r", 2.5, events);
  scanner.Feed("\n", 3.0, events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_DOUBLE_EQ(events[0].time, 0.5);
  EXPECT_DOUBLE_EQ(events[1].time, 1.0);
  EXPECT_DOUBLE_EQ(events[2].time, 2.5);
}


// A line whose line feed comes while an escape sequence is still open keeps
// the time it began, and the line feed still ends it: a sequence cut short
// by a control byte gives the byte back to the text.
TEST(ConsoleScannerTest, ALineFeedInsideAnOpenSequenceEndsTheLineAtItsStartTime) {
  const std::string prompt = "Press ESC in 5 second to terminal stress...";
  for (const char* open : {"\x1b", "\x1b[", "\x1b[1;", "\x1b(", "\x1b%"}) {
    SCOPED_TRACE(open + 1);
    ConsoleScanner scanner;
    std::vector<ConsoleEvent> events;
    scanner.Feed(prompt + open, 1, events);
    scanner.Feed("\n", 7, events);
    scanner.Feed("Press ESC in 4 second to terminal stress...\r\n", 8, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].seconds, 5);
    EXPECT_DOUBLE_EQ(events[0].time, 1);
    EXPECT_EQ(events[1].seconds, 4);
    EXPECT_DOUBLE_EQ(events[1].time, 8);
  }
}

}  // namespace
}  // namespace cycle_monitor
