// A disk image for the journal's end-to-end tests: a private copy of the
// built image whose journal is new (a new run) and that may hold a settings
// file; the journal read back out of it; and the file system's allocation
// (the FAT and the journal's cluster chain and size), to show the machine
// never changed it. Files are moved in and out with mtools, at the ESP's
// offset.
#pragma once

#include <string>

#include "tools/journal/journal_reader.h"

namespace e2e {

class JournalImage {
 public:
  // Copies `built` to `path`; false with `error` on failure.
  bool Make(const std::string& built, const std::string& path, std::uint64_t records, const std::string& settings,
            std::string& error);
  // The journal as the machine left it.
  bool Read(journal::Contents& contents, std::string& error) const;
  // The FAT region's bytes, the journal's cluster chain and its size.
  std::string Allocation() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace e2e
