// A file the monitor writes evidence to: every write and the close checked,
// and a failure named with the file and the reason, so that a run whose
// report or log is incomplete can never end as passed. A regular file that
// has lost its last name (deleted, or its folder removed) fails too: what
// is written to it can never be found.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cycle_monitor {

class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Creates or empties the file, and holds it (flock) until it is closed:
  // a file another run holds is refused and left as it is (held_by()).
  // kStandardOutput is this program's standard output, written straight
  // through. False and error() on failure.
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
  // The file is this program's standard output (kStandardOutput, /dev/stdout).
  bool standard_output() const { return standard_output_; }
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // "cannot write out.json: No space left on device"; empty while all went well.
  const std::string& error() const { return error_; }
  // Open refused the file because another holds it: that one's pid (0 when unknown).
  std::optional<pid_t> held_by() const { return held_by_; }

 private:
  bool Fail(const char* what);
  // False (and the error set) once the file has no name left.
  bool StillNamed();

  int fd_ = -1;
  bool seekable_ = false;
  bool standard_output_ = false;
  std::uint64_t size_ = 0;
  std::string path_;
  std::string error_;
  std::optional<pid_t> held_by_;
};

// The path that means standard output.
inline constexpr std::string_view kStandardOutput = "-";

// "run.json is in use by another run (pid 1234)": `what`, held by `holder`.
std::string InUseByAnotherRun(const std::string& what, pid_t holder);

// The lock file a folder of evidence (--log-dir) holds while one run writes in it.
std::string FolderLockPath(const std::string& folder);

// Makes a new, empty folder `prefix`.XXXXXX under $TMPDIR (or /tmp) for
// evidence with nowhere else to go; its path, or empty and `error`.
std::string MakeFreshFolder(std::string_view prefix, std::string& error);

}  // namespace cycle_monitor
