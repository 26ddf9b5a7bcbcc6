// Every cycle's devices held to the run's baseline: what counts as a change,
// how it reads, what a cycle without an inventory is, and the baseline option.
#include "tools/cycle-monitor/tracking/device_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/cycle_monitor/test_support.h"

namespace cycle_monitor {
namespace {

// Cycle records are built by hand and passed one after another through a DeviceCheck, which may
// rewrite a record's outcome and reason in place. The check keeps its baseline between calls, so
// the order of Check calls within a test matters: the first inventory seen becomes the baseline
// unless the constructor was given one. The last test leaves the check aside and exercises
// ReadDeviceBaseline, which turns an option's value into an inventory or an error text. Reasons
// and errors are compared as text, so a change of wording shows up here.
constexpr const char* kBaseline = "blk:3/0A1B2C3D,pci:9/11111111,usb:1/5E0C11A2,net:1/22222222,gop:1/33333333";

// A text that does not parse fails the test without ending it: ASSERT_TRUE needs a void function,
// so value_or supplies an empty inventory instead of reading an empty optional.
journal::DeviceInventory Inventory(const std::string& text) {
  const auto inventory = journal::ParseDeviceInventory(text);
  EXPECT_TRUE(inventory) << text;
  return inventory.value_or(journal::DeviceInventory{});
}

CycleRecord Cycle(std::uint64_t number, Outcome outcome, std::optional<std::string> devices) {
  CycleRecord record = test_support::MakeCycle(number, outcome, 4.0);
  if (devices) record.devices = Inventory(*devices);
  return record;
}

// The second cycle against the first's baseline: its outcome and reason.
TEST(DeviceCheckTest, ACycleWhoseDevicesDifferFailsNamingEachClass) {
  struct Case {
    const char* what;
    // nullopt is a cycle without an inventory, unlike usb:0/00000000, which lists the class with
    // no handles.
    std::optional<std::string> devices;
    Outcome outcome;
    std::string reason;  // empty: none
  };
  // Entries read class:handles/hash. Classes that match stay out of the reason, an unchanged count
  // goes in brackets (usb 1 on both sides gives "usb (1 handle) hash ..."), and gop:0/FFFFFFFF
  // reads "not listed" instead of 0 handles.
  const Case cases[] = {
      {"the same devices", kBaseline, Outcome::kReset, ""},
      {"the stick removed", "blk:3/0A1B2C3D,pci:9/11111111,usb:0/00000000,net:1/22222222,gop:1/33333333",
       Outcome::kDeviceChange,
       "devices differ from the baseline (cycle 1): usb 1 -> 0 handles, hash 5E0C11A2 -> 00000000"},
      {"another device in the same slot: the hash alone",
       "blk:3/0A1B2C3D,pci:9/11111111,usb:1/5E0C11A3,net:1/22222222,gop:1/33333333", Outcome::kDeviceChange,
       "devices differ from the baseline (cycle 1): usb (1 handle) hash 5E0C11A2 -> 5E0C11A3"},
      {"several classes, in the line's order",
       "blk:2/0A1B0000,pci:9/11111111,usb:0/00000000,net:1/22222222,gop:0/FFFFFFFF", Outcome::kDeviceChange,
       "devices differ from the baseline (cycle 1): blk 3 -> 2 handles, hash 0A1B2C3D -> 0A1B0000; usb 1 -> 0 "
       "handles, hash 5E0C11A2 -> 00000000; gop 1/33333333 -> not listed"},
      {"no inventory once the run has one", std::nullopt, Outcome::kDeviceChange,
       "no device inventory (no devices line, or one that could not be read): its devices went unchecked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new check for each row, or the first row's baseline would carry over.
    DeviceCheck check;
    CycleRecord first = Cycle(1, Outcome::kReset, kBaseline);
    check.Check(first);
    EXPECT_EQ(first.outcome, Outcome::kReset);
    EXPECT_EQ(check.BaselineSource(), "cycle 1");
    CycleRecord second = Cycle(2, Outcome::kReset, c.devices);
    check.Check(second);
    EXPECT_EQ(OutcomeName(second.outcome), OutcomeName(c.outcome));
    EXPECT_EQ(second.reason, c.reason);
    // The baseline stays the first cycle's: a third like the first passes.
    CycleRecord third = Cycle(3, Outcome::kReset, kBaseline);
    // Had the check adopted the second cycle's inventory, this one would now differ in the rows
    // with changed devices.
    check.Check(third);
    EXPECT_EQ(third.outcome, Outcome::kReset) << third.reason;
  }
}

// A failure keeps its outcome and gains the change in its reason; a stop
// stays a confirmed stop, but fails; a boot that never reached the
// application is not asked for devices.
TEST(DeviceCheckTest, OtherOutcomesAndMissingInventories) {
  // blk loses a handle but keeps its hash, so the count alone must be enough to make a difference.
  const std::string removed = "blk:2/0A1B2C3D,pci:9/11111111,usb:0/00000000,net:1/22222222,gop:1/33333333";
  DeviceCheck check;
  CycleRecord before_any = Cycle(1, Outcome::kReset, std::nullopt);
  check.Check(before_any);  // no baseline yet: nothing to hold it to
  EXPECT_EQ(before_any.outcome, Outcome::kReset);
  EXPECT_FALSE(check.baseline());

  CycleRecord first = Cycle(2, Outcome::kReset, kBaseline);
  // The baseline comes from the first cycle that has an inventory, not from cycle 1 as such.
  check.Check(first);
  EXPECT_EQ(check.BaselineSource(), "cycle 2");

  CycleRecord anomaly = Cycle(3, Outcome::kAnomaly, removed);
  // Set before Check, which appends its own text after "; ".
  anomaly.reason = "missing prompt 3";
  check.Check(anomaly);
  EXPECT_EQ(anomaly.outcome, Outcome::kAnomaly);
  // rfind from position 0 matches only at the start, so the rest of the reason is left open.
  EXPECT_EQ(anomaly.reason.rfind("missing prompt 3; devices differ from the baseline (cycle 2): blk 3 -> 2", 0), 0u)
      << anomaly.reason;

  CycleRecord hang = Cycle(4, Outcome::kHang, std::nullopt);
  hang.reason = "no prompt within 120 s";
  check.Check(hang);
  EXPECT_EQ(hang.outcome, Outcome::kHang);
  EXPECT_EQ(hang.reason, "no prompt within 120 s");

  CycleRecord stopped = Cycle(5, Outcome::kStopped, removed);
  // The flag is separate from the outcome, which is how the stop survives the change to
  // kDeviceChange below.
  stopped.stopped = true;
  check.Check(stopped);
  EXPECT_EQ(stopped.outcome, Outcome::kDeviceChange);
  EXPECT_TRUE(stopped.stopped);
}

TEST(DeviceCheckTest, AGivenBaselineHoldsTheFirstCycleToo) {
  DeviceCheck check(Inventory(kBaseline));
  EXPECT_EQ(check.BaselineSource(), "--device-baseline");
  CycleRecord first =
      Cycle(1, Outcome::kReset, "blk:3/0A1B2C3D,pci:9/11111111,usb:1/5E0C11A2,net:0/00000000,gop:1/33333333");
  check.Check(first);
  EXPECT_EQ(first.outcome, Outcome::kDeviceChange);
  EXPECT_EQ(first.reason,
            "devices differ from the baseline (--device-baseline): net 1 -> 0 handles, hash 22222222 -> 00000000");
  // With a baseline from the start, even a run that has shown no inventory yet would fail here.
  CycleRecord missing = Cycle(2, Outcome::kReset, std::nullopt);
  check.Check(missing);
  EXPECT_EQ(missing.outcome, Outcome::kDeviceChange);
}

TEST(DeviceCheckTest, TheBaselineOptionTakesAnInventoryOrAFileHoldingOne) {
  test_support::TempDir dir;
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is used.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() + "/" + name) << text;
    return dir.path() + "/" + name;
  };
  const std::string log =
      write("console.log", "BdsDxe: starting Boot0001\r\n\x1b[0mreboot-stress: devices dev=" + std::string(kBaseline) +
                               "\r\nPress ESC in 5 seconds\r\n");
  // More fields follow the inventory here, so reading has to end at the space.
  const std::string dump = write(
      "journal.txt", "slot 1 seq=1 boot=1 mark=started dev=" + std::string(kBaseline) + " time=01/02/2026  03:04:05\n");
  const std::string empty = write("empty.txt", "nothing here\n");
  struct Case {
    std::string value;
    bool good;
    std::string error;  // for a bad one
  };
  // Two classes alone are not taken as an inventory, and no file has that name, so the error names
  // both readings. A file that exists but holds none gets a different message.
  const Case cases[] = {
      {kBaseline, true, ""},
      {std::string("dev=") + kBaseline, true, ""},
      {log, true, ""},
      {dump, true, ""},
      {"blk:3/0A1B2C3D,pci:9/11111111", false,
       "--device-baseline: blk:3/0A1B2C3D,pci:9/11111111 is neither a device inventory "
       "(blk:N/HASH,pci:...,usb:...,net:...,gop:...) nor a file holding one"},
      {empty, false,
       "--device-baseline: " + empty + " holds no device inventory (a devices line or dev=blk:N/HASH,...)"},
      {dir.path() + "/absent", false,
       "--device-baseline: " + dir.path() +
           "/absent is neither a device inventory (blk:N/HASH,pci:...,usb:...,net:...,gop:...) nor a file holding one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    journal::DeviceInventory inventory;
    std::string error;
    EXPECT_EQ(ReadDeviceBaseline(c.value, inventory, error), c.good);
    if (c.good) {
      // All the good forms must come back as the same text, class order and hash digits included.
      EXPECT_EQ(InventoryText(inventory), kBaseline);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace cycle_monitor
