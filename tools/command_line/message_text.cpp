/*
 * Rewrites text byte by byte so that it prints as one harmless line. Printable ASCII is copied
 * first, then the named escapes are tried, and what is left goes through Utf8Length, whose answer
 * decides between copying a whole character and escaping.
 */
#include "tools/command_line/message_text.h"

#include <cstdio>

namespace command_line {
namespace {

// The length of the well-formed UTF-8 sequence starting at `at` (2 to 4),
// or 0: overlong forms, surrogates and code points past U+10FFFF are not.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  // The narrowed ranges do the refusing: E0 80 80 would be an overlong zero, so after E0 the
  // second byte starts at A0.
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off by the end of the text is refused before its
  // missing bytes are read.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string MessageText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char shown[8];
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    switch (byte) {
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default: break;
    }
    const std::size_t length = byte < 0x80 ? 0 : Utf8Length(text, i);
    if (length == 0) {
      std::snprintf(shown, sizeof shown, "\\x%02x", byte);
      out += shown;
      // One byte at a time: C3 followed by "A" gives \xc3 and then a plain A.
      ++i;
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F: C1 controls (0x9B is a terminal's CSI).
      std::snprintf(shown, sizeof shown, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += shown;
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void WriteMessage(std::ostream& out, std::string_view program, std::string_view message) {
  out << program << ": " << MessageText(message) << "\n";
}

}  // namespace command_line
