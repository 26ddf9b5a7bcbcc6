/*
 * Turns a cycle's device inventory into a verdict by holding it to a baseline and wording each
 * difference. The baseline is either read beforehand by ReadDeviceBaseline, from the option's own
 * text or from a file, or learned by DeviceCheck::Check from the first record that carries an
 * inventory. Later records go through DeviceChanges, and Check writes what it finds into the
 * record's reason and outcome. As the first inventory can become the baseline, the order in which
 * records are checked matters.
 */
#include "tools/cycle-monitor/tracking/device_check.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace cycle_monitor {
namespace {

// Eight hex digits and the terminating null fill the nine bytes exactly, so a 32-bit hash is never
// cut short.
std::string Hash(std::uint32_t hash) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hash));
  return text;
}

std::string ClassText(const journal::DeviceClassCount& count) {
  return count.listed ? std::to_string(count.handles) + "/" + Hash(count.hash) : "not listed";
}

// One class's change: its handles and its hash from -> to, only what moved.
std::string ClassChange(const journal::DeviceClassCount& was, const journal::DeviceClassCount& now) {
  // A class missing on one side has no figures to set against each other, so each side is worded
  // whole: "usb 1/0A1B2C3D -> not listed".
  if (!was.listed || !now.listed) return now.name + " " + ClassText(was) + " -> " + ClassText(now);
  std::string text = now.name;
  if (was.handles != now.handles) {
    text += " " + std::to_string(was.handles) + " -> " + std::to_string(now.handles) + " handles,";
  } else {
    // With the count unchanged only the hash tells the difference: "blk (2 handles) hash ...".
    text += " (" + std::to_string(now.handles) + (now.handles == 1 ? " handle)" : " handles)");
  }
  return text + " hash " + Hash(was.hash) + " -> " + Hash(now.hash);
}

// The inventory in `text`: the whole text, after "dev=", or in its first
// devices line or dev= field.
std::optional<journal::DeviceInventory> FindInventory(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' ')) {
    trimmed.remove_suffix(1);
  }
  if (trimmed.substr(0, 4) == "dev=") trimmed.remove_prefix(4);
  if (auto inventory = journal::ParseDeviceInventory(trimmed)) return inventory;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (auto inventory = journal::ParseDevicesLine(line)) return inventory;
    const std::size_t at = line.find("dev=");
    // The field must open its line or follow a space, so a longer word that merely ends in "dev="
    // is not taken for it.
    if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
    const std::size_t end = line.find(' ', at);
    // With "dev=" at 10 and the next space at 30, the value is the 16 characters from 14; without
    // a space it runs to the line's end.
    if (auto inventory =
            journal::ParseDeviceInventory(line.substr(at + 4, end == std::string::npos ? end : end - at - 4))) {
      return inventory;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string InventoryText(const journal::DeviceInventory& inventory) {
  std::string text;
  for (const journal::DeviceClassCount& count : inventory) {
    text += (text.empty() ? "" : ",") + count.name + ":" + std::to_string(count.handles) + "/" + Hash(count.hash);
  }
  return text;
}

std::string DeviceChanges(const journal::DeviceInventory& baseline, const journal::DeviceInventory& inventory) {
  std::string text;
  // Classes are paired by position, not by name, so both inventories must hold them in the same
  // order.
  for (std::size_t i = 0; i < baseline.size() && i < inventory.size(); ++i) {
    if (baseline[i] == inventory[i]) continue;
    text += (text.empty() ? "" : "; ") + ClassChange(baseline[i], inventory[i]);
  }
  return text;
}

bool ReadDeviceBaseline(const std::string& value, journal::DeviceInventory& inventory, std::string& error) {
  // The value is tried as an inventory first; a file is opened only when that fails. `inventory`
  // is written only on success.
  if (auto parsed = FindInventory(value)) {
    inventory = *parsed;
    return true;
  }
  std::ifstream file(value, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty file's buffer sets the stream's fail bit, so an empty file gets the last
  // message, like one that cannot be opened.
  if (file && (text << file.rdbuf())) {
    if (auto parsed = FindInventory(text.str())) {
      inventory = *parsed;
      return true;
    }
    error = "--device-baseline: " + value + " holds no device inventory (a devices line or dev=blk:N/HASH,...)";
    return false;
  }
  error = "--device-baseline: " + value +
          " is neither a device inventory (blk:N/HASH,pci:...,usb:...,net:...,gop:...) nor a file holding one";
  return false;
}

void DeviceCheck::Check(CycleRecord& record) {
  std::string change;
  if (record.devices) {
    if (!baseline_) {
      baseline_ = record.devices;
      baseline_cycle_ = record.number;
      return;
    }
    change = DeviceChanges(*baseline_, *record.devices);
    if (change.empty()) return;
    change = "devices differ from the baseline (" + BaselineSource() + "): " + change;
  } else {
    // A boot that failed before the application ran has nothing to show.
    if (!baseline_ || IsFailure(record.outcome)) return;
    change = "no device inventory (no devices line, or one that could not be read): its devices went unchecked";
  }
  record.reason += (record.reason.empty() ? "" : "; ") + change;
  // A cycle that had already failed keeps its first outcome, so it is still counted once, under
  // that failure.
  if (!IsFailure(record.outcome)) record.outcome = Outcome::kDeviceChange;
}

std::string DeviceCheck::BaselineSource() const {
  if (!baseline_) return "";
  return given_ ? "--device-baseline" : "cycle " + std::to_string(baseline_cycle_);
}

}  // namespace cycle_monitor
