#include "tools/cycle-monitor/consoles/replay_input.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "tools/cycle-monitor/evidence/console_log.h"
#include "tools/cycle-monitor/evidence/report.h"

namespace cycle_monitor {

namespace {

// Reads JSON without keeping any of it, noting where it broke off.
struct JsonShape {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    broke_at = position;
    return false;
  }
  std::size_t broke_at = 0;  // 0: it did not
};

// A JSON document, or the beginning of one cut where the sample ends.
bool IsJson(std::string_view text) {
  JsonShape shape;
  nlohmann::json::sax_parse(text, &shape);
  return shape.broke_at == 0 || shape.broke_at > text.size();
}

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  }
  return true;
}

}  // namespace

std::string NotAConsoleLog(std::string_view first_bytes) {
  double time = 0;
  char kind = 0;
  if (ParseLinePrefix(first_bytes, time, kind) > 0) return {};  // a timed log's first line
  // Console text has no NUL and few other control bytes: the terminal's
  // own (BS, TAB, LF, VT, FF, CR, ESC, BEL) aside, a burst of noise at a
  // power cycle, not one byte in twenty.
  std::size_t control = 0;
  for (const char c : first_bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && (byte < 0x07 || (byte > 0x0D && byte != 0x1B))) || byte == 0x7F) ++control;
  }
  if (control * 20 > first_bytes.size()) return "binary data";
  std::string_view text = first_bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  if ((text.substr(0, 1) == "{" || text.substr(0, 1) == "[") && IsJson(text)) return "a JSON document";
  if (StartsWithNoCase(text, "<?xml") || StartsWithNoCase(text, "<!doctype") || StartsWithNoCase(text, "<html")) {
    return "an XML or HTML document";
  }
  if (first_bytes.substr(0, kCsvColumns.size()) == kCsvColumns) return "a CSV report of cycle-monitor";
  return {};
}

}  // namespace cycle_monitor
