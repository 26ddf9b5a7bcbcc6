/*
 * Reads and writes a run's journal and settings in a lone file, a boot folder or a disk image.
 * FindJournalPlace classifies the path and fills a JournalPlace, which the reading and writing
 * functions then switch on, so it has to succeed first. Folders are searched without regard to
 * case; images go through mtools commands whose output is collected in temporary files. An
 * existing journal is overwritten in place, on an image by working out its clusters' offsets and
 * reading the file back, while a new journal and the settings are written as whole files.
 */
#include "tools/journal/journal_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/journal_layout.h"
#include "tools/command_line/readable_file.h"
#include "tools/process/child_process.h"

namespace journal {
namespace fs = std::filesystem;
namespace {

// The unit of GPT block numbers here, and the size of the boot sector read. A FAT volume's own
// sector size comes from its boot sector instead.
constexpr std::uint64_t kSector = 512;
// How long one mtools command may take on a 64 MiB image.
constexpr double kMtoolsSeconds = 60;
// "::" is mtools' name for the volume given with -i.
const std::string kAppFolder = "::/EFI/BOOT/";

// Little-endian: it starts from the highest byte, so the bytes 00 02 give 0x0200 = 512. `count`
// may be at most 8.
std::uint64_t Little(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// False for a file that cannot be opened as well as for one that ends early, as both give a short
// count. The buffer may then be partly filled.
bool ReadAt(const std::string& path, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

// A FAT boot sector: the signature, a sector size and a cluster size that are powers of two.
bool IsFatBootSector(const unsigned char* sector) {
  const std::uint64_t bytes = Little(sector + 11, 2);
  const unsigned cluster = sector[13];
  // The 55 AA signature alone is not enough, since a GPT disk's protective MBR ends with it too.
  // The geometry fields tell them apart: reserved sectors at 14 and the number of FATs at 16 must
  // not be 0. x & (x - 1) clears the lowest set bit, which leaves 0 for a power of two.
  return sector[510] == 0x55 && sector[511] == 0xAA && bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0 &&
         cluster != 0 && (cluster & (cluster - 1)) == 0 && Little(sector + 14, 2) != 0 && sector[16] != 0;
}

// The EFI system partition of a GPT disk, else a FAT volume from the first byte.
std::optional<std::uint64_t> FatOffset(const std::string& image) {
  unsigned char sector[kSector];
  if (!ReadAt(image, 0, sector, sizeof sector)) return std::nullopt;
  if (IsFatBootSector(sector)) return 0;
  unsigned char header[kSector];
  // The GPT header is in the second sector. At 72 it holds the block number of the entry table, at
  // 80 the number of entries and at 84 the size of one.
  if (!ReadAt(image, kSector, header, sizeof header) || std::memcmp(header, "EFI PART", 8) != 0) return std::nullopt;
  const std::uint64_t entries_at = Little(header + 72, 8) * kSector;
  // The count comes from the image, so it is capped to bound the loop below.
  const std::uint64_t entries = std::min<std::uint64_t>(Little(header + 80, 4), 256);
  const std::uint64_t entry_size = Little(header + 84, 4);
  // The loop reads 128 bytes of an entry, so a smaller entry size is refused.
  if (entry_size < 128 || entry_size > 4096) return std::nullopt;
  // C12A7328-F81F-11D2-BA4B-00A0C93EC93B as GPT stores it.
  static const unsigned char kEspType[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                             0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  for (std::uint64_t i = 0; i < entries; ++i) {
    unsigned char entry[128];
    if (!ReadAt(image, entries_at + i * entry_size, entry, sizeof entry)) return std::nullopt;
    if (std::memcmp(entry, kEspType, 16) != 0) continue;
    // The partition's first block is at 32 in its entry: block 2048 gives byte offset 1048576.
    const std::uint64_t offset = Little(entry + 32, 8) * kSector;
    // A system partition without a FAT boot sector is passed over, and the search goes on with the
    // next entry.
    if (ReadAt(image, offset, sector, sizeof sector) && IsFatBootSector(sector)) return offset;
  }
  return std::nullopt;
}

// The entry of `folder` named `name`, whatever its case (FAT's names are not case-sensitive).
std::optional<fs::path> EntryOf(const fs::path& folder, const std::string& name) {
  std::error_code code;
  // With the error code given, a folder that cannot be opened yields no entries, so the result is
  // nullopt, as for a name that is not there.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, code)) {
    const std::string found = entry.path().filename().string();
    // The lengths are compared first because std::equal reads as many characters of `name` as
    // `found` has. The casts are needed since tolower is undefined for negative char values.
    if (found.size() == name.size() && std::equal(found.begin(), found.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return entry.path();
    }
  }
  return std::nullopt;
}

std::string ReadWhole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that could not be opened leaves `in` failed. Copying an empty file sets the failure on
  // `bytes`, not on `in`, so an empty file counts as read.
  ok = static_cast<bool>(in) || in.eof();
  return bytes.str();
}

// A private temporary file, removed with this.
class TempFile {
 public:
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/reboot-stress-journal.XXXXXX";
    // mkstemp creates the file and puts its real name into `pattern`. The path is kept only on
    // success, so the destructor does not unlink a name that was never made.
    fd_ = mkstemp(pattern.data());
    if (fd_ >= 0) path_ = pattern;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same path a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Runs an mtools command on the image's FAT volume; its output (both
// streams) in `output`. False when it did not exit with 0.
bool Mtools(const JournalPlace& place, std::vector<std::string> argv, std::string& output) {
  TempFile out;
  if (!out.ok()) {
    output = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  // Placed right after the program's name, so `argv` must hold at least that. "@@" gives the byte
  // offset of the volume: "disk.img@@1048576" for a partition at block 2048.
  argv.insert(argv.begin() + 1, {"-i", place.path + "@@" + std::to_string(place.fat_offset)});
  child_process::SpawnOptions options;
  // Output goes to a file rather than a pipe, so nobody has to read while the command runs and a
  // full pipe cannot stall it.
  options.stdout_fd = out.fd();
  options.stderr_fd = out.fd();
  options.die_with_parent = true;
  // The image is no floppy: mtools' geometry checks do not apply.
  options.extra_environment = {"MTOOLS_SKIP_CHECK=1"};
  pid_t pid = 0;
  std::string error;
  if (!child_process::Spawn(argv, options, pid, error)) {
    output = error + " (mtools is needed for disk images)";
    return false;
  }
  const std::optional<int> status = child_process::WaitForExit(pid, kMtoolsSeconds);
  // No status means the time ran out; the command is stopped before its output is read.
  if (!status) child_process::StopProcess(pid, 1);
  bool read = false;
  output = ReadWhole(out.path(), read);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  // Callers see the first line alone: CopyOut looks for "not found" in it and ClusterChain takes
  // the cluster list from it.
  if (const std::size_t line = output.find('\n'); line != std::string::npos) output.resize(line);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    // A command that failed without a word still gets a reason: how it exited, or that it took too
    // long.
    if (output.empty()) output = argv[0] + (status ? " " + child_process::DescribeExit(*status) : " took too long");
    return false;
  }
  return true;
}

// Copies a file of the application's folder out of the image; nullopt in `bytes` when there is none.
bool CopyOut(const JournalPlace& place, const std::string& name, std::optional<std::string>& bytes,
             std::string& error) {
  bytes.reset();
  std::string output;
  // The folder is listed first, so a missing EFI/BOOT is an error of its own and "not found" from
  // mcopy below can be put down to the file.
  if (!Mtools(place, {"mdir", "-b", kAppFolder}, output)) {
    error = place.path + ": no folder EFI/BOOT on its FAT volume (" + output + ")";
    return false;
  }
  TempFile copy;
  if (!copy.ok()) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  // The temporary file already exists, so mcopy is told to overwrite without asking.
  if (!Mtools(place, {"mcopy", "-n", "-o", kAppFolder + name, copy.path()}, output)) {
    // mtools says "File ... not found" for a missing file: there is none.
    if (output.find("not found") != std::string::npos) return true;
    error = "cannot read " + name + " from " + place.path + ": " + output;
    return false;
  }
  bool ok = false;
  // `bytes` is set even when the read failed, so callers must go by the return value.
  bytes = ReadWhole(copy.path(), ok);
  if (!ok) error = "cannot read the copy of " + name + ": " + std::strerror(errno);
  return ok;
}

// The clusters of a file of the image, in order, as mshowfat lists them: "<5-1030> <1100-1200>".
bool ClusterChain(const JournalPlace& place, const std::string& name, std::vector<std::uint64_t>& clusters,
                  std::string& error) {
  std::string output;
  if (!Mtools(place, {"mshowfat", kAppFolder + name}, output)) {
    error = "cannot find " + name + "'s clusters in " + place.path + ": " + output;
    return false;
  }
  clusters.clear();
  // Walks from one '<' to the next: "<5-7> <9>" gives 5, 6, 7, 9. An answer with no '<' leaves the
  // list empty, and OverwriteInImage then refuses to write bytes into it.
  for (std::size_t at = output.find('<'); at != std::string::npos; at = output.find('<', at + 1)) {
    char* end = nullptr;
    const std::uint64_t first = std::strtoull(output.c_str() + at + 1, &end, 10);
    std::uint64_t last = first;
    if (*end == '-') last = std::strtoull(end + 1, &end, 10);
    // Data clusters are numbered from 2. Text without a number reads as 0 and is refused by the
    // same test, and the limit on the span keeps a garbled answer from filling memory.
    if (*end != '>' || first < 2 || last < first || last - first > (1u << 24)) {
      error = "mshowfat's answer for " + name + " is not a cluster chain: " + output;
      return false;
    }
    for (std::uint64_t c = first; c <= last; ++c) clusters.push_back(c);
  }
  return true;
}

// Overwrites a file of the image in place: its bytes go into the clusters it
// has, as the FAT volume's boot sector lays them out. Nothing else changes.
bool OverwriteInImage(const JournalPlace& place, const std::string& name, const std::string& bytes,
                      std::string& error) {
  std::vector<std::uint64_t> clusters;
  if (!ClusterChain(place, name, clusters, error)) return false;
  unsigned char boot[kSector];
  if (!ReadAt(place.path, place.fat_offset, boot, sizeof boot) || !IsFatBootSector(boot)) {
    error = place.path + ": the FAT volume's boot sector cannot be read";
    return false;
  }
  const std::uint64_t sector = Little(boot + 11, 2);
  const std::uint64_t cluster = sector * boot[13];
  // The 16-bit FAT size at 22 is 0 on FAT32, which keeps a 32-bit one at 36.
  const std::uint64_t fat_sectors = Little(boot + 22, 2) != 0 ? Little(boot + 22, 2) : Little(boot + 36, 4);
  // Root directory entries take 32 bytes each, rounded up to whole sectors: 512 entries in
  // 512-byte sectors take 32. FAT32 has a count of 0 here, which gives no sectors.
  const std::uint64_t root_sectors = (Little(boot + 17, 2) * 32 + sector - 1) / sector;
  // The data area follows the reserved sectors, the FATs and the root directory. With 1 reserved
  // sector, 2 FATs of 250 and a root of 32 it starts 533 sectors, or 272896 bytes, into the
  // volume.
  const std::uint64_t data_at =
      place.fat_offset + (Little(boot + 14, 2) + boot[16] * fat_sectors + root_sectors) * sector;
  // Checked before the image is opened for writing: the loop below indexes `clusters` by position
  // and must not run past its end.
  if (clusters.size() * cluster < bytes.size()) {
    error = name + " in " + place.path + " has fewer clusters than its size";
    return false;
  }
  const int fd = open(place.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write " + place.path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i * cluster < bytes.size(); ++i) {
    // The last piece may be shorter: 5000 bytes in 2048-byte clusters are written as 2048, 2048
    // and 904, and the rest of that cluster keeps what it held.
    const std::size_t length = std::min<std::size_t>(cluster, bytes.size() - i * cluster);
    // Cluster 2 is the first of the data area, hence the subtraction.
    const off_t at = static_cast<off_t>(data_at + (clusters[i] - 2) * cluster);
    // A short write counts as a failure and ends the loop; clusters already written stay changed.
    ok = pwrite(fd, bytes.data() + i * cluster, length, at) == static_cast<ssize_t>(length);
  }
  ok = ok && fsync(fd) == 0;
  // The message is made before close, which could change errno.
  if (!ok) error = "cannot write " + place.path + ": " + std::strerror(errno);
  close(fd);
  if (!ok) return false;
  // Read back through the file system: the clusters were the file's.
  std::optional<std::string> back;
  if (!CopyOut(place, name, back, error)) return false;
  // Catches a wrong offset: mtools finds the file through the FAT, independently of the arithmetic
  // above.
  if (!back || *back != bytes) {
    error = name + " in " + place.path + " does not read back as written";
    return false;
  }
  return true;
}

bool CopyIn(const JournalPlace& place, const std::string& name, const std::string& bytes, std::string& error) {
  TempFile copy;
  // write() does not buffer in the process, so mcopy sees the bytes by path while the descriptor
  // is still open.
  if (!copy.ok() || write(copy.fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    error = std::string("cannot write a temporary file: ") + std::strerror(errno);
    return false;
  }
  std::string output;
  // -o replaces a file of that name without asking, so this serves both for a first copy and for a
  // later one.
  if (!Mtools(place, {"mcopy", "-o", copy.path(), kAppFolder + name}, output)) {
    error = "cannot write " + name + " into " + place.path + ": " + output;
    return false;
  }
  return true;
}

// Writes a folder's file through a temporary file beside it, renamed into place.
bool ReplaceFile(const fs::path& path, const std::string& bytes, std::string& error) {
  // The temporary file is in the same folder so that the rename stays within one file system.
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the check has to come after it to notice a full disk.
    out.close();
    if (!out) {
      error = "cannot write " + temp.string() + ": " + std::strerror(errno);
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code code;
  // Until this succeeds a file already at `path` is untouched; on failure the temporary file is
  // removed.
  fs::rename(temp, path, code);
  if (code) {
    error = "cannot write " + path.string() + ": " + code.message();
    fs::remove(temp, code);
    return false;
  }
  return true;
}

// An entry that exists keeps its own spelling, so a file system that tells case apart does not end
// up with a second file beside it.
fs::path FolderFile(const JournalPlace& place, const std::string& name) {
  const std::optional<fs::path> existing = EntryOf(place.folder, name);
  return existing ? *existing : fs::path(place.folder) / name;
}

}  // namespace

std::string JournalPlace::Describe() const {
  switch (kind) {
    case Kind::kFile: return "file " + path;
    case Kind::kFolder: return "folder " + folder;
    case Kind::kImage: return "image " + path;
  }
  return path;
}

// On false, `place` may be partly filled and must not be used. The error names what was expected
// of the path.
bool FindJournalPlace(const std::string& path, JournalPlace& place, std::string& error) {
  place = JournalPlace{};
  place.path = path;
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  if (code || !fs::exists(status)) {
    error = "no such file or folder: " + path;
    return false;
  }
  if (fs::is_directory(status)) {
    place.kind = JournalPlace::Kind::kFolder;
    // The volume's root, or the application's folder itself.
    std::optional<fs::path> efi = EntryOf(path, "EFI");
    std::optional<fs::path> boot = efi ? EntryOf(*efi, "BOOT") : std::nullopt;
    // An EFI/BOOT below the folder takes precedence over a journal lying in the folder itself.
    if (boot && fs::is_directory(*boot, code)) {
      place.folder = boot->string();
      return true;
    }
    // The application's file is enough, so a folder that has no journal yet is accepted and one
    // can be written there.
    if (EntryOf(path, journal_layout::kJournalFileName) || EntryOf(path, "BOOTX64.EFI")) {
      place.folder = path;
      return true;
    }
    error = path + " holds no EFI/BOOT folder (the application's) and no journal";
    return false;
  }
  std::string why;
  if (!command_line::ReadableFile(path, why)) {
    error = "cannot read " + path + ": " + why;
    return false;
  }
  // Tested on the status taken above, which follows symbolic links, so a link to a regular file is
  // accepted and a device is not.
  if (!fs::is_regular_file(status)) {
    error = path + " is a disk: give its image file or its mounted boot volume";
    return false;
  }
  unsigned char head[sizeof journal_layout::kHeaderMagic - 1] = {};
  // The magic alone decides here and the header's CRC is not checked, so a journal with a damaged
  // header is still taken for a journal file.
  if (ReadAt(path, 0, head, sizeof head) && std::memcmp(head, journal_layout::kHeaderMagic, sizeof head) == 0) {
    place.kind = JournalPlace::Kind::kFile;
    return true;
  }
  if (const std::optional<std::uint64_t> offset = FatOffset(path)) {
    place.kind = JournalPlace::Kind::kImage;
    place.fat_offset = *offset;
    return true;
  }
  error = path + " is neither a journal nor a disk image with a FAT volume";
  return false;
}

// The journal file of a file or folder place: the file given, or the one in
// the folder's EFI/BOOT.
fs::path JournalFilePath(const JournalPlace& place) {
  return place.kind == JournalPlace::Kind::kFile ? fs::path(place.path)
                                                 : FolderFile(place, journal_layout::kJournalFileName);
}

bool ReadJournalBytes(const JournalPlace& place, std::string& bytes, std::string& error) {
  switch (place.kind) {
    case JournalPlace::Kind::kFile:
    case JournalPlace::Kind::kFolder: {
      const fs::path file = JournalFilePath(place);
      std::error_code code;
      // Checked before reading, so an absent journal gets its own message instead of a read error.
      if (!fs::is_regular_file(file, code)) {
        error = "no journal: " + file.string() + " is missing";
        return false;
      }
      bool ok = false;
      bytes = ReadWhole(file.string(), ok);
      if (!ok) error = "cannot read " + file.string() + ": " + std::strerror(errno);
      return ok;
    }
    case JournalPlace::Kind::kImage: {
      std::optional<std::string> copy;
      // False means the image could not be read; a true return with an empty `copy` means it holds
      // no journal.
      if (!CopyOut(place, journal_layout::kJournalFileName, copy, error)) return false;
      if (!copy) {
        error = "no journal in " + place.path + " (EFI/BOOT/" + journal_layout::kJournalFileName + ")";
        return false;
      }
      bytes = std::move(*copy);
      return true;
    }
  }
  return false;
}

// `present` is set only when the result is true; a failed look leaves it as it was.
bool HasJournal(const JournalPlace& place, std::string& error, bool& present) {
  std::optional<std::uint64_t> size;
  if (!JournalSize(place, size, error)) return false;
  present = size.has_value();
  return true;
}

// No journal is a success with `size` empty, which WriteJournalBytes takes as leave to create one.
bool JournalSize(const JournalPlace& place, std::optional<std::uint64_t>& size, std::string& error) {
  size.reset();
  switch (place.kind) {
    case JournalPlace::Kind::kFile:
    case JournalPlace::Kind::kFolder: {
      const fs::path file = JournalFilePath(place);
      std::error_code code;
      const fs::file_status status = fs::status(file, code);
      // Tested ahead of the error code, because a missing file may set that as well.
      if (status.type() == fs::file_type::not_found) return true;
      if (!code && !fs::is_regular_file(status)) {
        error = file.string() + " is not a file";
        return false;
      }
      // On an error file_size yields the largest value, so `size` counts only when the result is
      // true.
      if (!code) size = fs::file_size(file, code);
      if (code) error = "cannot read " + file.string() + ": " + code.message();
      return !code;
    }
    case JournalPlace::Kind::kImage: {
      std::optional<std::string> copy;
      // The file is copied out in full to learn its length, so on an image this costs as much as
      // reading the journal.
      if (!CopyOut(place, journal_layout::kJournalFileName, copy, error)) return false;
      if (copy) size = copy->size();
      return true;
    }
  }
  return false;
}

bool ReadSettingsText(const JournalPlace& place, std::optional<std::string>& text, std::string& error) {
  text.reset();
  switch (place.kind) {
    // A lone journal file has no folder to look in, so it reads as having no settings rather than
    // as an error.
    case JournalPlace::Kind::kFile: return true;
    case JournalPlace::Kind::kFolder: {
      const std::optional<fs::path> file = EntryOf(place.folder, journal_layout::kSettingsFileName);
      if (!file) return true;
      bool ok = false;
      text = ReadWhole(file->string(), ok);
      if (!ok) error = "cannot read " + file->string() + ": " + std::strerror(errno);
      return ok;
    }
    case JournalPlace::Kind::kImage: return CopyOut(place, journal_layout::kSettingsFileName, text, error);
  }
  return false;
}

bool WriteJournalBytes(const JournalPlace& place, const std::string& bytes, std::string& error) {
  std::optional<std::uint64_t> size;
  if (!JournalSize(place, size, error)) return false;
  // An existing journal must have the same length, because the in-place writes below neither
  // extend nor shorten the file.
  if (size && *size != bytes.size()) {
    error = "the journal in " + place.Describe() + " is " + std::to_string(*size) + " bytes, not " +
            std::to_string(bytes.size());
    return false;
  }
  switch (place.kind) {
    case JournalPlace::Kind::kFile:
    case JournalPlace::Kind::kFolder: {
      const fs::path file = JournalFilePath(place);
      if (!size) return ReplaceFile(file, bytes, error);
      // In place: a stick's file keeps its clusters, as on an image.
      const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
      const bool ok =
          fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
      // errno is read before close can change it; it may come from the open, the write or the
      // sync.
      if (!ok) error = "cannot write " + file.string() + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return ok;
    }
    case JournalPlace::Kind::kImage:
      // A first journal has no clusters to overwrite, so mcopy allocates them; later writes reuse
      // them.
      if (!size) return CopyIn(place, journal_layout::kJournalFileName, bytes, error);
      return OverwriteInImage(place, journal_layout::kJournalFileName, bytes, error);
  }
  return false;
}

// Settings are replaced as a whole file, so unlike the journal their length may change from one
// write to the next.
bool WriteSettingsText(const JournalPlace& place, const std::string& text, std::string& error) {
  switch (place.kind) {
    case JournalPlace::Kind::kFile:
      error = "a journal file alone has no folder for " + std::string(journal_layout::kSettingsFileName);
      return false;
    case JournalPlace::Kind::kFolder:
      return ReplaceFile(FolderFile(place, journal_layout::kSettingsFileName), text, error);
    case JournalPlace::Kind::kImage: return CopyIn(place, journal_layout::kSettingsFileName, text, error);
  }
  return false;
}

}  // namespace journal
