// Two paths to one file, however they are spelled: what keeps an output off
// an input.
#include "tools/command_line/same_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test a new directory holding run.json, a second hard link to it, the folder logs and
// a symbolic link to that folder, so one file can be reached by several spellings.
class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "same-file-test.XXXXXX").string();
    // mkdtemp writes the unique name over the X's, so it needs a writable buffer, and returns a
    // pointer into it; dir_ keeps a copy once `name` is gone.
    dir_ = mkdtemp(name.data());
    fs::create_directories(dir_ + "/logs");
    // The unnamed stream closes at the end of the statement, so the file is there for the hard
    // link made next.
    std::ofstream(dir_ + "/run.json") << "{}";
    fs::create_hard_link(dir_ + "/run.json", dir_ + "/hard.json");
    fs::create_symlink(dir_ + "/logs", dir_ + "/link");
  }
  // remove_all deletes a symbolic link itself and does not follow it.
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// The hard link has another name in the same folder, so comparing resolved paths is not enough.
// The new.log pair does not exist, so there the answer has to come from the folder and the name.
TEST_F(SameFileTest, OneFileUnderAnyName) {
  const struct {
    std::string a, b;
    bool same;
  } rows[] = {
      {dir_ + "/run.json", dir_ + "/./logs/../run.json", true},
      {dir_ + "/run.json", dir_ + "/hard.json", true},         // a hard link
      {dir_ + "/logs/new.log", dir_ + "/link/new.log", true},  // not there yet, through a link
      {dir_ + "/logs/new.log", dir_ + "/logs/other.log", false},
      {dir_ + "/run.json", dir_ + "/logs/run.json", false},
      {dir_ + "/logs", dir_ + "/logs/.", true},
  };
  for (const auto& row : rows) EXPECT_EQ(command_line::SameFile(row.a, row.b), row.same) << row.a << " " << row.b;
}

// Only the folder directly holding the file counts: a link to logs is logs, while logs/sub is not.
// None of the log files named exists.
TEST_F(SameFileTest, InDirectoryLooksAtTheFilesOwnFolder) {
  EXPECT_TRUE(command_line::InDirectory(dir_ + "/link/cycle-000001-hang.log", dir_ + "/logs"));
  EXPECT_FALSE(command_line::InDirectory(dir_ + "/logs/sub/cycle-000001-hang.log", dir_ + "/logs"));
  EXPECT_TRUE(command_line::InDirectory("page.html", fs::current_path().string()));  // no folder: "."
}

}  // namespace
