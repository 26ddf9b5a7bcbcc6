#include "tools/cycle-monitor/consoles/lava_log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include <simdjson.h>
#include <yaml-cpp/yaml.h>

#include "tools/cycle-monitor/evidence/time_text.h"

namespace cycle_monitor {
namespace {

// LAVA's actions after which the machine is running from power-on: QEMU
// started, or a board's power switched on or cycled (pdudaemon and the like).
constexpr std::array<std::string_view, 3> kPowerOnActions = {"execute-qemu", "power-on", "pdu-reboot"};

// The results of LAVA's own steps (validate, deploy, boot, the job) are of
// this definition; a test's are of its own name.
constexpr std::string_view kLavaDefinition = "lava";

// The dispatcher's words when it removes the job's own folder, whose name is the job's number.
constexpr std::string_view kJobFolderRemoved = "Root tmp directory removed at ";

// What lavacli itself adds to a log it prints.
constexpr std::string_view kLavacliNote = "[lavacli] ";

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "2026-12-15T16:39:47.745194" (what the dispatcher writes: UTC, no zone),
// also with a "Z" or "+HH:MM" zone: seconds since the epoch.
std::optional<double> EpochSeconds(std::string_view text) {
  std::tm parts{};
  int year = 0, month = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, parts.tm_mday) || (text[10] != 'T' && text[10] != ' ') ||
      !Digits(text, 11, 2, parts.tm_hour) || text[13] != ':' || !Digits(text, 14, 2, parts.tm_min) || text[16] != ':' ||
      !Digits(text, 17, 2, parts.tm_sec)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
      parts.tm_sec > 60) {
    return std::nullopt;
  }
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  std::size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    const std::size_t first = ++at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      fraction += (text[at] - '0') * scale;
    if (at == first) return std::nullopt;
  }
  int offset = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int hours = 0, minutes = 0;
    if (!Digits(text, at + 1, 2, hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !Digits(text, at + 4, 2, minutes)) {
      return std::nullopt;
    }
    offset = (text[at] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    at += 6;
  }
  if (at != text.size()) return std::nullopt;
  return static_cast<double>(timegm(&parts)) + fraction - offset;
}

// The dispatcher puts a backslash before every double quote of a console
// line (and drops carriage returns and ESC bytes); the quotes are given back.
std::string ConsoleText(const std::string& msg) {
  std::string text;
  text.reserve(msg.size() + 1);
  for (std::size_t i = 0; i < msg.size(); ++i) {
    if (msg[i] == '\\' && i + 1 < msg.size() && msg[i + 1] == '"') continue;
    text += msg[i];
  }
  text += '\n';
  return text;
}

// "end: 2.1.1 execute-qemu (duration 00:00:00) [common]": the action's name
// when it is one that switches the machine on.
bool EndsAPowerOn(const std::string& msg) {
  constexpr std::string_view kEnd = "end: ";
  if (!msg.starts_with(kEnd)) return false;
  const std::size_t level_end = msg.find(' ', kEnd.size());
  if (level_end == std::string::npos) return false;
  const std::size_t name_end = msg.find(' ', level_end + 1);
  const std::string_view name = std::string_view(msg).substr(level_end + 1, name_end - level_end - 1);
  return std::find(kPowerOnActions.begin(), kPowerOnActions.end(), name) != kPowerOnActions.end();
}

std::optional<std::string> ScalarAt(const YAML::Node& map, const char* key) {
  const YAML::Node value = map[key];
  if (!value || !value.IsScalar()) return std::nullopt;
  return value.Scalar();
}

std::string Shortened(std::string_view text) {
  return std::string(text.substr(0, 40)) + (text.size() > 40 ? "..." : "");
}

// The fields of a result's mapping (msg) that the run reads.
constexpr std::array<std::string_view, 5> kResultFields = {"definition", "case", "result", "error_type", "error_msg"};

// One record of the log as LAVA wrote it: when, at which level, and what.
struct LavaRecord {
  double epoch = 0;
  std::string dt;
  std::string lvl;
  std::string text;         // msg when it is a scalar
  bool msg_is_map = false;  // msg is a mapping (a result): its fields below
  std::array<std::optional<std::string>, kResultFields.size()> fields;

