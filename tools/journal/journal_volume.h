// Where a run's journal and settings file are: a journal file itself (a
// copy), a mounted boot volume (the application's folder, EFI/BOOT, found
// under it), or a disk image (its EFI system partition, reached with mtools
// at the partition's offset; no mount, no root). Reading copies the journal
// out; writing replaces the settings file and overwrites the journal in
// place, in the very clusters it already has, so the volume's allocation
// stays as the machine expects it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace journal {

struct JournalPlace {
  enum class Kind { kFile, kFolder, kImage };
  Kind kind = Kind::kFile;
  std::string path;              // as given
  std::string folder;            // kFolder: the application's folder
  std::uint64_t fat_offset = 0;  // kImage: the FAT volume's first byte in the image

  // What the reports say: "image disk.img", "folder /media/stick/EFI/BOOT", "file x.jnl".
  std::string Describe() const;
};

// Finds what `path` is. False with a one-line `error` for anything else
// (a file that is neither a journal nor a disk image with a FAT volume, a
// folder without the application's folder).
bool FindJournalPlace(const std::string& path, JournalPlace& place, std::string& error);

// Whether the volume holds a journal file (a journal file place always does).
bool HasJournal(const JournalPlace& place, std::string& error, bool& present);

// The journal's bytes. False with `error` when it cannot be read.
bool ReadJournalBytes(const JournalPlace& place, std::string& bytes, std::string& error);

// The settings file beside the application; nullopt when there is none (or
// `place` is a journal file, which has no folder).
bool ReadSettingsText(const JournalPlace& place, std::optional<std::string>& text, std::string& error);

// Writes `bytes` as the journal: over the existing file in place when its
// size is the same (a disk image: the same clusters; a folder: the same file,
// never truncated), as a new file when there is none. A journal of another
// size is refused: the caller makes the new one that size.
bool WriteJournalBytes(const JournalPlace& place, const std::string& bytes, std::string& error);

// The size of the existing journal file, if there is one.
bool JournalSize(const JournalPlace& place, std::optional<std::uint64_t>& size, std::string& error);

// Replaces the settings file (a folder: through a temporary file renamed
// into place).
bool WriteSettingsText(const JournalPlace& place, const std::string& text, std::string& error);

}  // namespace journal
