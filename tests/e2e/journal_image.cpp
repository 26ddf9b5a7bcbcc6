/*
 * Prepares a disk image for a test and inspects it afterwards by running mtools commands through a
 * shell. Make copies the image and puts a fresh journal, and settings if given, into its boot
 * folder. Read and Allocation then work on the path Make stored, so Make has to come first.
 * Commands go through one runner that hands back their text as the error message.
 */
#include "tests/e2e/journal_image.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/journal_layout.h"
#include "tools/journal/journal_writer.h"

namespace e2e {
namespace {

// The ESP's first byte in the image, as tools/image/make-image.sh places it.
constexpr std::uint64_t kEspOffset = 1024 * 1024;

// Inside single quotes the shell takes everything literally but the quote itself, so that one
// closes, escapes and reopens: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Esp(const std::string& image) { return Quoted(image + "@@" + std::to_string(kEspOffset)); }

// Error text is merged into the output so a failure can be shown. The pipe is read to its end
// before pclose, so the child cannot block on a full pipe.
std::string Run(const std::string& command, bool& ok) {
  std::string output;
  FILE* pipe = popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ok = false;
    return "cannot run " + command;
  }
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ok = pclose(pipe) == 0;
  return output;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::string kFolder = "::/EFI/BOOT/";

}  // namespace

bool JournalImage::Make(const std::string& built, const std::string& path, std::uint64_t records,
                        const std::string& settings, std::string& error) {
  namespace fs = std::filesystem;
  path_ = path;
  std::error_code code;
  fs::create_directories(fs::path(path).parent_path(), code);
  fs::copy_file(built, path, fs::copy_options::overwrite_existing, code);
  // The copy overwrites code, so its result alone decides; a directory that could not be made
  // shows up here as a failed copy.
  if (code) {
    error = "cannot copy " + built + ": " + code.message();
    return false;
  }
  const std::string journal = path + ".jnl";
  if (!journal::WriteNewJournal(journal, journal::NewRunId(), records, error)) return false;
  bool ok = false;
  std::string output =
      Run("mcopy -o -i " + Esp(path) + " " + Quoted(journal) + " " + kFolder + journal_layout::kJournalFileName, ok);
  if (ok && !settings.empty()) {
    const std::string conf = path + ".conf";
    // The temporary stream is destroyed at the semicolon, which flushes and closes the file before
    // mcopy reads it.
    std::ofstream(conf) << settings;
    output =
        Run("mcopy -o -i " + Esp(path) + " " + Quoted(conf) + " " + kFolder + journal_layout::kSettingsFileName, ok);
  }
  if (!ok) error = output;
  return ok;
}

bool JournalImage::Read(journal::Contents& contents, std::string& error) const {
  const std::string out = path_ + ".read.jnl";
  bool ok = false;
  const std::string output =
      Run("mcopy -n -o -i " + Esp(path_) + " " + kFolder + journal_layout::kJournalFileName + " " + Quoted(out), ok);
  if (!ok) {
    error = output;
    return false;
  }
  return journal::ParseJournal(FileBytes(out), contents, error);
}

// Returns one string meant for comparing: equal strings before and after a run mean equal
// allocation.
std::string JournalImage::Allocation() const {
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kEspOffset));
  unsigned char boot[512] = {};
  in.read(reinterpret_cast<char*>(boot), sizeof boot);
  // FAT32 boot sector fields are little-endian: bytes 0x00, 0x02 give 0 | 2 << 8 = 512.
  const unsigned sector = boot[11] | (boot[12] << 8);
  const unsigned reserved = boot[14] | (boot[15] << 8);
  const unsigned fats = boot[16];
  const unsigned long fatSectors =
      boot[36] | (boot[37] << 8) | (boot[38] << 16) | (static_cast<unsigned long>(boot[39]) << 24);
  // Room for every FAT copy: 2 copies of 100 sectors of 512 bytes make 102400.
  std::string fat(static_cast<std::size_t>(fats) * fatSectors * sector, '\0');
  // The first FAT follows the reserved sectors: with 32 of 512 bytes it starts 16384 bytes into
  // the partition.
  in.seekg(static_cast<std::streamoff>(kEspOffset + static_cast<std::uint64_t>(reserved) * sector));
  in.read(fat.data(), static_cast<std::streamsize>(fat.size()));
  bool ok = false;
  const std::string chain = Run("mshowfat -i " + Esp(path_) + " " + kFolder + journal_layout::kJournalFileName, ok);
  // The directory listing, dates dropped: name, size.
  const std::string listing = Run("mdir -b -i " + Esp(path_) + " " + kFolder, ok);
  const std::string sizes = Run("mdir -i " + Esp(path_) + " " + kFolder + " | awk '{print $1, $2, $3}'", ok);
  return fat + "\n--\n" + chain + "\n--\n" + listing + "\n--\n" + sizes;
}

}  // namespace e2e