  const std::optional<std::string>& Field(std::string_view name) const {
    return fields[std::find(kResultFields.begin(), kResultFields.end(), name) - kResultFields.begin()];
  }
};

// A record as JSON, which is how the dispatcher writes nearly every one:
// read with simdjson, some hundred times as fast as YAML's loader. It takes
// only what reads alike as YAML, the values that matter being texts; anything
// else (a tag, a number where a text is read, a \u escape, a key given twice,
// text that is not UTF-8) is left to the YAML loader. `text` must be followed
// by simdjson::SIMDJSON_PADDING readable bytes.
class JsonRecord {
 public:
  bool Read(std::string_view text, LavaRecord& record) {
    if (text.find("\\u") != std::string_view::npos) return false;
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (parser_.parse(text.data(), text.size(), false).get(root) || root.get_object().get(object)) return false;
    bool dt = false, lvl = false, msg = false;
    for (const simdjson::dom::key_value_pair field : object) {
      if (field.key == "dt") {
        if (!Take(dt, field.value, record.dt)) return false;
      } else if (field.key == "lvl") {
        if (!Take(lvl, field.value, record.lvl)) return false;
      } else if (field.key == "msg") {
        if (field.value.is_object()) {
          if (msg) return false;
          msg = record.msg_is_map = true;
          if (!ResultFields(field.value.get_object().value_unsafe(), record)) return false;
        } else if (!Take(msg, field.value, record.text)) {
          return false;
        }
      }
    }
    return dt && lvl && msg;
  }

 private:
  static bool Take(bool& seen, simdjson::dom::element value, std::string& into) {
    std::string_view text;
    if (seen || value.get_string().get(text)) return false;
    seen = true;
    into.assign(text);
    return true;
  }
  static bool ResultFields(simdjson::dom::object msg, LavaRecord& record) {
    for (const simdjson::dom::key_value_pair field : msg) {
      const auto name = std::find(kResultFields.begin(), kResultFields.end(), field.key);
      if (name == kResultFields.end()) continue;
      std::optional<std::string>& into = record.fields[name - kResultFields.begin()];
      std::string_view text;
      if (into || field.value.get_string().get(text)) return false;
      into.emplace(text);
    }
    return true;
  }

  simdjson::dom::parser parser_;
};

// The same record read as YAML, as lava-server keeps it.
bool YamlRecord(std::string_view text, const std::string& where, LavaRecord& record, std::string& error) {
  YAML::Node node;
  try {
    node = YAML::Load(std::string(text));
  } catch (const YAML::Exception& yaml) {
    error = where + "not YAML (" + yaml.msg + " at column " + std::to_string(yaml.mark.column + 1) + ")";
    return false;
  }
  const std::optional<std::string> dt = node.IsMap() ? ScalarAt(node, "dt") : std::nullopt;
  const std::optional<std::string> lvl = node.IsMap() ? ScalarAt(node, "lvl") : std::nullopt;
  if (!dt || !lvl || !node["msg"]) {
    error = where + "not a record of a LAVA job log ({dt, lvl, msg})";
    return false;
  }
  record.dt = *dt;
  record.lvl = *lvl;
  const YAML::Node msg = node["msg"];
  record.text = msg.IsScalar() ? msg.Scalar() : std::string();
  record.msg_is_map = msg.IsMap();
  if (record.msg_is_map) {
    for (std::size_t i = 0; i < kResultFields.size(); ++i) {
      record.fields[i] = ScalarAt(msg, std::string(kResultFields[i]).c_str());
    }
  }
  return true;
}

// Reads one line's record; false with `error` when it is not one. A blank
// line gives a record with an empty lvl, to be skipped.
bool ParseRecord(std::string_view text, std::size_t number, JsonRecord& json, LavaRecord& record, std::string& error) {
  if (text.starts_with("- ")) text.remove_prefix(2);
  record = LavaRecord{};
  if (text.find_first_not_of(" \t") == std::string_view::npos) return true;
  // Made only for a record that needs it: most are read as JSON at once.
  const auto where = [number] { return "line " + std::to_string(number) + ": "; };
  if (!json.Read(text, record)) {
    record = LavaRecord{};
    if (!YamlRecord(text, where(), record, error)) return false;
  }
  const std::optional<double> epoch = EpochSeconds(record.dt);
  if (!epoch) {
    error = where() + "dt is not a date and time: '" + Shortened(record.dt) + "'";
    return false;
  }
  record.epoch = *epoch;
  return true;
}

