// A file the monitor writes evidence to: every write and the close checked,
// and a failure named with the file and the reason, so that a run whose
// report or log is incomplete can never end as passed. A regular file that
// has lost its last name (deleted, or its folder removed) fails too: what
// is written to it can never be found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cycle_monitor {

class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Creates or empties the file; false and error() on failure.
  bool Open(const std::string& path);
  // Writes at the end of what is there.
  bool Append(std::string_view text);
  // Writes over part of the file and leaves the end where it was, unless the
  // text reaches past it. Only for regular files; elsewhere only at the end.
  bool WriteAt(std::uint64_t offset, std::string_view text);
  // Cuts the file to `size` bytes.
  bool Truncate(std::uint64_t size);
  bool Close();

  bool seekable() const { return seekable_; }
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // "cannot write out.json: No space left on device"; empty while all went well.
  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* what);
  // False (and the error set) once the file has no name left.
  bool StillNamed();

  int fd_ = -1;
  bool seekable_ = false;
  std::uint64_t size_ = 0;
  std::string path_;
  std::string error_;
};

// Makes a new, empty folder `prefix`.XXXXXX under $TMPDIR (or /tmp) for
// evidence with nowhere else to go; its path, or empty and `error`.
std::string MakeFreshFolder(std::string_view prefix, std::string& error);

}  // namespace cycle_monitor
