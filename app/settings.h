// The application's settings: all off unless a boot entry's load options or
// the settings file beside the application turn them on. Without either the
// application behaves as it always has.
#pragma once
#include "firmware/uefi.h"

struct Settings {
  bool journal = false;                 // journal=on|off: keep the journal beside the application
  UINT64 cycles = 0;                    // cycles=N: stop once N resets are journaled; 0: never
  EFI_RESET_TYPE reset = EfiResetCold;  // reset=cold|warm
  // The firmware's boot timing and the device inventory, each one line
  // before the countdown (app/firmware_view.h); the journal keeps both anyway.
  bool timing = false;   // timing=on|off
  bool devices = false;  // devices=on|off
};

// Where a setting came from, for the line that reports a bad one: the load
// options (line 0) or the settings file's line `line`.
struct SettingOrigin {
  UINTN line;
};

// Applies one "key=value" of `length` 8-bit characters. An unknown key or a
// bad value is one console line, and that setting keeps its value.
void ApplySetting(Settings& settings, const CHAR8* text, UINTN length, SettingOrigin origin);

// The settings file: one key=value a line; spaces around it, blank lines and
// lines starting with '#' are skipped.
void ApplySettingsFile(Settings& settings, const CHAR8* text, UINTN length);

// Load options as a boot entry or the shell passes them: 16-bit words split by
// spaces, the first of which may be the image's own name. Options that are not
// printable text or hold no '=' are none at all (firmware passes binary data
// of its own there): returns false and applies nothing.
bool ApplyLoadOptions(Settings& settings, const CHAR16* options, UINTN bytes);