// What a record is to the run: a console line, ESC typed, a power-on, the
// stop's step passing, or only a tick of the clock. The job's own result is
// kept in `log`; `esc_pending` is an ESC whose step has not yet given its
// result.
LavaLogEvent::Kind EventKind(const LavaRecord& record, LavaLog& log, bool& esc_pending) {
  const std::string& lvl = record.lvl;
  if (lvl == "target") return LavaLogEvent::Kind::kConsole;
  if (lvl == "input" && record.text.find('\x1b') != std::string::npos) {
    log.esc_typed = esc_pending = true;
    return LavaLogEvent::Kind::kEsc;
  }
  if ((lvl == "info" || lvl == "debug") && EndsAPowerOn(record.text)) return LavaLogEvent::Kind::kPowerOn;
  if ((lvl == "info" || lvl == "debug") && record.text.starts_with(kJobFolderRemoved)) {
    std::string_view folder = std::string_view(record.text).substr(kJobFolderRemoved.size());
    while (folder.ends_with('/')) folder.remove_suffix(1);
    const std::string_view name = folder.substr(folder.rfind('/') + 1);
    if (!name.empty() && name.size() <= 20 && name.find_first_not_of("0123456789") == std::string_view::npos) {
      log.job_id = std::string(name);
    }
  }
  if (lvl == "results" && record.msg_is_map && record.Field("definition") == kLavaDefinition &&
      record.Field("case") == "job") {
    log.job_result = record.Field("result").value_or("");
    const std::string type = record.Field("error_type").value_or("");
    const std::string message = record.Field("error_msg").value_or("");
    log.job_error = type + (!type.empty() && !message.empty() ? ": " : "") + message;
  } else if (lvl == "results" && esc_pending && record.msg_is_map && record.Field("definition") != kLavaDefinition) {
    // The first result of a test after ESC is that of the step that typed it.
    esc_pending = false;
    if (record.Field("result") == "pass") return LavaLogEvent::Kind::kStopSeen;
  }
  return LavaLogEvent::Kind::kClock;
}

// The log's lines, read a block at a time: at most one record and a block
// are held, whatever the log's size. The buffer's last bytes are never read
// into, so that every line is followed by the padding simdjson reads ahead.
class RecordLines {
 public:
  enum class Got { kLine, kEnd, kTooLong };
  explicit RecordLines(std::istream& in) : in_(in), data_(kMaxLavaRecord + kBlock + 2 + simdjson::SIMDJSON_PADDING) {}

