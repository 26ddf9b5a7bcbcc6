#include "tools/cycle-monitor/runs/json_report_reader.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "tools/cycle-monitor/evidence/console_log.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/runs/compact_json_input.h"

namespace cycle_monitor {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// What makes a report unusable, said in one line.
struct BadReport : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The values the parser may hold at once, besides the cycle being read:
// every field a report has, many times over. A report of a million nulls
// would otherwise cost sixteen bytes each, whatever its size on disk.
constexpr std::uint64_t kMaxHeldValues = std::uint64_t{1} << 20;

const json& Field(const json& object, const char* name, const std::string& where) {
  if (!object.is_object() || !object.contains(name)) throw BadReport(where + " has no \"" + name + "\"");
  return object.at(name);
}

std::optional<double> OptionalSeconds(const json& value, const std::string& what) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number() || value.get<double>() < 0) throw BadReport(what + " is not a number of seconds");
  // What no console log can hold, the pages cannot draw either (a 1e300 s
  // boot would be drawn as nothing): refused as the console path refuses it.
  if (value.get<double>() > kMaxLogTime) {
    throw BadReport(what + " is " + value.dump() + " s, more than the " + NumberAsTyped(kMaxLogTime) +
                    " s a run can last");
  }
  return value.get<double>();
}

// A fact of the summary: `name`'s value when it is of the wanted kind, else `otherwise`.
template <typename Value>
Value Fact(const json& summary, const char* name, Value otherwise) {
  if (!summary.contains(name)) return otherwise;
  const json& value = summary[name];
  if constexpr (std::is_same_v<Value, bool>) {
    return value.is_boolean() ? value.get<bool>() : otherwise;
  } else {
    return value.is_string() ? value.get<std::string>() : otherwise;
  }
}

// A cycle's firmware figures: milliseconds or null, and the flags.
FirmwareBoot ReadFirmwareBoot(const json& object, const std::string& where) {
  if (!object.is_object()) throw BadReport(where + "'s firmware figures are not an object");
  FirmwareBoot boot;
  const json& source = Field(object, "source", where + "'s firmware figures");
  if (!source.is_string()) throw BadReport(where + "'s firmware source is not text");
  boot.source = source.get<std::string>();
  for (const FirmwareFigure& row : kFirmwareFigures) {
    const std::string key(row.json_key);
    if (!object.contains(key) || object[key].is_null()) continue;
    if (!object[key].is_number() || object[key].get<double>() < 0) {
      throw BadReport(where + "'s firmware " + key + " is not a number of milliseconds");
    }
    boot.*row.figure = object[key].get<double>();
  }
  const json& flags = Field(object, "flags", where + "'s firmware figures");
  if (!flags.is_array()) throw BadReport(where + "'s firmware flags are not a list");
  for (const json& flag : flags) {
    if (!flag.is_string()) throw BadReport(where + "'s firmware flags hold a non-text item");
    boot.flags.push_back(flag.get<std::string>());
  }
  return boot;
}

CycleRecord ReadCycle(const json& row, std::uint64_t previous) {
  const json& number = Field(row, "cycle", "a cycle");
  if (!number.is_number_unsigned()) throw BadReport("a cycle number is not a positive whole number");
  CycleRecord record;
  record.number = number.get<std::uint64_t>();
  const std::string where = "cycle " + std::to_string(record.number);
  if (record.number <= previous) throw BadReport(where + " does not follow cycle " + std::to_string(previous));
  const json& outcome = Field(row, "outcome", where);
  const auto parsed = outcome.is_string() ? OutcomeFromName(outcome.get<std::string>()) : std::nullopt;
  if (!parsed) throw BadReport(where + " has an unknown outcome " + outcome.dump());
  record.outcome = *parsed;
  record.boot_time = OptionalSeconds(Field(row, "boot_time_s", where), where + "'s boot time");
  if (row.contains("began_at_s")) record.began_at = OptionalSeconds(row["began_at_s"], where + "'s start").value_or(0);
  if (row.contains("ended_at_s")) record.ended_at = OptionalSeconds(row["ended_at_s"], where + "'s end").value_or(0);
  if (row.contains("reason")) {
    if (!row["reason"].is_string()) throw BadReport(where + "'s reason is not text");
    record.reason = row["reason"].get<std::string>();
  }
  // Reports of runs without the machine's timing line have none.
  if (row.contains("firmware_boot")) record.firmware_boot = ReadFirmwareBoot(row["firmware_boot"], where);
  if (row.contains("console_away_s")) {
    record.console_away = OptionalSeconds(row["console_away_s"], where + "'s time away").value_or(0);
  }
  return record;
}

