// The file every report and log is written through: a file that has lost
// its name (its folder removed, or the file itself deleted) can no longer
// be found by anyone, so writing on is a failure that names it.
#include "tools/cycle-monitor/evidence/report_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor {
namespace {

namespace fs = std::filesystem;

TEST(ReportFileTest, AFileThatLostItsNameIsAWriteError) {
  test_support::TempDir dir;
  const struct {
    const char* what;
    bool whole_folder;  // the folder removed, or only the file
    bool then_close;    // found at the close rather than at a write
  } rows[] = {{"folder removed", true, false}, {"file deleted", false, false}, {"deleted, then closed", false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = dir.path() + "/out";
    fs::create_directories(folder);
    const std::string path = folder + "/r.json";
    ReportFile file;
    ASSERT_TRUE(file.Open(path)) << file.error();
    ASSERT_TRUE(file.Append("{\"cycles\": ["));
    if (row.whole_folder) {
      fs::remove_all(folder);
    } else {
      fs::remove(path);
    }
    if (row.then_close) {
      EXPECT_FALSE(file.Close());
    } else {
      EXPECT_FALSE(file.Append("{\"cycle\": 1}"));
      EXPECT_FALSE(file.Close());
    }
    EXPECT_NE(file.error().find("cannot write " + path + ": "), std::string::npos) << file.error();
    EXPECT_NE(file.error().find("deleted"), std::string::npos) << file.error();
    fs::remove_all(folder);
  }
  // A file that was only renamed still has a name: writing goes on.
  ReportFile kept;
  ASSERT_TRUE(kept.Open(dir.path() + "/a.csv"));
  fs::rename(dir.path() + "/a.csv", dir.path() + "/b.csv");
  EXPECT_TRUE(kept.Append("cycle\n"));
  EXPECT_TRUE(kept.Close()) << kept.error();
  EXPECT_EQ(test_support::ReadFile(dir.path() + "/b.csv"), "cycle\n");
}

}  // namespace
}  // namespace cycle_monitor
