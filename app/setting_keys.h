// The settings the application knows, as the host tools and the application
// both need them: each key's name and the values it takes. The application's
// parser (settings.cpp) is held to this list at compile time; the host's
// `cycle-monitor journal new --set` checks against it, so a settings file the
// host writes is one the application reads without complaint.
// Built-in types only: the firmware image and the host tools include it alike.
#pragma once

namespace setting_keys {

enum class ValueKind { kOnOff, kCount, kResetType };

struct Key {
  const char* name;
  ValueKind kind;
};

// In the order the application reports them.
inline constexpr Key kKeys[] = {
    {"journal", ValueKind::kOnOff}, {"cycles", ValueKind::kCount},  {"reset", ValueKind::kResetType},
    {"timing", ValueKind::kOnOff},  {"devices", ValueKind::kOnOff},
};
inline constexpr unsigned kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// cycles=N: from 1 to this, in at most 10 decimal digits.
inline constexpr unsigned long long kMostCycles = 1000000000;
inline constexpr unsigned kMostCycleDigits = 10;

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace setting_keys