// Text, or nothing when absent or null; anything else is a bad report.
std::optional<std::string> OptionalText(const json& object, const char* name, const std::string& what) {
  if (!object.contains(name) || object[name].is_null()) return std::nullopt;
  if (!object[name].is_string()) throw BadReport(what + " is not text");
  return object[name].get<std::string>();
}

// A report older than its "log_dir" field: the --log-dir its monitor was given.
std::string LogDirOfCommandLine(const std::vector<std::string>& words) {
  constexpr std::string_view kOption = "--log-dir";
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--") break;
    if (word == kOption && i + 1 < words.size()) return words[i + 1];
    if (word.starts_with(kOption) && word.size() > kOption.size() && word[kOption.size()] == '=') {
      return std::string(word.substr(kOption.size() + 1));
    }
  }
  return "";
}

// The run's provenance and limits, as far as the report has them: a report of
// version 1 has none, and its context keeps the defaults.
void ReadProvenance(const json& report, ReportContext& context) {
  if (report.contains("schema_version") && !report["schema_version"].is_number_unsigned()) {
    throw BadReport("the report's \"schema_version\" is not a whole number");
  }
  // A newer layout may say what this reader cannot see (a field that fails
  // the run): only the versions it knows are read.
  if (report.contains("schema_version") && report["schema_version"].get<std::uint64_t>() > kJsonSchemaVersion) {
    throw BadReport("the report is of schema version " + report["schema_version"].dump() +
                    "; this cycle-monitor reads up to version " + std::to_string(kJsonSchemaVersion));
  }
  context.tool_version = OptionalText(report, "tool_version", "the report's \"tool_version\"").value_or("");
  context.name = OptionalText(report, "name", "the report's \"name\"");
  context.host = OptionalText(report, "host", "the report's \"host\"").value_or("");
  if (report.contains("meta") && !report["meta"].is_null()) {
    if (!report["meta"].is_object()) throw BadReport("the report's \"meta\" is not an object");
    for (const auto& [key, value] : report["meta"].items()) {
      if (!value.is_string()) throw BadReport("the report's meta \"" + key + "\" is not text");
      context.meta[key] = value.get<std::string>();
    }
  }
  if (report.contains("command_line") && !report["command_line"].is_null()) {
    const json& words = report["command_line"];
    if (!words.is_array()) throw BadReport("the report's \"command_line\" is not a list");
    for (const json& word : words) {
      if (!word.is_string()) throw BadReport("the report's \"command_line\" holds something other than text");
      context.command_line.push_back(word.get<std::string>());
    }
  }
  context.log_dir = OptionalText(report, "log_dir", "the report's \"log_dir\"").value_or("");
  if (context.log_dir.empty()) context.log_dir = LogDirOfCommandLine(context.command_line);
  if (report.contains("console") && report["console"].is_object()) {
    context.console_kind = OptionalText(report["console"], "kind", "the console's kind").value_or("");
  }
  if (report.contains("limits") && report["limits"].is_object()) {
    const json& limits = report["limits"];
    RunLimits& into = context.limits;
    if (limits.contains("duration_s")) into.duration = OptionalSeconds(limits["duration_s"], "the duration");
    if (limits.contains("hang_timeout_s")) {
      into.hang_timeout = OptionalSeconds(limits["hang_timeout_s"], "the hang timeout").value_or(into.hang_timeout);
    }
    if (limits.contains("stop_timeout_s")) {
      into.stop_timeout = OptionalSeconds(limits["stop_timeout_s"], "the stop timeout").value_or(into.stop_timeout);
    }
    if (limits.contains("max_boot_time_s")) {
      into.max_boot_time = OptionalSeconds(limits["max_boot_time_s"], "the longest boot allowed");
    }
  }
  if (report.contains("qemu") && report["qemu"].is_object()) {
    const json& qemu = report["qemu"];
    QemuBoot boot;
    boot.image = OptionalText(qemu, "image", "the QEMU image").value_or("");
    boot.image_sha256 = OptionalText(qemu, "image_sha256", "the QEMU image's SHA-256").value_or("");
    boot.firmware_code = OptionalText(qemu, "firmware_code", "the firmware code").value_or("");
    boot.firmware_vars = OptionalText(qemu, "firmware_vars", "the firmware variables").value_or("");
    boot.secure_boot = qemu.value("secure_boot", false);
    context.qemu = boot;
  }
}

