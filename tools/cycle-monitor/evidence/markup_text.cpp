/*
 * Escapes text for two places, markup and a terminal. Both functions pass their input through
 * ValidUtf8 first and then walk the result byte by byte, copying whatever needs no replacement, so
 * the bytes of an ordinary multi-byte character go through one at a time. No state is kept between
 * calls.
 */
#include "tools/cycle-monitor/evidence/markup_text.h"

#include <cstdio>

#include "tools/cycle-monitor/evidence/cycle_text.h"
#include "tools/cycle-monitor/evidence/valid_utf8.h"

namespace cycle_monitor {
namespace {

// Encodes in the three-byte form only, so `code` must lie from U+0800 to U+FFFF: 0x241B becomes E2
// 90 9B.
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
          // The pictures follow the order of the codes, ESC 0x1B giving 0x241B, but DEL's stands
          // apart at 0x2421.
          AppendUtf8(out, byte == 0x7F ? 0x2421 : 0x2400 + byte);
        } else if (byte == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
                   (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
          AppendUtf8(out, 0xFFFD);  // U+FFFE and U+FFFF are not characters
          // With the loop's own step this passes all three bytes.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string TerminalText(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    char shown[8];
    if (byte == '\t') {
      out += ' ';
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(shown, sizeof shown, "\\x%02x", byte);
      out += shown;
    } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls, in UTF-8 two bytes from C2 80 to C2 9F.
      std::snprintf(shown, sizeof shown, "\\u%04x", static_cast<unsigned char>(valid[++i]));
      out += shown;
    } else {
      out += valid[i];
    }
  }
  return out;
}

}  // namespace cycle_monitor
