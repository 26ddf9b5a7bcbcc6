/*
 * Writes a run's settings and label as one line of key=value words and reads such a line back into
 * the same structures. LogHeader and ApplyLogHeader must agree on every key; free text goes
 * through PercentEncoded and PercentDecoded so that a value never contains the spaces that
 * separate words. On reading, values already given to the replay take precedence over the header's
 * timeouts, name and meta.
 */
#include "tools/cycle-monitor/evidence/log_header.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tools/command_line/build_version.h"
#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {
namespace {

constexpr std::string_view kHeaderWord = "monitor";

// A timeout as written by LogHeader; nothing for what could not be one.
bool ReadSeconds(const std::string& text, double& value) {
  // The whole text must be a number: "30x" is refused. The range test is negated so that NaN,
  // which fails both comparisons, is refused as well. On refusal `value` keeps what it had, which
  // ApplyLogHeader relies on to leave a timeout unchanged.
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(parsed >= kMinTimeout && parsed <= kMaxTimeout)) return false;
  value = parsed;
  return true;
}

constexpr std::string_view kMetaPrefix = "meta.";

// Space, "%" and "=" are not plain, nor is any byte outside ASCII: a space would split the word,
// and a bare "%" would read back as the start of an escape.
bool PlainByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~:/+,@").find(c) != std::string_view::npos;
}

}  // namespace

std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (PlainByte(c)) {
      out += c;
    } else {
      // char may be signed, and a negative value shifted right would index outside kHex.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%2" at the end of the text is refused, while "%20" just fits.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = digit(text[i + 1]), low = digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string LogHeader(const TrackerSettings& tracker, const RunPlan& plan, const RunLabel& label) {
  std::string header =
      std::string(kHeaderWord) + " " + std::string(command_line::BuildVersion()) +
      " boot_seen_from_start=" + (tracker.boot_seen_from_start ? "1" : "0") +
      " resets_reported=" + (tracker.resets_reported ? "1" : "0") +
      " join_mid_countdown=" + (tracker.join_mid_countdown ? "1" : "0") +
      " hang_timeout=" + NumberAsTyped(tracker.hang_timeout) + " stop_timeout=" + NumberAsTyped(tracker.stop_timeout) +
      " stop_requested=" + (plan.stop_requested ? "1" : "0") + " recovery=" + (plan.recovery ? "1" : "0");
  // Left out when there is no limit, so a reader finds no key and keeps its own setting.
  if (tracker.max_boot_time) header += " max_boot_time=" + NumberAsTyped(*tracker.max_boot_time);
  header += std::string(" recover_slow_boot=") + (tracker.recover_slow_boot ? "1" : "0");
  // The label last: the longest part, and what a reader can best do without.
  if (!label.started_at.empty()) header += " started_at=" + PercentEncoded(label.started_at);
  if (label.name) header += " name=" + PercentEncoded(*label.name);
  for (const auto& [key, value] : label.meta) {
    header += " " + std::string(kMetaPrefix) + key + "=" + PercentEncoded(value);
  }
  return header;
}

// The word must end there or be followed by a space, so a mark starting with "monitors" is no
// header.
bool IsLogHeader(std::string_view mark) {
  return mark.substr(0, kHeaderWord.size()) == kHeaderWord &&
         (mark.size() == kHeaderWord.size() || mark[kHeaderWord.size()] == ' ');
}

bool ApplyLogHeader(std::string_view mark, const ReplayChoices& choices, TrackerSettings& tracker, RunPlan& plan,
                    RunLabel& label) {
  if (!IsLogHeader(mark)) return false;
  // What the caller gave is noted before the loop, because the loop fills the same label; checking
  // the label itself later could not tell a given value from one just read.
  const bool name_given = label.name.has_value();
  const std::map<std::string, std::string> meta_given = label.meta;
  std::istringstream words{std::string(mark)};
  std::string word;
  words >> word >> word;  // the header's word, then the version that wrote it
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    // Keys this version does not know are left alone: a newer log still replays.
    if (key == "boot_seen_from_start") tracker.boot_seen_from_start = value == "1";
    if (key == "resets_reported") tracker.resets_reported = value == "1";
    if (key == "join_mid_countdown") tracker.join_mid_countdown = value == "1";
    if (key == "stop_requested") plan.stop_requested = value == "1";
    if (key == "recovery") plan.recovery = value == "1";
    if (key == "hang_timeout" && !choices.hang_timeout_given) ReadSeconds(value, tracker.hang_timeout);
    if (key == "stop_timeout" && !choices.stop_timeout_given) ReadSeconds(value, tracker.stop_timeout);
    if (key == "max_boot_time" && !choices.max_boot_time_given) {
      // Read into a local first, so a refused value does not turn an unset limit into one of 0 s.
      double seconds = 0;
      if (ReadSeconds(value, seconds)) tracker.max_boot_time = seconds;
    }
    if (key == "recover_slow_boot") tracker.recover_slow_boot = value == "1";
    // A value cut short or garbled is left out, not guessed at.
    const std::optional<std::string> text = PercentDecoded(value);
    if (!text) continue;
    if (key == "started_at") label.started_at = *text;
    if (key == "name" && !name_given) label.name = *text;
    // substr throws when it starts past the end, hence the min: a short key such as "name" yields
    // an empty meta key, which the next test drops.
    const std::string meta_key = key.substr(std::min(key.size(), kMetaPrefix.size()));
    if (key.starts_with(kMetaPrefix) && !meta_key.empty() && !meta_given.contains(meta_key)) {
      label.meta[meta_key] = *text;
    }
  }
  return true;
}

}  // namespace cycle_monitor