void ReadSummary(const json& report, RunRecord& run) {
  const json& summary = Field(report, "summary", "the report");
  if (summary.is_null()) {
    // The report of a monitor killed outright: every finished cycle is
    // there, counted from the list, but the run never ended.
    run.passed = false;
    run.finished = false;
    run.summary.broken_off = true;
    run.summary.end = "the run did not finish (its report has no summary: the monitor was killed?)";
    return;
  }
  const json& passed = Field(summary, "passed", "the summary");
  if (!passed.is_boolean()) throw BadReport("the summary's \"passed\" is not true or false");
  Summary& s = run.summary;
  if (summary.contains("stop") && summary["stop"].is_object()) {
    s.stop_requested = Fact(summary["stop"], "requested", false);
    s.stop_confirmed = Fact(summary["stop"], "confirmed", false);
    // An older report does not say: as it was read before, the stop was tried.
    s.stop_attempted = Fact(summary["stop"], "attempted", s.stop_requested);
  }
  s.end = Fact(summary, "end", std::string());
  if (summary.contains("elapsed_s")) s.elapsed = OptionalSeconds(summary["elapsed_s"], "the elapsed time").value_or(0);
  if (summary.contains("unfinished_cycle") && summary["unfinished_cycle"].is_number_unsigned()) {
    s.unfinished_cycle = summary["unfinished_cycle"].get<std::uint64_t>();
  }
  s.write_error = Fact(summary, "write_error", std::string());
  s.broken_off = Fact(summary, "broken_off", false);
  if (summary.contains("machine_stopped_after") && summary["machine_stopped_after"].is_number_unsigned()) {
    s.machine_stopped_after = summary["machine_stopped_after"].get<std::uint64_t>();
  }
  if (summary.contains("disagreements") && summary["disagreements"].is_array()) {
    for (const json& item : summary["disagreements"]) {
      if (!item.is_string()) throw BadReport("the summary's \"disagreements\" holds a non-text item");
      s.disagreements.push_back(item.get<std::string>());
    }
  }
  if (summary.contains("device_baseline") && !summary["device_baseline"].is_null()) {
    const json& baseline = summary["device_baseline"];
    if (!baseline.is_object()) throw BadReport("the summary's \"device_baseline\" is not an object");
    s.device_baseline = Fact(baseline, "inventory", std::string());
    s.device_baseline_from = Fact(baseline, "from", std::string());
  }
  if (summary.contains("console_outages") && summary["console_outages"].is_object()) {
    const json& outages = summary["console_outages"];
    const json& listed = Field(outages, "listed", "the console's outages");
    if (!listed.is_array()) throw BadReport("the summary's console outages are not a list");
    for (const json& item : listed) {
      if (!item.is_object()) throw BadReport("the summary's console outages hold a non-object item");
      ConsoleOutage outage;
      outage.at = OptionalSeconds(Field(item, "at_s", "a console outage"), "a console outage's start").value_or(0);
      outage.length =
          OptionalSeconds(Field(item, "length_s", "a console outage"), "a console outage's length").value_or(0);
      outage.back = Fact(item, "back", true);
      s.console_outages.push_back(outage);
    }
    s.console_outage_count = outages.contains("count") && outages["count"].is_number_unsigned()
                                 ? outages["count"].get<std::uint64_t>()
                                 : s.console_outages.size();
    s.console_away = OptionalSeconds(Field(outages, "away_s", "the console's outages"), "the time away").value_or(0);
  }
  // What the report says of itself; the verdict is worked out from the
  // cycles and these facts (ExamineRun), where this can only count against it.
  run.passed = passed.get<bool>();
}

}  // namespace

