// The fake firmware with a volume holding the application's folder, and the
// helpers the settings and journal tests share: boot it, read its console
// lines and its journal back with the host's reader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/countdown_contract.h"
#include "app/reboot_stress.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tools/journal/journal_reader.h"
#include "tools/journal/journal_writer.h"

namespace journal_test {

inline constexpr const char* kJournalPath = "\\EFI\\BOOT\\reboot-stress.jnl";
inline constexpr const char* kSettingsPath = "\\EFI\\BOOT\\reboot-stress.conf";

class JournalFixture : public ::testing::Test {
 protected:
  const std::string kRun = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

  void MakeJournal(std::uint64_t records, const std::string& run = "") {
    firmware.AddFile(kJournalPath, journal::NewJournal(run.empty() ? kRun : run, records));
  }

  // One boot of the image: the calls and lines seen are this boot's only.
  fake_firmware::EntryOutcome Boot() {
    firmware.ClearCalls();
    return firmware.RunEntry(&RebootStressEntry);
  }

  // The console's text of this boot, line by line, without the countdown's
  // prompts and without line ends.
  std::vector<std::string> OwnLines() const {
    std::vector<std::string> lines;
    for (const fake_firmware::FirmwareCall& call : firmware.calls()) {
      if (call.kind != fake_firmware::CallKind::Print) continue;
      std::string line(call.text.begin(), call.text.end());
      if (line.rfind(countdown::kPromptHead, 0) == 0) continue;
      EXPECT_TRUE(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") << line;
      lines.push_back(line.substr(0, line.size() - 2));
    }
    return lines;
  }

  size_t Prompts() const {
    size_t prompts = 0;
    for (const fake_firmware::FirmwareCall& call : firmware.calls()) {
      if (call.kind == fake_firmware::CallKind::Print &&
          std::string(call.text.begin(), call.text.end()).rfind(countdown::kPromptHead, 0) == 0) {
        ++prompts;
      }
    }
    return prompts;
  }

  journal::Contents ReadJournal() const {
    journal::Contents contents;
    std::string error;
    EXPECT_TRUE(journal::ParseJournal(firmware.FileBytes(kJournalPath), contents, error)) << error;
    return contents;
  }

  void ExpectNoFirmwareMisuse() const {
    EXPECT_EQ(firmware.faults(), std::vector<std::string>{});
    EXPECT_EQ(firmware.LiveBlocks(), 0u);
  }

  fake_firmware::FakeFirmware firmware;
};

}  // namespace journal_test
