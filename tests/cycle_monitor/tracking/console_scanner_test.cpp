// The console scanner: prompts found in whatever shape the bytes arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"
#include "tools/cycle-monitor/tracking/console_scanner.h"

namespace cycle_monitor {
namespace {

using namespace std::string_literals;
using countdown_test::PromptLine;
using countdown_test::PromptText;
using countdown_test::WholeCountdown;

// `text` with each piece of `noise` put in before the byte at its offset
// (offsets into `text`, in ascending order).
std::string WithNoise(const std::string& text, const std::vector<std::pair<std::size_t, std::string>>& noise) {
  std::string out;
  std::size_t from = 0;
  for (const auto& [at, bytes] : noise) {
    out += text.substr(from, at - from) + bytes;
    from = at;
  }
  return out + text.substr(from);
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
  const std::string head = countdown::kPromptHead;
  const std::string tail = countdown::kPromptTail;
  std::string lower_case = PromptText(5);
  std::transform(lower_case.begin(), lower_case.end(), lower_case.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const struct {
    std::string line;
    int seconds;
  } rows[] = {
      {PromptText(5), 5},
      {PromptText(1), 1},
      {"garbage " + PromptText(3), 3},
      {PromptText(3) + "   ", 3},
      {PromptText(12), 12},
      // Any number of digits is a prompt, for the tracker to call an anomaly.
      {PromptText(99999), 99999},
      {PromptText(2147483646), 2147483646},
      {head + "2147483647" + tail, kPromptTooLarge},
      {head + "123456789012345678901234567890" + tail, kPromptTooLarge},
      // The UEFI shell's own countdown.
      {"Press ESC in 5 seconds to skip startup.nsh or any other key to continue.", -1},
      {head + tail, -1},
      {PromptText(5).substr(0, PromptText(5).size() - 1), -1},
      {head + "5" + tail.substr(0, tail.find(' ', 1)), -1},
      {lower_case, -1},
      {head + PromptText(4), 4},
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

// The devices line, split anywhere and coloured, is an event of its own with
// the inventory; a garbled one is only text.
TEST(ConsoleScannerTest, FindsTheDevicesLine) {
  const std::string inventory = "blk:3/0A1B2C3D,pci:9/11111111,usb:0/00000000,net:1/22222222,gop:1/33333333";
  const std::string good = "\x1b[0m\x1b[1mreboot-stress: devices dev=" + inventory + "\x1b[0m\r\n";
  const std::string garbled = "reboot-stress: devices dev=blk:3/0A1B2C3D,pci:9/111\r\n";
  for (std::size_t chunk : {1u, 5u, 4096u}) {
    SCOPED_TRACE(chunk);
    ConsoleScanner scanner;
    std::vector<ConsoleEvent> events;
    const std::string stream = good + garbled + PromptLine(5);
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      scanner.Feed(std::string_view(stream).substr(at, chunk), 2, events);
    }
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, ConsoleEvent::Kind::kDevices);
    ASSERT_EQ(events[0].devices.size(), 5u);
    EXPECT_EQ(events[0].devices[2].name, "usb");
    EXPECT_EQ(events[0].devices[2].handles, 0u);
    EXPECT_EQ(events[0].devices[1].hash, 0x11111111u);
    EXPECT_EQ(events[1].kind, ConsoleEvent::Kind::kText);
    EXPECT_EQ(events[2].kind, ConsoleEvent::Kind::kPrompt);
  }
}

TEST(ConsoleScannerTest, FindsPromptsHoweverTheBytesAreSplit) {
  std::string stream = "BdsDxe: starting Boot0001\r\n";
  for (int s : WholeCountdown()) stream += PromptLine(s);
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(chunk);
    int texts = 0;
    EXPECT_EQ(Prompts(stream, chunk, &texts), WholeCountdown());
    EXPECT_EQ(texts, 1);
  }
}

TEST(ConsoleScannerTest, IgnoresEscapeSequencesAndNoise) {
  const std::string stream =
      "\x1b[2J\x1b[01;01H\x1b[=3h"s +                                               // clear, home, mode
      WithNoise(PromptLine(5), {{6, "\x1b[1m\x1b[37m\x1b[40m"}, {9, "\x1b[0m"}}) +  // colours inside
      "\x1b]0;title\x07" +                                                          // OSC to BEL
      WithNoise(PromptLine(4), {{3, "\x00"s}, {7, "\x7f"}, {17, "\x05"}}) +         // noise bytes
      "\x1bP1$r0m\x1b\\" +                                                          // DCS to ST
      PromptText(3) + "\n\r" +                                                      // LF CR order
      "\x1b(B" + PromptLine(2) +                                                    // charset designation
      "\x1b[12;1H" + PromptText(1) + "\x1b[13;1H";                                  // positioned, no line end
  for (std::size_t chunk : {1u, 5u, 4096u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Prompts(stream, chunk), WholeCountdown());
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
  const std::string stream = "\x1b[12;\x07" + PromptLine(5) + "\x1b[" + std::string(200, '1') + PromptLine(4);
  EXPECT_EQ(Prompts(stream, 1), (std::vector<int>{5, 4}));
}

TEST(ConsoleScannerTest, EndlessLineKeepsBoundedStateAndStillFindsThePrompt) {
  ConsoleScanner scanner;
  std::vector<ConsoleEvent> events;
  const std::string noise(1000, 'x');
  for (int i = 0; i < 1000; ++i) scanner.Feed(noise, 0, events);
  EXPECT_TRUE(events.empty());
  EXPECT_LE(scanner.RetainedBytes(), 2 * ConsoleScanner::kMaxLine);
  scanner.Feed(PromptLine(5), 0, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, ConsoleEvent::Kind::kPrompt);
  EXPECT_EQ(events[0].seconds, 5);
}

// The time a timestamped log gives the line, whichever bytes came when: a
// replay of the log then sees the same times as the live run did.
TEST(ConsoleScannerTest, EventsCarryTheTimeTheirLineBegan) {
  ConsoleScanner scanner;
  std::vector<ConsoleEvent> events;
  const std::string prompt = PromptLine(5);
  scanner.Feed("BdsDxe: start", 0.5, events);
  scanner.Feed("ing\r\n" + prompt.substr(0, 10), 1.0, events);
  scanner.Feed(prompt.substr(10) + "\x1b[2J" + PromptText(4) + "\r", 2.5, events);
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
  const std::string prompt = PromptText(5);
  for (const char* open : {"\x1b", "\x1b[", "\x1b[1;", "\x1b(", "\x1b%"}) {
    SCOPED_TRACE(open + 1);
    ConsoleScanner scanner;
    std::vector<ConsoleEvent> events;
    scanner.Feed(prompt + open, 1, events);
    scanner.Feed("\n", 7, events);
    scanner.Feed(PromptLine(4), 8, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].seconds, 5);
    EXPECT_DOUBLE_EQ(events[0].time, 1);
    EXPECT_EQ(events[1].seconds, 4);
    EXPECT_DOUBLE_EQ(events[1].time, 8);
  }
}

}  // namespace
}  // namespace cycle_monitor