bool ReadJsonReport(std::istream& in, RunRecord& run, RunCycles& data, std::string& error) {
  run.summary = Summary{};
  data = RunCycles{};
  bool in_cycles = false;
  bool saw_cycles = false;
  std::uint64_t previous = 0;
  std::uint64_t held = 0;
  std::uint64_t held_before_cycle = 0;
  // Each cycle is taken as soon as it is parsed and then dropped from the
  // document, so a report of 100,000 cycles is never held whole.
  const auto take_cycles = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start &&
        ++held > kMaxHeldValues) {
      throw BadReport("the report holds more than the " + std::to_string(kMaxHeldValues) +
                      " values a report may, besides its cycles");
    }
    if (depth == 1 && event == json::parse_event_t::key) {
      in_cycles = parsed == "cycles";
      saw_cycles = saw_cycles || in_cycles;
    }
    if (in_cycles && depth == 2 && event == json::parse_event_t::object_start) held_before_cycle = held;
    if (in_cycles && depth == 2 && event == json::parse_event_t::object_end) {
      held = held_before_cycle;
      const CycleRecord record = ReadCycle(parsed, previous);
      // A run numbers its cycles 1, 2, 3...: a number skipped is a cycle lost.
      run.summary.missing_cycles += record.number - previous - 1;
      previous = record.number;
      run.summary.Add(record);
      data.Add(record);
      return false;
    }
    return true;
  };
  try {
    CompactJsonInput input(in);
    const json report = json::parse(input.begin(), input.end(), take_cycles);
    if (!report.is_object() || report.value("tool", "") != "cycle-monitor") {
      throw BadReport("not a report of cycle-monitor (no \"tool\": \"cycle-monitor\")");
    }
    if (!saw_cycles || !report.at("cycles").is_array()) throw BadReport("the report has no \"cycles\" list");
    if (!report.at("cycles").empty()) throw BadReport("the \"cycles\" list holds something other than cycles");
    const json& source = Field(report, "source", "the report");
    if (!source.is_string()) throw BadReport("the report's \"source\" is not text");
    run.context.source = source.get<std::string>();
    run.context.started_at = OptionalText(report, "started_at", "the report's \"started_at\"").value_or("");
    if (report.contains("cycles_wanted") && report["cycles_wanted"].is_number_unsigned()) {
      run.context.cycles_wanted = report["cycles_wanted"].get<std::uint64_t>();
    }
    ReadProvenance(report, run.context);
    ReadSummary(report, run);
  } catch (const BadReport& bad) {
    error = bad.what();
    return false;
  } catch (const ReportOverLimit& bad) {
    error = bad.what();
    return false;
  } catch (const json::exception& bad) {
    // nlohmann's messages name the byte where the document broke off.
    std::string message = bad.what();
    const std::size_t detail = message.find("] ");
    error = "not valid JSON: " + (detail == std::string::npos ? message : message.substr(detail + 2));
    return false;
  }
  return true;
}

bool ReadJsonReportFile(const std::string& path, RunRecord& run, RunCycles& data, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  // Refused before a byte of it is parsed, when its size says so.
  std::error_code failed;
  if (fs::is_regular_file(path, failed) && fs::file_size(path, failed) > kMaxReportBytes) {
    error = path + ": larger than the " + LimitText(kMaxReportBytes) + " a report may be";
    return false;
  }
  if (!ReadJsonReport(in, run, data, error)) {
    error = path + ": " + error;
    return false;
  }
  // A relative --log-dir was the monitor's working directory's, which the
  // report does not say: taken from here when it is here, else beside the
  // report (the unit and labgrid keep the report in the run's folder).
  std::string& log_dir = run.context.log_dir;
  if (!log_dir.empty() && fs::path(log_dir).is_relative() && !fs::is_directory(log_dir, failed)) {
    const fs::path beside = fs::path(path).parent_path() / log_dir;
    if (fs::is_directory(beside, failed)) log_dir = beside.lexically_normal().string();
  }
  return true;
}

}  // namespace cycle_monitor
