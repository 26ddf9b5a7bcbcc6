// Benchmarks of the formatting engine against glibc's snprintf/swprintf and
// {fmt}'s format_to_n (runtime format strings), on the same workloads in one
// run. Before anything is timed, every peer's output is checked equal to ours.
//
//   format_bench [benchmark flags]       time every workload, then print a summary
//   format_bench --list-variants         names of the workload variants, one a line
//   format_bench --instructions=NAME [--calls=N]
//                                        call one variant N times with callgrind
//                                        collection on (run under valgrind)
//
// glibc groups digits ("%'d") only in a locale that says how: the bench needs
// en_US.UTF-8 (run-bench.sh builds one with localedef). {fmt} groups by the
// C++ global locale, given a "," every three digits here.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <valgrind/callgrind.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale>
#include <map>
#include <string>
#include <vector>

#include "firmware/uefi_status.h"
#include "format/format.h"

namespace {

// Renders the same workloads with our engine and its peers, proves the results equal, then either
// times the variants or runs one of them for an instruction count. A variant is a function without
// parameters that reads the global arguments and writes one of four global buffers, so the same
// pointer serves the comparison, the benchmark and the count. main sets up the locales and the
// arguments first, because both shape the text that is compared; a mismatch ends the program
// before any measurement. The kVariants table drives everything after that, and a variant's name
// ties its benchmark to its row in the summary.
constexpr size_t kCapacity = 321;  // the console's print buffer, terminator included

// One buffer per character type and family, shared by the workloads: a render overwrites the last
// one, so its text must be read before the next variant runs.
CHAR16 gOurs16[kCapacity];
CHAR8 gOurs8[kCapacity];
wchar_t gWide[kCapacity];
char gNarrow[kCapacity];

// Arguments live in globals written by main, so no call can be folded at compile time.
struct Arguments {
  int seconds;
  int small;
  int negative;
  int plain;
  int spaced;
  int padded;
  int grouped;
  long long groupedLong;
  unsigned long long largest;
  int leftSigned;
  unsigned long long hex;
  const char* text;
  EFI_GUID guid;
  EFI_STATUS status;
} gArguments;

// ---- The countdown prompt, as the console renders it (16-bit) and in 8-bit.

void Prompt16Ours() {
  // The format ends in "\n" while the peers spell out "\r\n"; the outputs are compared for
  // equality, so our engine is the one that adds the carriage return.
  FormatBuffer(gOurs16, kCapacity, FORMAT_INPUT_WIDE | FORMAT_OUTPUT_WIDE,
               u"Press ESC in %d second to terminal stress...\n", gArguments.seconds);
}
void Prompt16Swprintf() {
  swprintf(gWide, kCapacity, L"Press ESC in %d second to terminal stress...\r\n", gArguments.seconds);
}
// format_to_n writes no terminator. The limit of kCapacity - 1 keeps one place free, and the
// returned out points just past the last character written, which is where the 0 goes. Without it
// TextOf would run on into an older, longer text.
void Prompt16Fmt() {
  *fmt::format_to_n(gWide, kCapacity - 1, fmt::wstring_view(L"Press ESC in {} second to terminal stress...\r\n"),
                    gArguments.seconds)
       .out = 0;
}

// Flags of 0 mean that both the format and the output are 8-bit.
void Prompt8Ours() {
  FormatBuffer(gOurs8, kCapacity, 0, "Press ESC in %d second to terminal stress...\n", gArguments.seconds);
}
void Prompt8Snprintf() {
  snprintf(gNarrow, kCapacity, "Press ESC in %d second to terminal stress...\r\n", gArguments.seconds);
}
// fmt::runtime keeps the parsing of the format inside the measured call, as it is for the printf
// family.
void Prompt8Fmt() {
  *fmt::format_to_n(gNarrow, kCapacity - 1, fmt::runtime("Press ESC in {} second to terminal stress...\r\n"),
                    gArguments.seconds)
       .out = 0;
}

// ---- A line of integers: widths, alignment, signs, zero fill, grouping, 64-bit.

#define OURS_INTEGER_LINE "%5d|%-6d|%+d|% d|%08d|%,d|%,ld|%lu|%-+7d|\n"
// Mirrors our line directive by directive. Ours groups with "," where glibc takes an apostrophe,
// and our "l" already means 64 bits where the C library gets "ll", since the arguments are long
// long.
#define LIBC_INTEGER_LINE "%5d|%-6d|%+d|% d|%08d|%'d|%'lld|%llu|%-+7d|\r\n"
// {fmt} aligns numbers to the right unless told otherwise, so "<" stands where printf has "-". L
// asks for the grouping of the global C++ locale.
#define FMT_INTEGER_LINE "{:5}|{:<6}|{:+}|{: }|{:08}|{:L}|{:L}|{}|{:<+7}|\r\n"
// Two steps are needed: ## does not expand its operand, so pasting directly would give
// uOURS_INTEGER_LINE instead of a u"" literal. The outer macro expands the name first.
#define WIDEN2(text) u##text
#define WIDEN16(text) WIDEN2(text)
#define WIDEN4(text) L##text
#define WIDEN32(text) WIDEN4(text)
// One list for all the calls keeps the order of arguments the same everywhere; it must match the
// nine directives in each of the three formats. With the values from SetUpArguments the line reads
// "   42|-17   |+123| 7|-0004321|1,234,567|-9,876,543,210,123|18446744073709551615|+99    |".
#define INTEGER_ARGUMENTS                                                                                            \
  gArguments.small, gArguments.negative, gArguments.plain, gArguments.spaced, gArguments.padded, gArguments.grouped, \
      gArguments.groupedLong, gArguments.largest, gArguments.leftSigned

void Integers16Ours() {
  FormatBuffer(gOurs16, kCapacity, FORMAT_INPUT_WIDE | FORMAT_OUTPUT_WIDE, WIDEN16(OURS_INTEGER_LINE),
               INTEGER_ARGUMENTS);
}
void Integers16Swprintf() { swprintf(gWide, kCapacity, WIDEN32(LIBC_INTEGER_LINE), INTEGER_ARGUMENTS); }
void Integers16Fmt() {
  *fmt::format_to_n(gWide, kCapacity - 1, fmt::wstring_view(WIDEN32(FMT_INTEGER_LINE)), INTEGER_ARGUMENTS).out = 0;
}

void Integers8Ours() { FormatBuffer(gOurs8, kCapacity, 0, OURS_INTEGER_LINE, INTEGER_ARGUMENTS); }
void Integers8Snprintf() { snprintf(gNarrow, kCapacity, LIBC_INTEGER_LINE, INTEGER_ARGUMENTS); }
void Integers8Fmt() {
  *fmt::format_to_n(gNarrow, kCapacity - 1, fmt::runtime(FMT_INTEGER_LINE), INTEGER_ARGUMENTS).out = 0;
}

// ---- 64-bit hexadecimal, zero-filled.

void Hex64Ours() { FormatBuffer(gOurs8, kCapacity, 0, "%016lx", gArguments.hex); }
// The peers ask for capitals with X, while our lower-case x yields them by itself. The value has 9
// digits, so 7 zeros fill it to 16: 0000000BEEF12345.
void Hex64Snprintf() { snprintf(gNarrow, kCapacity, "%016llX", gArguments.hex); }
void Hex64Fmt() { *fmt::format_to_n(gNarrow, kCapacity - 1, fmt::runtime("{:016X}"), gArguments.hex).out = 0; }

// ---- A short string cut by a precision and aligned both ways in a width.

void StringOurs() { FormatBuffer(gOurs8, kCapacity, 0, "%-12.5a|%12.5a|", gArguments.text, gArguments.text); }
// The precision cuts "formatting" to "forma", then the width adds 7 spaces, after it in the first
// column and before it in the second. Our directive for an 8-bit string is %a.
void StringSnprintf() { snprintf(gNarrow, kCapacity, "%-12.5s|%12.5s|", gArguments.text, gArguments.text); }
void StringFmt() {
  *fmt::format_to_n(gNarrow, kCapacity - 1, fmt::runtime("{:<12.5}|{:>12.5}|"), gArguments.text, gArguments.text).out =
      0;
}

// ---- Ours only: the peers have no GUID or status directive.

void GuidOurs() { FormatBuffer(gOurs16, kCapacity, FORMAT_INPUT_WIDE | FORMAT_OUTPUT_WIDE, u"%g", &gArguments.guid); }
// The status goes in by value, unlike the GUID, which is passed by its address.
void StatusOurs() {
  FormatBuffer(gOurs16, kCapacity, FORMAT_INPUT_WIDE | FORMAT_OUTPUT_WIDE, u"%r", gArguments.status);
}

enum class Buffer { Ours16, Ours8, Wide, Narrow };

// Widens any of the buffers to 32-bit characters, so that 8-bit, 16-bit and wchar_t output can be
// compared with one operator. It reads up to the terminator, so the buffer must have been rendered
// before.
std::u32string TextOf(Buffer buffer) {
  std::u32string text;
  switch (buffer) {
    case Buffer::Ours16:
      for (const CHAR16* c = gOurs16; *c != 0; ++c) text.push_back(*c);
      break;
    case Buffer::Ours8:
      // Through unsigned char, because a plain char may be signed: a byte of 0x80 or more would
      // otherwise be sign-extended and differ from the same character in a wide buffer.
      for (const CHAR8* c = gOurs8; *c != 0; ++c) text.push_back(static_cast<unsigned char>(*c));
      break;
    case Buffer::Wide:
      for (const wchar_t* c = gWide; *c != 0; ++c) text.push_back(static_cast<char32_t>(*c));
      break;
    case Buffer::Narrow:
      for (const char* c = gNarrow; *c != 0; ++c) text.push_back(static_cast<unsigned char>(*c));
      break;
  }
  return text;
}

struct Variant {
  const char* workload;
  const char* peer;  // "ours", "snprintf", "swprintf" or "fmt"
  void (*render)();
  Buffer buffer;
  bool goal;  // the workload carries the speed goal (2x the C library, no slower than {fmt})