  // The next line, without its newline; valid until the next call.
  Got Next(std::string_view& line) {
    for (;;) {
      const char* first = data_.data() + begin_;
      const void* newline = std::memchr(first, '\n', end_ - begin_);
      // The cap is the record's: a line may end in CR LF besides.
      if (newline != nullptr || eof_ || end_ - begin_ > kMaxLavaRecord + 1) {
        const std::size_t length = newline != nullptr ? static_cast<const char*>(newline) - first : end_ - begin_;
        if (length > kMaxLavaRecord + (length > 0 && first[length - 1] == '\r' ? 1 : 0)) return Got::kTooLong;
        if (newline == nullptr && length == 0) return Got::kEnd;
        line = std::string_view(first, length);
        begin_ += length + (newline != nullptr ? 1 : 0);
        return Got::kLine;
      }
      std::memmove(data_.data(), first, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      const std::size_t room = data_.size() - simdjson::SIMDJSON_PADDING - end_;
      in_.read(data_.data() + end_, static_cast<std::streamsize>(std::min(kBlock, room)));
      end_ += static_cast<std::size_t>(in_.gcount());
      eof_ = in_.gcount() == 0;
    }
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::istream& in_;
  std::vector<char> data_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
};

// The events in the order the run saw them. The dispatcher logs a console
// line when its end arrives but acts on the text before: the prompt it typed
// ESC at may be logged just after the ESC. So an ESC waits for the next
// record, and follows it if that is the console line (taken at that line's
// time).
class EventOrder {
 public:
  explicit EventOrder(const std::function<void(LavaLogEvent&&)>& sink) : sink_(sink) {}

  void Add(LavaLogEvent event) {
    if (event.kind == LavaLogEvent::Kind::kEsc) {
      Release();
      esc_held_ = std::move(event);
      last_time_ = esc_held_->time;
      return;
    }
    const bool console = event.kind == LavaLogEvent::Kind::kConsole;
    if (!console) Release();
    // A tick adds nothing once the clock has been there.
    if (event.kind == LavaLogEvent::Kind::kClock && passed_on_ && passed_time_ >= event.time) return;
    last_time_ = event.time;
    PassOn(std::move(event));
    if (console && esc_held_) {
      esc_held_->time = last_time_;
      Release();
    }
  }
  void Release() {
    if (!esc_held_) return;
    PassOn(std::move(*esc_held_));
    esc_held_.reset();
  }
  // Time never runs back in the events, whatever the log's stamps do.
  double last_time() const { return last_time_; }

 private:
  void PassOn(LavaLogEvent&& event) {
    passed_on_ = true;
    passed_time_ = event.time;
    sink_(std::move(event));
  }
  const std::function<void(LavaLogEvent&&)>& sink_;
  std::optional<LavaLogEvent> esc_held_;
  double last_time_ = 0;
  bool passed_on_ = false;
  double passed_time_ = 0;  // of the last event passed on
};

}  // namespace

bool ReadLavaLog(std::istream& in, LavaLog& log, std::string& error,
                 const std::function<void(LavaLogEvent&& event)>& event) {
  log = LavaLog{};
  std::optional<double> first_epoch;
  bool esc_pending = false;
  EventOrder order(event);
  RecordLines lines(in);
  JsonRecord json;
  std::string_view line;
  LavaRecord record;
  for (std::size_t number = 1;; ++number) {
    const RecordLines::Got got = lines.Next(line);
    if (got == RecordLines::Got::kEnd) break;
    if (got == RecordLines::Got::kTooLong) {
      error = "line " + std::to_string(number) + ": a record longer than " + std::to_string(kMaxLavaRecord >> 20) +
              " MiB, which no LAVA job writes";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!ParseRecord(line, number, json, record, error)) return false;
    if (record.lvl.empty()) continue;
    // `lavacli jobs logs` adds a failed job's comment, dated when it fetched
    // the log: no part of the job, and a clock hours late would confirm any stop.
    if (record.text.starts_with(kLavacliNote)) continue;
    if (!first_epoch) {
      first_epoch = record.epoch;
      log.started_at = UtcTimestamp(static_cast<std::time_t>(std::floor(record.epoch)));
    }
    const double time = std::max(order.last_time(), std::round((record.epoch - *first_epoch) * 1000) / 1000);
    const LavaLogEvent::Kind kind = EventKind(record, log, esc_pending);
    order.Add({kind, time, kind == LavaLogEvent::Kind::kConsole ? ConsoleText(record.text) : std::string()});
  }
  order.Release();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  if (!first_epoch) {
    error = "no records: not a LAVA job log";
    return false;
  }
  return true;
}

bool ReadLavaLog(std::istream& in, LavaLog& log, std::string& error) {
  std::vector<LavaLogEvent> events;
  const bool read = ReadLavaLog(in, log, error, [&](LavaLogEvent&& event) { events.push_back(std::move(event)); });
  log.events = std::move(events);
  return read;
}

std::string JobFailure(const LavaLog& log) {
  if (!log.job_result) return "the LAVA job did not finish: its log has no result of the job";
  if (*log.job_result == "pass") return {};
  return "the LAVA job did not pass: its result is '" + Shortened(*log.job_result) + "'" +
         (log.job_error.empty() ? "" : " (" + Shortened(log.job_error) + ")");
}

}  // namespace cycle_monitor
