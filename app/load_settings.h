// Gathers the settings: the settings file beside the application first, then
// the load options, which win.
#pragma once
#include "app/boot_volume.h"
#include "app/settings.h"

// Settings file bytes read at most; a longer file is reported and ignored.
#define SETTINGS_FILE_BYTES 1024

Settings LoadSettings(const BootVolume& volume);
