#include "app/load_settings.h"

#include "app/journal_layout.h"
#include "app/report_line.h"

namespace {

// Reads the settings file into `settings`. No file is no settings, silently;
// a file that cannot be read or is too long is one line.
void ApplySettingsFileOf(const BootVolume& volume, Settings& settings) {
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = OpenBesideImage(volume, journal_layout::kSettingsFileName, EFI_FILE_MODE_READ, &file);
  if (status == EFI_NOT_FOUND || volume.root == nullptr) return;
  CHAR8 text[SETTINGS_FILE_BYTES + 1];
  UINTN size = sizeof text;
  if (!EFI_ERROR(status)) status = file->Read(file, &size, text);
  if (file != nullptr) file->Close(file);
  if (EFI_ERROR(status)) {
    ReportLine("%a cannot be read (%r); using the defaults", journal_layout::kSettingsFileName, status);
    return;
  }
  if (size > SETTINGS_FILE_BYTES) {
    ReportLine("%a is longer than %d bytes; using the defaults", journal_layout::kSettingsFileName,
               SETTINGS_FILE_BYTES);
    return;
  }
  ApplySettingsFile(settings, text, size);
}

}  // namespace

Settings LoadSettings(const BootVolume& volume) {
  Settings settings;
  ApplySettingsFileOf(volume, settings);
  if (volume.image != nullptr) {
    ApplyLoadOptions(settings, static_cast<const CHAR16*>(volume.image->LoadOptions), volume.image->LoadOptionsSize);
  }
  return settings;
}
