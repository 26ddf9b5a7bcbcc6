// Writes a LAVA job log of a QEMU run of many cycles, as lava-server keeps it
// (one "- {dt, lvl, msg}" a line): the input of the --lava-log benchmark,
// made on the spot rather than stored.
// Usage: lava_log_gen CYCLES FILE
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/countdown_prompt.h"

namespace {

// 2026-12-15T17:05:16.742227 from seconds since the epoch.
std::string Stamp(double seconds) {
  // The cast drops the fraction, so what is left over below lies from 0 up to but not including 1:
  // 1797355516.742227 gives 1797355516 whole seconds and about .742227.
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char micros[16];
  // Cut to microseconds, not rounded, so the value stays below 1000000 and fits six digits; it
  // never has to carry into the seconds already formatted.
  std::snprintf(micros, sizeof micros, ".%06ld", static_cast<long>((seconds - static_cast<double>(whole)) * 1e6));
  return std::string(text) + micros;
}

// `msg` goes in as it stands, so it must already be a JSON value: a quoted string from Text, or an
// object for a "results" record.
void Record(std::FILE* out, double at, const char* lvl, const std::string& msg) {
  std::fprintf(out, "- {\"dt\": \"%s\", \"lvl\": \"%s\", \"msg\": %s}\n", Stamp(at).c_str(), lvl, msg.c_str());
}

// Adds the quotes and escapes nothing; a caller with quotes or backslashes in its text has to pass
// them escaped already.
std::string Text(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lava_log_gen CYCLES FILE\n");
    return 2;
  }
  const long cycles = std::strtol(argv[1], nullptr, 10);
  std::FILE* out = std::fopen(argv[2], "w");
  // strtol gives 0 for an argument without leading digits, so the one test refuses both that and a
  // count below 1.
  if (cycles <= 0 || out == nullptr) {
    std::fprintf(stderr, "lava_log_gen: bad cycle count or cannot write %s\n", argv[2]);
    return 2;
  }
  // The log's single clock, in seconds. Each later record advances it inside the call, before the
  // stamp is made, so the records come out in time order.
  double at = 1'797'355'516.742227;  // 2026-12-15T17:05:16Z
  Record(out, at, "info", Text("start: 2 boot-image-retry (timeout 00:02:00) [common]"));
  Record(out, at += 0.02, "debug", Text("end: 2.1.1 execute-qemu (duration 00:00:00) [common]"));
  for (long cycle = 1; cycle <= cycles; ++cycle) {
    const std::string definition = "cycle-" + std::to_string(cycle);
    // Two layers of escaping: the literal writes three backslashes and a quote to the file, which
    // a JSON reader turns into one backslash and a quote. The message itself thus still holds a
    // backslash before each quote.
    Record(out, at += 8.2, "target",
           Text("BdsDxe: loading Boot0002 \\\\\\\"UEFI Misc Device\\\\\\\" from PciRoot(0x0)/Pci(0x4,0x0)"));
    Record(out, at += 0.01, "info", Text("ok: start string found, lava test monitoring started"));
    Record(out, at += 0.001, "target",
           Text("BdsDxe: starting Boot0002 \\\\\\\"UEFI Misc Device\\\\\\\" from PciRoot(0x0)/Pci(0x4,0x0)"));
    for (int seconds : countdown_test::WholeCountdown()) {
      const std::string id = std::to_string(seconds);
      // The first prompt follows the loader's line by 4 ms, each later one the previous prompt's
      // last record by 1 s. The four records after a prompt add 0.8 ms, so prompts are 1.0008 s
      // apart.
      Record(out, at += seconds == countdown::kFirstPromptSeconds ? 0.004 : 1.0, "target",
             Text(countdown_test::PromptText(seconds)));
      Record(out, at += 0.0005, "info", Text("ok: test case found"));
      Record(out, at += 0.0001, "debug", Text("test_case_id: " + id));
      // An object, so it is passed without Text. The case is named by the seconds alone and recurs
      // in every cycle; the definition, such as "cycle-3", tells the cycles apart.
      Record(out, at += 0.0001, "results",
             "{\"case\": \"" + id + "\", \"definition\": \"" + definition + "\", \"extra\": {\"test_case_id\": \"" +
                 id + "\"}, \"level\": \"3.1\", \"result\": \"pass\"}");
      Record(out, at += 0.0001, "debug", Text("test monitoring timeout: 120 seconds"));
    }
    Record(out, at += 0.3, "info", Text("ok: end string found, lava test monitoring stopped"));
  }
  Record(out, at += 1, "results", "{\"case\": \"job\", \"definition\": \"lava\", \"result\": \"pass\"}");
  // Buffered output may reach the disk only at this close, so a write that fails here gives status
  // 1; bad arguments gave 2.
  return std::fclose(out) == 0 ? 0 : 1;
}
