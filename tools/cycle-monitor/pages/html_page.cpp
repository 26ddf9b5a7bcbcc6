/*
 * Holds the parts that the monitor's HTML pages have in common. A page is streamed as
 * WritePageHead, then the caller's own sections, then WritePageEnd, which closes the document;
 * WritePageFile stores the finished text. Plain text goes into markup through MarkupText, data
 * goes into the script element through ScriptJson, and a file's path goes into a link through
 * LinkFrom.
 */
#include "tools/cycle-monitor/pages/html_page.h"

#include <cstdio>
#include <filesystem>

#include "tools/cycle-monitor/evidence/markup_text.h"
#include "tools/cycle-monitor/evidence/report_file.h"
#include "tools/cycle-monitor/pages/page_assets.h"

namespace cycle_monitor {

std::string ScriptJson(const nlohmann::json& value) {
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw and lose the page over one garbled string.
  const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // These occur only inside strings, where \u escapes mean the same.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 is the bytes E2 80 A8 and U+2029 ends in A9; skipping two here, with the loop's own
      // step, passes all three.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";  // line breaks to older scripts
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void WritePageHead(std::ostream& out, std::string_view title) {
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << MarkupText(title) << "</title>\n<style>\n"
      << ReportPageStyle() << "</style></head>\n<body>\n";
}

void WritePageEnd(std::ostream& out, const std::function<void(std::ostream&)>& data, std::string_view script) {
  out << "<footer>Written by cycle-monitor. Plotted with Chart.js, inlined: the page fetches nothing. "
         "<span id=\"draw-time\"></span></footer>\n"
      << "<noscript><p>The plots and the paged tables need JavaScript; the rest of the page does not.</p></noscript>\n"
      << "<script id=\"page-data\" type=\"application/json\">";
  data(out);
  out << "</script>\n<script>\n"
      << ChartJsSource() << "\n</script>\n<script>\n"
      << CommonPageScript() << "\n"
      << script << "\n</script>\n</body></html>\n";
}

void WriteFact(std::ostream& out, std::string_view name, const std::string& value) {
  out << "<tr><th>" << MarkupText(name) << "</th><td>" << MarkupText(value) << "</td></tr>\n";
}

std::string LinkFrom(const std::string& page, const std::string& target) {
  namespace fs = std::filesystem;
  const fs::path from = fs::weakly_canonical(fs::absolute(page)).parent_path();
  const fs::path to = fs::weakly_canonical(fs::absolute(target));
  // From /r/pages/a.html to /r/logs/a.csv this gives ../logs/a.csv. It is empty when no relative
  // path exists, as between two drives, and the link then falls back to an absolute one.
  const fs::path relative = to.lexically_relative(from);
  const std::string path = relative.empty() ? to.generic_string() : relative.generic_string();
  std::string link = relative.empty() ? "file://" : "";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // What RFC 3986 leaves unreserved, and the path's slashes.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~/").find(c) != std::string_view::npos) {
      link += c;
    } else {
      char escaped[4];
      // The unsigned byte matters: a signed 0xC3 would widen to FFFFFFC3 instead of printing %C3.
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      link += escaped;
    }
  }
  return link;
}

bool WritePageFile(const std::string& path, const std::string& page, std::string& error) {
  ReportFile file;
  // Close counts too: a page that fails to close is reported as not written.
  if (file.Open(path) && file.Append(page) && file.Close()) return true;
  error = file.error();
  return false;
}

}  // namespace cycle_monitor
