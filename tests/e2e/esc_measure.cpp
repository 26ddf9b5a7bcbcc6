// Measures how an operator's ESC stops the countdown under QEMU, for the
// ESC table in docs/running.md: one ESC on the serial line, ESC ESC, and the monitor's `sendkey esc`,
// each typed right after prompt 5, 2 or 1 appears. Per trial it reports the
// time from the keypress to the firmware's next boot choice ("BdsDxe: loading
// Boot0000", printed only when the application returned), or that the
// platform reset instead. Not a test: built on request (`cmake --build build
// --target esc_measure`), run by hand, minutes per method.
//
// Usage: esc_measure <disk image> <state dir> [trials per case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/countdown_prompt.h"
#include "tests/e2e/qemu_machine.h"

namespace {

using namespace std::chrono_literals;
using countdown_test::PromptLine;
using e2e::Clock;

constexpr std::string_view kStopLine = "BdsDxe: loading Boot0000";

struct Method {
  const char* name;
  const char* serial;   // typed on the serial line, or
  const char* monitor;  // run on the monitor
};

struct Trial {
  bool stopped = false;
  bool reset = false;   // neither: nothing happened within 30 s
  double seconds = 0;   // keypress to the stop line
  int last_prompt = 0;  // the last prompt shown before the stop
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <disk image> <state dir> [trials per case]\n", argv[0]);
    return 2;
  }
  const int trials = argc == 4 ? std::atoi(argv[3]) : 5;
  e2e::MachineOptions options;
  options.disk_image = argv[1];
  options.state_dir = argv[2];
  e2e::QemuMachine machine(options);
  std::string error;
  if (!machine.Start(&error)) {
    std::fprintf(stderr, "esc_measure: %s\n", error.c_str());
    return 2;
  }
  const Method methods[] = {
      {"ESC", "\x1b", nullptr}, {"ESC ESC", "\x1b\x1b", nullptr}, {"sendkey esc", nullptr, "sendkey esc"}};
  const int prompts[] = {5, 2, 1};
  std::map<std::string, std::vector<Trial>> results;
  std::size_t from = 0;
  for (const Method& method : methods) {
    for (int prompt : prompts) {
      for (int trial = 0; trial < trials; ++trial) {
        const std::size_t at = machine.WaitForSerial(PromptLine(prompt), from, Clock::now() + 120s);
        if (at == std::string::npos) {
          std::fprintf(stderr, "esc_measure: no prompt %d\n%s", prompt, machine.Report().c_str());
          return 1;
        }
        const std::size_t resets_before = machine.resets().size();
        const auto pressed = Clock::now();
        if (method.serial) {
          machine.TypeOnSerial(method.serial);
        } else {
          machine.MonitorCommand(method.monitor, Clock::now() + 10s);
        }
        std::size_t stop_at = std::string::npos;
        machine.WaitUntil(
            [&] {
              stop_at = machine.serial().find(kStopLine, at);
              return stop_at != std::string::npos || machine.resets().size() > resets_before;
            },
            Clock::now() + 30s);
        Trial result;
        result.reset = machine.resets().size() > resets_before;
        result.stopped = stop_at != std::string::npos && !result.reset;
        if (result.stopped) {
          result.seconds = std::chrono::duration<double>(machine.ArrivalOf(stop_at) - pressed).count();
          const auto shown = e2e::FindPrompts(machine.serial(), 0, stop_at);
          result.last_prompt = shown.empty() ? 0 : shown.back().seconds;
        }
        if (!result.reset) {
          // Back to the cycle: the next boot counts down again.
          machine.MonitorCommand("system_reset", Clock::now() + 10s);
          machine.WaitForResets(resets_before + 1, Clock::now() + 10s);
        }
        from = machine.resets().empty() ? machine.serial().size() : machine.resets().back().serial_offset;
        std::printf("%-12s prompt %d trial %d: %s", method.name, prompt, trial + 1,
                    result.stopped ? "stopped"
                    : result.reset ? "reset"
                                   : "nothing within 30 s");
        if (result.stopped) std::printf(" after %.2f s, last prompt %d", result.seconds, result.last_prompt);
        std::printf("\n");
        std::fflush(stdout);
        results[std::string(method.name) + " at prompt " + std::to_string(prompt)].push_back(result);
      }
    }
  }
  std::printf("\n%-26s %-9s %-24s %s\n", "key", "stopped", "keypress to stop (s)", "last prompt shown");
  for (const Method& method : methods) {
    for (int prompt : prompts) {
      const auto& list = results[std::string(method.name) + " at prompt " + std::to_string(prompt)];
      int stopped = 0;
      double low = 1e9, high = 0, sum = 0;
      std::string last;
      for (const Trial& t : list) {
        if (!t.stopped) continue;
        ++stopped;
        low = std::min(low, t.seconds);
        high = std::max(high, t.seconds);
        sum += t.seconds;
        last += std::to_string(t.last_prompt) + " ";
      }
      char times[64] = "-";
      if (stopped) std::snprintf(times, sizeof times, "%.2f .. %.2f (mean %.2f)", low, high, sum / stopped);
      std::printf("%-12s at prompt %d  %d of %zu    %-24s %s\n", method.name, prompt, stopped, list.size(), times,
                  last.c_str());
    }
  }
  return 0;
}
