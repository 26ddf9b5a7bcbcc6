// QEMU's machine protocol (QMP) as a stream of JSON messages, one a line, for
// whichever I/O loop carries the bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qemu_kit {

struct QmpMessage {
  enum class Kind { kGreeting, kReturn, kError, kEvent, kUnknown };
  Kind kind = Kind::kUnknown;
  std::string event;  // for kEvent: "RESET", "SHUTDOWN", ...
  nlohmann::json body;
};

class QmpStream {
 public:
  // Adds the bytes read and appends every message they complete.
  void Feed(std::string_view bytes, std::vector<QmpMessage>& messages);

  // The first command QMP accepts, which switches it to command mode.
  static std::string Capabilities();
  // A command as a line to send.
  static std::string Command(std::string_view name, const nlohmann::json& arguments = nullptr);
  // A human monitor command (such as "sendkey esc") wrapped for QMP.
  static std::string HumanMonitorCommand(std::string_view command_line);

 private:
  std::string pending_;
};

}  // namespace qemu_kit
