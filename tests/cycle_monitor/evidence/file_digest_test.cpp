// The SHA-256 that names the image a QEMU run booted.
#include "tools/cycle-monitor/evidence/file_digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor {
namespace {

using test_support::TempDir;

TEST(FileDigestTest, HashesTheWholeFileAndSaysWhyItCannot) {
  TempDir dir;
  // Known digests (FIPS 180-2's "abc", and the empty file), and a file
  // larger than one read block, whose digest must differ from its first block's.
  const struct {
    std::string content;
    const char* digest;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  std::string error;
  for (const auto& row : rows) {
    std::ofstream(dir.path() + "/f", std::ios::binary | std::ios::trunc) << row.content;
    EXPECT_EQ(FileSha256(dir.path() + "/f", error), row.digest) << error;
  }
  std::string big((1 << 20) + 3, 'x');
  std::ofstream(dir.path() + "/big", std::ios::binary) << big;
  std::ofstream(dir.path() + "/block", std::ios::binary) << big.substr(0, 1 << 20);
  const auto whole = FileSha256(dir.path() + "/big", error);
  ASSERT_TRUE(whole.has_value()) << error;
  EXPECT_EQ(whole->size(), 64u);
  EXPECT_NE(whole, FileSha256(dir.path() + "/block", error));

  EXPECT_FALSE(FileSha256(dir.path() + "/missing.img", error).has_value());
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(FileSha256(dir.path(), error).has_value());  // a directory
  EXPECT_EQ(error, "Is a directory");
}

}  // namespace
}  // namespace cycle_monitor