  // This text is a key in several places: it names the registered benchmark, finds the time in the
  // summary and selects the variant for --instructions.
  std::string Name() const { return std::string(workload) + "/" + peer; }
};

// Ours first in every workload: the peers that follow are checked against it.
const Variant kVariants[] = {
    {"Prompt16", "ours", Prompt16Ours, Buffer::Ours16, true},
    {"Prompt16", "swprintf", Prompt16Swprintf, Buffer::Wide, true},
    {"Prompt16", "fmt", Prompt16Fmt, Buffer::Wide, true},
    {"Prompt8", "ours", Prompt8Ours, Buffer::Ours8, true},
    {"Prompt8", "snprintf", Prompt8Snprintf, Buffer::Narrow, true},
    {"Prompt8", "fmt", Prompt8Fmt, Buffer::Narrow, true},
    {"Integers16", "ours", Integers16Ours, Buffer::Ours16, true},
    {"Integers16", "swprintf", Integers16Swprintf, Buffer::Wide, true},
    {"Integers16", "fmt", Integers16Fmt, Buffer::Wide, true},
    {"Integers8", "ours", Integers8Ours, Buffer::Ours8, true},
    {"Integers8", "snprintf", Integers8Snprintf, Buffer::Narrow, true},
    {"Integers8", "fmt", Integers8Fmt, Buffer::Narrow, true},
    {"Hex64", "ours", Hex64Ours, Buffer::Ours8, false},
    {"Hex64", "snprintf", Hex64Snprintf, Buffer::Narrow, false},
    {"Hex64", "fmt", Hex64Fmt, Buffer::Narrow, false},
    {"String", "ours", StringOurs, Buffer::Ours8, false},
    {"String", "snprintf", StringSnprintf, Buffer::Narrow, false},
    {"String", "fmt", StringFmt, Buffer::Narrow, false},
    {"Guid", "ours", GuidOurs, Buffer::Ours16, false},
    {"Status", "ours", StatusOurs, Buffer::Ours16, false},
};

// Makes differences visible in the error message: the line end "\r\n" comes out as \xD\xA, where
// the raw characters would just move the cursor.
std::string Printable(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      // Two characters of prefix, at most eight hex digits and the terminator make 11, so 16 is
      // enough for any 32-bit value.
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\x%X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out;
}

// Every peer must say exactly what we say before its time means anything.
bool OutputsAgree() {
  // A mismatch is recorded and the loop goes on, so one run reports all the variants that differ.
  bool agree = true;
  std::u32string ours;
  for (const Variant& variant : kVariants) {
    variant.render();
    const std::u32string text = TextOf(variant.buffer);
    if (std::string(variant.peer) == "ours") {
      // Becomes the reference for the rows that follow, up to the next "ours". A peer placed
      // before our row would be compared with the previous workload's text.
      ours = text;
      // An empty text must fail by itself: peers that also wrote nothing would agree with it.
      if (text.empty()) {
        std::fprintf(stderr, "%s rendered nothing\n", variant.Name().c_str());
        agree = false;
      }
    } else if (text != ours) {
      std::fprintf(stderr, "%s differs from ours:\n  ours: \"%s\"\n  peer: \"%s\"\n", variant.Name().c_str(),
                   Printable(ours).c_str(), Printable(text).c_str());
      agree = false;
    }
  }
  return agree;
}

// Serves char and wchar_t alike, as each has its own numpunct facet and both widths of {fmt}
// output are grouped.
template <class Char>
struct CommaGrouping : std::numpunct<Char> {
  Char do_thousands_sep() const override { return ','; }
  // Group sizes are stored as character values, so this is the number 3 and not the digit '3'. The
  // last size repeats: 1234567 becomes 1,234,567.
  std::string do_grouping() const override { return "\3"; }
};

bool SetUpGrouping() {
  // Sets the C library's side and touches the numeric category alone. Without it the grouping
  // directive would print plain digits and the comparison with our output would fail.
  if (std::setlocale(LC_NUMERIC, "en_US.UTF-8") == nullptr) {
    std::fprintf(stderr,
                 "format_bench: the locale en_US.UTF-8 is missing (glibc needs it to group digits);\n"
                 "run it through tests/bench/run-bench.sh, which builds one, or set LOCPATH\n");
    return false;
  }
  // Two facets, since the narrow and the wide output each look up their own. The locale counts
  // references to them and deletes them, so the bare new needs no matching delete.
  std::locale::global(
      std::locale(std::locale(std::locale::classic(), new CommaGrouping<char>), new CommaGrouping<wchar_t>));
  return true;
}

void SetUpArguments() {
  gArguments.seconds = 5;
  gArguments.small = 42;
  gArguments.negative = -17;
  gArguments.plain = 123;
  gArguments.spaced = 7;
  gArguments.padded = -4321;
  gArguments.grouped = 1234567;
  gArguments.groupedLong = -9876543210123LL;
  // All 64 bits set, 18446744073709551615: the longest unsigned value, and one that would print as
  // -1 if it were taken as signed.
  gArguments.largest = ~0ULL;
  gArguments.leftSigned = 99;
  gArguments.hex = 0xBEEF12345ULL;
  gArguments.text = "formatting";
  gArguments.guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  gArguments.status = EFI_NOT_READY;
}

const Variant* FindVariant(const std::string& name) {
  for (const Variant& variant : kVariants) {
    if (variant.Name() == name) return &variant;
  }
  return nullptr;
}

// Callgrind counts only between the two toggles: the calls themselves and the
// loop around them, after a warm-up that settles lazy binding and caches.
int CountInstructions(const std::string& name, long calls) {
  const Variant* variant = FindVariant(name);
  if (variant == nullptr) {
    std::fprintf(stderr, "no variant named %s\n", name.c_str());
    return 2;
  }
  // Done before the first toggle, so the first calls' one-time costs stay out of the count.
  for (int i = 0; i < 16; ++i) variant->render();
  // A toggle flips the collection state and does not set it, so valgrind has to be started with
  // collection off; otherwise this part would be the one left out.
  CALLGRIND_TOGGLE_COLLECT;
  for (long i = 0; i < calls; ++i) {
    variant->render();
    // Tells the compiler that memory may be read here, so the stores into the global buffers
    // cannot be dropped or merged across rounds.
    benchmark::ClobberMemory();
  }
  CALLGRIND_TOGGLE_COLLECT;
  return 0;
}

// Keeps one time per benchmark (the median when repeated) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A failed run carries no usable time, so it leaves no entry.
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // With repetitions the library also reports a mean and a deviation as aggregates; those are
      // passed over.
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Time& time = times_[run.run_name.function_name];
      // A median always replaces what is stored, and a single run does so only while no median is
      // there. Without repetitions the run's own time therefore remains.
      if (median || !time.median) {
        // The adjusted time is per iteration but in the unit of that run; bringing it to
        // nanoseconds lets the summary divide two entries.
        time.nanoseconds = run.GetAdjustedCPUTime() * NanosecondsPer(run.time_unit);
        time.median = median;
      }
    }
  }

  void PrintSummary() const {
    // The first entry decides the heading for all of them, as repetitions are normally set for a
    // whole run.
    std::printf("\nPer call (CPU time%s); ratio = peer time / our time, above 1 means we are faster\n",
                times_.empty() || !times_.begin()->second.median ? "" : ", median of the repetitions");
    std::printf("%-11s %10s   %-9s %10s %7s   %-4s %10s %7s   %s\n", "workload", "ours", "C library", "time", "ratio",
                "fmt", "time", "ratio", "goal (2x C library, 1x fmt)");
    for (const Variant& variant : kVariants) {
      if (std::string(variant.peer) != "ours") continue;
      const double ours = TimeOf(variant.Name());
      std::printf("%-11s %8.1fns", variant.workload, ours);
      bool met = true;
      bool peers = false;
      for (const Variant& peer : kVariants) {
        // Picks the peers of the same workload, in table order, which has to be the C library and
        // then {fmt} to match the column headings.
        if (std::string(peer.workload) != variant.workload || std::string(peer.peer) == "ours") continue;
        peers = true;
        const double ratio = TimeOf(peer.Name()) / ours;
        const bool fmtPeer = std::string(peer.peer) == "fmt";
        // Both limits must hold. If ours takes 50 ns, a C library time of 120 ns gives 2.4 and
        // passes, but 45 ns for {fmt} gives 0.9, so the row ends in MISSED.
        met = met && ratio >= (fmtPeer ? 1.0 : 2.0);
        std::printf("   %-9s %8.1fns %6.2fx", peer.peer, TimeOf(peer.Name()), ratio);
      }
      // Fills the columns of a workload without peers, GUID and status, so the goal column stays
      // in line.
      if (!peers) std::printf("   %-9s %10s %7s   %-4s %10s %7s", "-", "", "", "-", "", "");
      // A workload that carries no goal leaves the column blank, whatever its ratios.
      std::printf("   %s\n", !variant.goal ? "" : met ? "met" : "MISSED");
    }
  }

 private:
  struct Time {
    double nanoseconds = 0;
    bool median = false;
  };

  static double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      default: return 1e9;
    }
  }

  // A benchmark that did not run, for example because a filter left it out, has no entry and
  // counts as 0.
  double TimeOf(const std::string& name) const {
    auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second.nanoseconds;
  }

  std::map<std::string, Time> times_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!SetUpGrouping()) return 1;
  SetUpArguments();
  if (!OutputsAgree()) return 1;

  std::string instructions;
  long calls = 100000;
  std::vector<char*> rest;
  // Starts at 0 so that the program's name is kept: benchmark::Initialize expects it first in the
  // list it gets.
  for (int i = 0; i < argc; ++i) {
    // 15 is the length of the prefix, so the name starts right behind it; the same goes for the 8
    // of --calls=.
    if (std::strncmp(argv[i], "--instructions=", 15) == 0) {
      instructions = argv[i] + 15;
    } else if (std::strncmp(argv[i], "--calls=", 8) == 0) {
      calls = std::strtol(argv[i] + 8, nullptr, 10);
    } else if (std::strcmp(argv[i], "--list-variants") == 0) {
      for (const Variant& variant : kVariants) std::printf("%s\n", variant.Name().c_str());
      return 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!instructions.empty()) return CountInstructions(instructions, calls);

  // Initialize removes the flags it knows and lowers the count; what remains besides the program's
  // name is reported as unknown and ends the run with 2.
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
  for (const Variant& variant : kVariants) {
    // Captures the function pointer by value, as the lambda runs later, from
    // RunSpecifiedBenchmarks, when this loop is over.
    benchmark::RegisterBenchmark(variant.Name().c_str(), [render = variant.render](benchmark::State& state) {
      for (auto _ : state) {
        render();
        benchmark::ClobberMemory();
      }
    });
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
