#include "tools/cycle-monitor/evidence/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/report_file.h"
#include "tools/cycle-monitor/evidence/time_text.h"
#include "tools/cycle-monitor/evidence/valid_utf8.h"
#include "tools/cycle-monitor/tracking/device_check.h"

namespace cycle_monitor {

namespace {

// A CSV cell: valid UTF-8 (invalid bytes as U+FFFD, as in the JSON and XML
// reports), and a cell a spreadsheet would take for a formula (one that
// begins with =, +, -, @, a tab or a carriage return: a name or meta value,
// a reason quoting the console) led by a single quote, so that it is shown,
// never run.
std::string CsvField(const std::string& raw) {
  std::string text = ValidUtf8(raw);
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A number of seconds to the millisecond, or null when unknown.
nlohmann::json SecondsOrNull(std::optional<double> value) {
  return value ? nlohmann::json(RoundedToMillisecond(*value)) : nlohmann::json(nullptr);
}

// A number of milliseconds to the microsecond, or null when unknown.
nlohmann::json MillisecondsOrNull(std::optional<double> value) {
  return value ? nlohmann::json(std::round(*value * 1000) / 1000) : nlohmann::json(nullptr);
}

nlohmann::json FirmwareBootJson(const FirmwareBoot& boot) {
  nlohmann::json json = {{"source", boot.source}, {"flags", boot.flags}};
  for (const FirmwareFigure& row : kFirmwareFigures)
    json[std::string(row.json_key)] = MillisecondsOrNull(boot.*row.figure);
  return json;
}

// `limited`: the run had a --max-boot-time, so the cycle says which boot
// time it was held to.
nlohmann::json RecordJson(const CycleRecord& record, bool limited) {
  nlohmann::json row = {
      {"cycle", record.number},
      {"outcome", std::string(OutcomeName(record.outcome))},
      {"boot_time_s", SecondsOrNull(record.boot_time)},
      {"prompts", record.prompts},
      {"began_at_s", SecondsOrNull(record.began_at)},
      {"ended_at_s", SecondsOrNull(record.ended_at)},
  };
  if (!record.reason.empty()) row["reason"] = record.reason;
  if (record.devices) row["devices"] = InventoryText(*record.devices);
  if (record.firmware_boot) row["firmware_boot"] = FirmwareBootJson(*record.firmware_boot);
  if (const std::optional<JudgedBoot> judged = JudgedBootTime(record); limited && judged) {
    row["boot_limit_by"] = judged->by_firmware ? "firmware" : "console";
  }
  if (record.console_away > 0) row["console_away_s"] = RoundedToMillisecond(record.console_away);
  return row;
}

// The console's outages: how many, how long in all, and the first ones listed.
nlohmann::json OutagesJson(const Summary& summary) {
  nlohmann::json list = nlohmann::json::array();
  for (const ConsoleOutage& outage : summary.console_outages) {
    list.push_back({{"at_s", RoundedToMillisecond(outage.at)},
                    {"length_s", RoundedToMillisecond(outage.length)},
                    {"back", outage.back}});
  }
  return {{"count", summary.console_outage_count},
          {"away_s", RoundedToMillisecond(summary.console_away)},
          {"listed", list}};
}

nlohmann::json SpreadJson(const std::optional<statistics::Spread>& spread, std::uint64_t count,
                          nlohmann::json (*unit)(std::optional<double>)) {
  const auto figure = [&](double statistics::Spread::*field) {
    return unit(spread ? std::optional(*spread.*field) : std::nullopt);
  };
  return {{"count", count},
          {"min", figure(&statistics::Spread::min)},
          {"mean", figure(&statistics::Spread::mean)},
          {"max", figure(&statistics::Spread::max)},
          {"median", figure(&statistics::Spread::median)},
          {"p95", figure(&statistics::Spread::p95)},
          {"p99", figure(&statistics::Spread::p99)},
          {"stddev", figure(&statistics::Spread::stddev)}};
}

// The firmware's figures, only in a run where the machine gave them.
nlohmann::json FirmwareSummaryJson(const Summary& summary) {
  nlohmann::json json = {{"cycles", summary.firmware_seen},
                         {"flagged", summary.firmware_flagged},
                         {"flags", summary.firmware_flags},
                         {"limit_by_firmware", summary.judged_by_firmware}};
  for (const FirmwareFigure& row : kFirmwareFigures) {
    const std::vector<double>& values = summary.*row.values;
    json[std::string(row.json_key)] = SpreadJson(statistics::Describe(values), values.size(), MillisecondsOrNull);
  }
  return json;
}

nlohmann::json SummaryJson(const Summary& summary) {
  nlohmann::json json = {
      {"cycles", summary.cycles},
      {"boot_time_s", SpreadJson(summary.BootSpread(), summary.boots_timed, SecondsOrNull)},
      {"failure_rate",
       {{"failures", summary.Failures()}, {"cycles", summary.cycles}, {"upper_95", summary.FailureRateUpper95()}}},
      {"stop",
       {{"requested", summary.stop_requested},
        {"attempted", summary.stop_attempted},
        {"confirmed", summary.stop_confirmed}}},
      {"unfinished_cycle",
       summary.unfinished_cycle ? nlohmann::json(*summary.unfinished_cycle) : nlohmann::json(nullptr)},
      {"end", summary.end},
      {"broken_off", summary.broken_off},
      {"write_error", summary.write_error.empty() ? nlohmann::json(nullptr) : nlohmann::json(summary.write_error)},
      {"elapsed_s", SecondsOrNull(summary.elapsed)},
      {"monitor_stalls", summary.monitor_stalls},
      {"monitor_stalled_s", SecondsOrNull(summary.monitor_stalled)},
      {"console_outages", OutagesJson(summary)},
      {"machine_stopped_after",
       summary.machine_stopped_after ? nlohmann::json(*summary.machine_stopped_after) : nlohmann::json(nullptr)},
      {"disagreements", summary.disagreements},
      {"device_baseline", summary.device_baseline.empty() ? nlohmann::json(nullptr)
                                                          : nlohmann::json{{"inventory", summary.device_baseline},
                                                                           {"from", summary.device_baseline_from}}},
      {"passed", summary.Passed()},
  };
  for (const OutcomeCount& row : kOutcomeCounts) json[std::string(row.json_key)] = summary.*row.count;
  if (summary.firmware_seen) json["firmware_boot"] = FirmwareSummaryJson(summary);
  return json;
}

// The run's head, in the order a reader meets it: the tool, who and where,
// what was watched and when, the limits, then the cycles.
nlohmann::ordered_json HeadJson(const ReportContext& context) {
  using nlohmann::ordered_json;
  const auto or_null = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
  ordered_json meta = ordered_json::object();
  for (const auto& [key, value] : context.meta) meta[key] = value;
  ordered_json qemu = nullptr;
  if (context.qemu) {
    qemu = {{"image", context.qemu->image},
            {"image_sha256", context.qemu->image_sha256},
            {"firmware_code", context.qemu->firmware_code},
            {"firmware_vars", context.qemu->firmware_vars},
            {"secure_boot", context.qemu->secure_boot}};
  }
  const RunLimits& limits = context.limits;
  return {
      {"tool", "cycle-monitor"},
      {"schema_version", kJsonSchemaVersion},
      {"tool_version", context.tool_version},
      {"name", or_null(context.name)},
      {"meta", meta},
      {"host", context.host},
      {"command_line", context.command_line},
      {"console", {{"kind", context.console_kind}, {"description", context.source}}},
      {"source", context.source},
      {"started_at", context.started_at.empty() ? ordered_json(nullptr) : ordered_json(context.started_at)},
      {"limits",
       {{"cycles", or_null(context.cycles_wanted)},
        {"duration_s", or_null(limits.duration)},
        {"hang_timeout_s", limits.hang_timeout},
        {"stop_timeout_s", limits.stop_timeout},
        {"max_boot_time_s", or_null(limits.max_boot_time)}}},
      {"cycles_wanted", or_null(context.cycles_wanted)},
      {"qemu", qemu},
      // Absolute: the pages made later, from elsewhere, find the failed cycles' logs.
      {"log_dir", context.log_dir.empty() ? ordered_json(nullptr)
                                          : ordered_json(std::filesystem::absolute(context.log_dir).string())},
  };
}

// Console text and paths may hold invalid UTF-8: it is carried replaced, never
// an exception.
template <typename Json>
std::string Dump(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The JSON report is a valid document after every cycle: each row is written
// over the closing tail, and the tail again after it. A run killed outright
// leaves every finished cycle and a null summary.
class JsonReport : public ReportWriter {
 public:
  bool Start(const std::string& path, const ReportContext& context) {
    std::string text = Dump(HeadJson(context));
    text.pop_back();
    text += ",\n\"cycles\": [";
    limited_ = context.limits.max_boot_time.has_value();
    if (!file_.Open(path) || !file_.Append(text)) return false;
    rows_end_ = file_.size();
    return !file_.seekable() || file_.Append(kOpenTail);
  }
  bool Add(const CycleRecord& record) override {
    std::string row = (rows_++ ? ",\n  " : "\n  ") + Dump(RecordJson(record, limited_));
    if (!file_.seekable()) return file_.Append(row);
    if (!file_.WriteAt(rows_end_, row + std::string(kOpenTail))) return false;
    rows_end_ += row.size();
    return true;
  }
  bool WriteSummaryAndClose(const Summary& summary) override {
    const std::string tail = "\n],\n\"summary\": " + Dump(SummaryJson(summary), 2) + "\n}\n";
    if (!file_.seekable()) return file_.Append(tail) && file_.Close();
    return file_.WriteAt(rows_end_, tail) && file_.Truncate(rows_end_ + tail.size()) && file_.Close();
  }
  std::string error() const override { return file_.error(); }

 private:
  static constexpr std::string_view kOpenTail = "\n],\n\"summary\": null\n}\n";
  ReportFile file_;
  std::uint64_t rows_end_ = 0;
  std::uint64_t rows_ = 0;
  bool limited_ = false;
};

// The firmware columns of a CSV row, each led by its comma.
std::string FirmwareCells(const std::optional<FirmwareBoot>& boot) {
  std::string cells = "," + (boot ? CsvField(boot->source) : "");
  for (const FirmwareFigure& row : kFirmwareFigures) {
    const std::optional<double> value = boot ? (*boot).*row.figure : std::nullopt;
    cells += ",";
    if (value) {
      char text[48];
      std::snprintf(text, sizeof text, "%.3f", *value);
      cells += text;
    }
  }
  std::string flags;
  if (boot) {
    for (const std::string& flag : boot->flags) flags += (flags.empty() ? "" : " ") + flag;
  }
  return cells + "," + CsvField(flags);
}

// One header row and one row a cycle, nothing else: what every CSV reader
// takes. The run's name and meta, when given, lead each row as columns of
// their own ("name", "meta.KEY"), so the files of many boards can be
// concatenated or loaded together and still tell their rows apart; without
// them the columns are as they always were.
class CsvReport : public ReportWriter {
 public:
  bool Start(const std::string& path, const ReportContext& context) {
    std::string head;
    if (context.name) {
      head += "name,";
      lead_ += CsvField(*context.name) + ',';
    }
    for (const auto& [key, value] : context.meta) {
      head += CsvField("meta." + key) + ',';
      lead_ += CsvField(value) + ',';
    }
    return file_.Open(path) && file_.Append(head + std::string(kCsvColumns) + std::string(kCsvFirmwareColumns) + "\n");
  }
  bool Add(const CycleRecord& record) override {
    const std::string boot = record.boot_time ? SecondsToMillisecond(*record.boot_time) : "";
    return file_.Append(lead_ + std::to_string(record.number) + ',' + std::string(OutcomeName(record.outcome)) + ',' +
                        boot + ',' + PromptsText(record) + ',' + CsvField(record.reason) + ',' +
                        SecondsToMillisecond(record.began_at) + ',' + SecondsToMillisecond(record.ended_at) +
                        FirmwareCells(record.firmware_boot) + '\n');
  }
  bool WriteSummaryAndClose(const Summary&) override { return file_.Close(); }
  std::string error() const override { return file_.error(); }

 private:
  ReportFile file_;
  std::string lead_;  // the name and meta columns of every row
};

// Valid after every cycle like the JSON report: the testsuite's opening tag
// is written padded and rewritten in place with the counts so far, and each
// test case goes over the closing tags, which follow it again. The suite and
// its cases are named after the run ("reboot-cycle board07"), so that the
// results of many boards do not merge in a CI server; its properties say
// who and what ran it.
class JunitReport : public ReportWriter {
 public:
  // Room for the counts, the time and the timestamp, beside the suite's name.
  static constexpr std::size_t kTagWidth = 200;

  bool Start(const std::string& path, const ReportContext& context) {
    context_ = context;
    suite_ = MarkupText("reboot-cycle" + (context.name ? " " + *context.name : std::string()));
    if (!file_.Open(path)) return false;
    if (!file_.seekable()) {
      error_ = "--junit wants a regular file, not " + path + ": its counts are written last, at the top";
      return false;
    }
    if (!file_.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n")) return false;
    tag_at_ = file_.size();
    if (!file_.Append(SuiteTag(0) + '\n' + Properties())) return false;
    cases_end_ = file_.size();
    return file_.Append(kClosingTags);
  }
  bool Add(const CycleRecord& record) override {
    std::string row = "  <testcase classname=\"" + suite_ + "\" name=\"cycle " + std::to_string(record.number) +
                      "\" time=\"" + SecondsToMillisecond(std::max(0.0, record.ended_at - record.began_at)) + "\">";
    std::string detail = std::string("outcome ") + std::string(OutcomeName(record.outcome)) + ", boot time " +
                         SecondsWithUnit(record.boot_time) + ", prompts " + PromptsText(record);
    if (record.firmware_boot) detail += ", firmware " + FirmwareBootText(*record.firmware_boot);
    ++tests_;
    if (IsFailure(record.outcome)) {
      ++failures_;
      row += "\n    <failure type=\"" + std::string(OutcomeName(record.outcome)) + "\" message=\"" +
             MarkupText(record.reason) + "\">" + MarkupText(detail) + "</failure>\n  ";
    } else {
      row += "<system-out>" + MarkupText(detail) + "</system-out>";
    }
    row += "</testcase>\n";
    return WriteCase(row);
  }
  bool WriteSummaryAndClose(const Summary& summary) override {
    if (summary.stop_requested) {
      std::string row = "  <testcase classname=\"" + suite_ + "\" name=\"stop\">";
      ++tests_;
      if (!summary.stop_confirmed) {
        ++failures_;
        row += "<failure type=\"stop\" message=\"the stop by ESC was not confirmed\"/>";
      }
      row += "</testcase>\n";
      if (!WriteCase(row)) return false;
    }
    for (const std::string& disagreement : summary.disagreements) {
      ++tests_;
      ++failures_;
      if (!WriteCase("  <testcase classname=\"" + suite_ +
                     "\" name=\"records agree\"><failure type=\"disagreement\" "
                     "message=\"" +
                     MarkupText(disagreement) + "\"/></testcase>\n")) {
        return false;
      }
    }
    return file_.WriteAt(tag_at_, SuiteTag(summary.elapsed)) && file_.Close();
  }
  std::string error() const override { return error_.empty() ? file_.error() : error_; }

 private:
  static constexpr std::string_view kClosingTags = "</testsuite>\n</testsuites>\n";

  bool WriteCase(const std::string& row) {
    if (!file_.WriteAt(cases_end_, row + std::string(kClosingTags))) return false;
    cases_end_ += row.size();
    // The counts so far, for a file read while the run goes on or after it died.
    return file_.WriteAt(tag_at_, SuiteTag(0));
  }

  std::string Properties() const {
    std::string text = "  <properties>\n";
    const auto add = [&](const std::string& name, const std::string& value) {
      text += "    <property name=\"" + MarkupText(name) + "\" value=\"" + MarkupText(value) + "\"/>\n";
    };
    if (context_.name) add("name", *context_.name);
    add("tool_version", context_.tool_version);
    add("host", context_.host);
    add("console", context_.source);
    if (context_.qemu) add("qemu.image_sha256", context_.qemu->image_sha256);
    for (const auto& [key, value] : context_.meta) add("meta." + key, value);
    return text + "  </properties>\n";
  }

  std::string SuiteTag(double elapsed) const {
    char text[kTagWidth + 1];
    // No timestamp when the start is unknown (a replayed log without it).
    const std::string timestamp =
        context_.started_at.empty() ? "" : " timestamp=\"" + MarkupText(context_.started_at.substr(0, 32)) + "\"";
    std::snprintf(text, sizeof text, "\" tests=\"%llu\" failures=\"%llu\" errors=\"0\" time=\"%s\"%s",
                  static_cast<unsigned long long>(tests_), static_cast<unsigned long long>(failures_),
                  SecondsToMillisecond(elapsed).c_str(), timestamp.c_str());
    std::string tag = "<testsuite name=\"" + suite_ + text;
    tag.resize(kTagWidth + suite_.size() - 1, ' ');
    return tag + ">";
  }

  ReportFile file_;
  std::uint64_t tag_at_ = 0;
  std::uint64_t cases_end_ = 0;
  std::uint64_t tests_ = 0;
  std::uint64_t failures_ = 0;
  ReportContext context_;
  std::string suite_;  // the suite's name, escaped
  std::string error_;
};

}  // namespace

std::unique_ptr<ReportWriter> OpenJsonReport(const std::string& path, const ReportContext& context,
                                             std::string& error) {
  return OpenReport<JsonReport>(path, context, error);
}

std::unique_ptr<ReportWriter> OpenCsvReport(const std::string& path, const ReportContext& context, std::string& error) {
  return OpenReport<CsvReport>(path, context, error);
}

std::unique_ptr<ReportWriter> OpenJunitReport(const std::string& path, const ReportContext& context,
                                              std::string& error) {
  return OpenReport<JunitReport>(path, context, error);
}

}  // namespace cycle_monitor
