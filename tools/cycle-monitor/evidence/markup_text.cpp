#include "tools/cycle-monitor/evidence/markup_text.h"

#include "tools/cycle-monitor/evidence/cycle_text.h"

namespace cycle_monitor {
namespace {

void AppendUtf8(std::string& out, unsigned code) {
  out += static_cast<char>(0xE0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
}

}  // namespace

std::string MarkupText(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 8);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r': break;
      case '\n':
      case '\t': out += c; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          AppendUtf8(out, byte == 0x7F ? 0x2421 : 0x2400 + byte);
        } else if (byte == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
                   (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
          AppendUtf8(out, 0xFFFD);  // U+FFFE and U+FFFF are not characters
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace cycle_monitor
