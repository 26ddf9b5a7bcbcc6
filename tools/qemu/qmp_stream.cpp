/*
 * Splits incoming QMP bytes into classified messages and builds the command lines to send. Feed
 * keeps an unfinished line in pending_ between calls, so one QmpStream must get a single
 * connection's bytes in order; the command builders are static and share no state.
 */
#include "tools/qemu/qmp_stream.h"

namespace qemu_kit {
namespace {

// No QMP message comes near this; a longer line is garbage, not a message.
constexpr std::size_t kMaxLine = 1 << 20;

QmpMessage Classify(nlohmann::json body) {
  QmpMessage message;
  if (body.contains("QMP")) {
    message.kind = QmpMessage::Kind::kGreeting;
  } else if (body.contains("return")) {
    message.kind = QmpMessage::Kind::kReturn;
  } else if (body.contains("error")) {
    message.kind = QmpMessage::Kind::kError;
  } else if (body.contains("event") && body["event"].is_string()) {
    message.kind = QmpMessage::Kind::kEvent;
    message.event = body["event"].get<std::string>();
  }
  // Moved last, because the event name is copied out of body first.
  message.body = std::move(body);
  return message;
}

}  // namespace

void QmpStream::Feed(std::string_view bytes, std::vector<QmpMessage>& messages) {
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    // With exceptions off, malformed JSON yields a discarded value, which is not an object and is
    // skipped.
    auto body = nlohmann::json::parse(std::string_view(pending_).substr(start, end - start), nullptr, false);
    if (body.is_object()) messages.push_back(Classify(std::move(body)));
  }
  // After `{}\n{"ev`, start is 3 and `{"ev` waits for the next call.
  pending_.erase(0, start);
  if (pending_.size() > kMaxLine) pending_.clear();
}

std::string QmpStream::Capabilities() { return Command("qmp_capabilities"); }

std::string QmpStream::Command(std::string_view name, const nlohmann::json& arguments) {
  nlohmann::json command = {{"execute", name}};
  if (!arguments.is_null()) command["arguments"] = arguments;
  // dump() escapes newlines inside strings, so only the one added here ends the line.
  return command.dump() + "\n";
}

std::string QmpStream::HumanMonitorCommand(std::string_view command_line) {
  return Command("human-monitor-command", {{"command-line", command_line}});
}

}  // namespace qemu_kit
