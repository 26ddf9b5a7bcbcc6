/*
 * Parses settings from two sources, the settings file's lines and the load options' words, into
 * one Settings. Both are cut into key=value pieces that go through ApplySetting, which looks the
 * key up in kKeys and parses the value by its kind. A later good value replaces an earlier one, so
 * the order of the calls decides which source wins. A bad piece is reported with its origin and
 * leaves the settings as they were.
 */
#include "app/settings.h"

#include "app/journal_layout.h"
#include "app/report_line.h"

namespace {

// The values index kAccepted and kWords, so the order here and the order of their rows must stay
// the same.
enum class ValueKind : UINT8 { OnOff, Count, ResetType };

struct SettingKey {
  // Seven characters and the terminator: "journal" and "devices" fill it exactly, so a longer key
  // needs a larger array.
  CHAR8 name[8];
  ValueKind kind;
};

// Every key the application knows. A new one is a row here, a member of
// Settings and its case in ApplySetting.
constexpr SettingKey kKeys[] = {
    {"journal", ValueKind::OnOff}, {"cycles", ValueKind::Count},  {"reset", ValueKind::ResetType},
    {"timing", ValueKind::OnOff},  {"devices", ValueKind::OnOff},
};

// What each kind accepts, for the line that reports a bad value, and the two
// words of the kinds that take one.
constexpr const CHAR8* kAccepted[] = {"on or off", "a count from 1 to 1000000000", "cold or warm"};
constexpr CHAR8 kWords[][2][5] = {{"off", "on"}, {"", ""}, {"cold", "warm"}};

// kAccepted spells this limit out in its text, so the two change together.
constexpr UINT64 kMostCycles = 1000000000;

// `text` is a slice without a terminator, so the word must end exactly where the slice does:
// neither "o" nor "only" equals "on".
bool Equals(const CHAR8* text, UINTN length, const CHAR8* word) {
  UINTN i = 0;
  for (; i < length; ++i) {
    if (word[i] == '\0' || word[i] != text[i]) return false;
  }
  return word[i] == '\0';
}

bool ParseCount(const CHAR8* text, UINTN length, UINT64& count) {
  // Ten digits reach at most 9999999999, so the sum below cannot overflow 64 bits. Leading zeros
  // count as digits: "0000000005" is 5, one more zero is refused.
  if (length == 0 || length > 10) return false;
  UINT64 value = 0;
  for (UINTN i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<UINT64>(text[i] - '0');
  }
  if (value == 0 || value > kMostCycles) return false;
  // Written only on success, so a refused cycles=0 leaves an earlier cycles=5 in force.
  count = value;
  return true;
}

// A setting's text as the console shows it: at most 40 characters, then "...".
struct ShownText {
  CHAR8 text[44];
};

ShownText Shown(const CHAR8* text, UINTN length) {
  // Zeroed whole, which supplies the terminator: 40 characters, three dots and one zero fill the
  // 44 bytes.
  ShownText shown = {};
  const UINTN kept = length > 40 ? 40 : length;
  for (UINTN i = 0; i < kept; ++i) shown.text[i] = text[i];
  if (kept < length) shown.text[kept] = shown.text[kept + 1] = shown.text[kept + 2] = '.';
  return shown;
}

void ReportBadSetting(const CHAR8* text, UINTN length, SettingOrigin origin, const CHAR8* why, const CHAR8* detail) {
  const ShownText shown = Shown(text, length);
  if (origin.line == 0) {
    ReportLine("%a '%a' in the load options (%a); ignored", why, shown.text, detail);
  } else {
    ReportLine("%a '%a' in %a line %d (%a); ignored", why, shown.text, journal_layout::kSettingsFileName, origin.line,
               detail);
  }
}

// The carriage return counts as blank so that a file with CRLF line ends parses like one with
// plain line feeds.
bool IsBlank(CHAR8 c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

void ApplySetting(Settings& settings, const CHAR8* text, UINTN length, SettingOrigin origin) {
  UINTN equals = 0;
  while (equals < length && text[equals] != '=') ++equals;
  // The first '=' splits the text, so a further one belongs to the value.
  if (equals == length) {
    ReportBadSetting(text, length, origin, "no key=value", "settings are key=value");
    return;
  }
  const CHAR8* value = text + equals + 1;
  const UINTN valueLength = length - equals - 1;
  // Runs parallel to kKeys: entry k is the flag that row k sets. Null marks a row without a flag,
  // and below a null entry of a word kind means settings.reset, so a new on/off row needs its
  // pointer here.
  bool* const flags[] = {&settings.journal, nullptr, nullptr, &settings.timing, &settings.devices};
  for (UINTN k = 0; k < sizeof kKeys / sizeof kKeys[0]; ++k) {
    if (!Equals(text, equals, kKeys[k].name)) continue;
    const UINT8 kind = static_cast<UINT8>(kKeys[k].kind);
    bool good;
    if (kKeys[k].kind == ValueKind::Count) {
      good = ParseCount(value, valueLength, settings.cycles);
    } else {
      // The second word is on, or warm.
      const bool second = Equals(value, valueLength, kWords[kind][1]);
      good = second || Equals(value, valueLength, kWords[kind][0]);
      if (good && flags[k] != nullptr) *flags[k] = second;
      if (good && flags[k] == nullptr) settings.reset = second ? EfiResetWarm : EfiResetCold;
    }
    if (!good) ReportBadSetting(text, length, origin, "bad value", kAccepted[kind]);
    return;
  }
  ReportBadSetting(text, length, origin, "unknown setting", "keys: journal cycles reset timing devices");
}

void ApplySettingsFile(Settings& settings, const CHAR8* text, UINTN length) {
  UINTN line = 1;
  for (UINTN at = 0; at < length; ++line) {
    UINTN end = at;
    while (end < length && text[end] != '\n') ++end;
    UINTN first = at, last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    // '#' starts a comment only as the line's first non-blank character; "timing=on # x" has the
    // value "on # x" and is reported as bad.
    if (first < last && text[first] != '#') ApplySetting(settings, text + first, last - first, {line});
    at = end + 1;
  }
}

bool ApplyLoadOptions(Settings& settings, const CHAR16* options, UINTN bytes) {
  if (options == nullptr) return false;
  // Words longer than this are no setting of ours; they are cut, and reported.
  constexpr UINTN kLongestWord = 64;
  // The size is in bytes; an odd last byte is dropped by the division.
  const UINTN units = bytes / sizeof(CHAR16);
  UINTN length = 0;
  bool hasEquals = false;
  for (; length < units && options[length] != 0; ++length) {
    const CHAR16 unit = options[length];
    // The whole text is checked before any word is applied, so options holding binary data change
    // nothing, not even through a readable beginning.
    if (unit < 0x20 || unit > 0x7E) return false;
    if (unit == u'=') hasEquals = true;
  }
  if (!hasEquals) return false;

  bool first = true;
  for (UINTN at = 0; at < length;) {
    while (at < length && options[at] == u' ') ++at;
    UINTN end = at;
    while (end < length && options[end] != u' ') ++end;
    if (end > at) {
      CHAR8 word[kLongestWord];
      UINTN wordLength = 0;
      bool hasKey = false;
      for (UINTN i = at; i < end && wordLength < kLongestWord; ++i) {
        word[wordLength++] = static_cast<CHAR8>(options[i]);
        if (options[i] == u'=') hasKey = true;
      }
      // The first word is the image's own name when the shell or a boot
      // entry passes it.
      if (hasKey || !first) ApplySetting(settings, word, wordLength, {0});
      first = false;
    }
    at = end;
  }
  // True means the text was taken as settings, even if each word in it was reported and ignored.
  return true;
}
