#include "tools/cycle-monitor/evidence/log_header.h"

#include <cstdlib>
#include <sstream>

#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {
namespace {

constexpr std::string_view kHeaderWord = "monitor";

// A timeout as written by LogHeader; nothing for what could not be one.
bool ReadSeconds(const std::string& text, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(parsed >= kMinTimeout && parsed <= kMaxTimeout)) return false;
  value = parsed;
  return true;
}

}  // namespace

std::string LogHeader(const TrackerSettings& tracker, const RunPlan& plan) {
  return std::string(kHeaderWord) + " " + REBOOT_STRESS_VERSION +
         " boot_seen_from_start=" + (tracker.boot_seen_from_start ? "1" : "0") +
         " resets_reported=" + (tracker.resets_reported ? "1" : "0") +
         " join_mid_countdown=" + (tracker.join_mid_countdown ? "1" : "0") +
         " hang_timeout=" + NumberAsTyped(tracker.hang_timeout) +
         " stop_timeout=" + NumberAsTyped(tracker.stop_timeout) + " stop_requested=" + (plan.stop_requested ? "1" : "0") +
         " recovery=" + (plan.recovery ? "1" : "0");
}

bool IsLogHeader(std::string_view mark) {
  return mark.substr(0, kHeaderWord.size()) == kHeaderWord &&
         (mark.size() == kHeaderWord.size() || mark[kHeaderWord.size()] == ' ');
}

bool ApplyLogHeader(std::string_view mark, const ReplayChoices& choices, TrackerSettings& tracker, RunPlan& plan) {
  if (!IsLogHeader(mark)) return false;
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
  }
  return true;
}

}  // namespace cycle_monitor
