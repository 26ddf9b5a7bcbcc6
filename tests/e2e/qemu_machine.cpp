/*
 * Runs a QEMU machine for a test and turns its two channels into state the test can query. Start
 * boots it and completes the QMP handshake; after that the waiting calls drive Pump, which polls
 * both sockets and appends to the serial transcript, the reset list and the count of QMP replies.
 * Nothing is read between those calls, as no thread runs in the background. Offsets into the
 * transcript tie resets, arrival times and prompts together.
 */
#include "tests/e2e/qemu_machine.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"

namespace e2e {
namespace {

constexpr std::string_view kPromptHead = countdown::kPromptHead;

// A send may take only part of the bytes, so the rest is retried. MSG_NOSIGNAL makes a closed peer
// an ordinary error instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Serial bytes as a reader wants them in a failure report: line feeds break
// lines, a carriage return shows as \r, other control bytes as \e or \xNN.
void AppendVisible(std::string& out, std::string_view bytes) {
  // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits: 0xC3
  // becomes \xC3.
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

QemuMachine::QemuMachine(MachineOptions options) : options_(std::move(options)) {}

QemuMachine::~QemuMachine() { machine_.Stop(); }

bool QemuMachine::Start(std::string* error) {
  qemu_kit::MachineSettings settings;
  settings.image = options_.disk_image;
  settings.firmware.secure_boot = options_.secure_boot;
  settings.writable_image = options_.writable_image;
  settings.usb_stick = options_.usb_stick;
  settings.state_dir = options_.state_dir;
  if (!machine_.Start(settings, *error)) return false;
  // QMP accepts commands only after capabilities negotiation.
  const std::size_t returns_before = qmp_returns_;
  if (!SendAll(machine_.qmp_fd(), qemu_kit::QmpStream::Capabilities()) ||
      !WaitUntil([&] { return qmp_returns_ > returns_before; }, Clock::now() + std::chrono::seconds(30))) {
    *error = "QEMU did not answer on QMP:\n" + Report();
    return false;
  }
  return true;
}

void QemuMachine::ReadSerial() {
  char buffer[4096];
  ssize_t n = read(machine_.serial_fd(), buffer, sizeof buffer);
  if (n > 0) {
    // The size before the append is the offset of this chunk's first byte; ArrivalOf relies on
    // these offsets rising.
    arrivals_.emplace_back(serial_.size(), Clock::now());
    serial_.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    exited_ = true;
  }
}

void QemuMachine::ReadQmp() {
  char buffer[4096];
  ssize_t n = read(machine_.qmp_fd(), buffer, sizeof buffer);
  if (n > 0) {
    std::vector<qemu_kit::QmpMessage> messages;
    qmp_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), messages);
    for (const qemu_kit::QmpMessage& message : messages) {
      using Kind = qemu_kit::QmpMessage::Kind;
      if (message.kind == Kind::kEvent && message.event == "RESET") {
        resets_.push_back({serial_.size(), Clock::now()});
      } else if (message.kind == Kind::kReturn || message.kind == Kind::kError) {
        // An error reply counts too, so a waiting command ends on either answer.
        ++qmp_returns_;
      }
    }
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    exited_ = true;
  }
}

// Does one poll of at most 100 ms, so callers get to recheck their condition and deadline often. A
// deadline already past clamps to 0 and still collects what is waiting.
void QemuMachine::Pump(Clock::time_point until) {
  if (exited_ || machine_.serial_fd() < 0) return;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  pollfd fds[2] = {{machine_.serial_fd(), POLLIN, 0}, {machine_.qmp_fd(), POLLIN, 0}};
  int ready = poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, 100)));
  if (ready <= 0) return;
  // Serial first: a reset reported on QMP comes after everything the guest
  // printed before it, and the transcript must keep that order.
  if (fds[0].revents) ReadSerial();
  // Testing revents as a whole also catches a hang-up, which the read then reports as the end.
  if (fds[1].revents) ReadQmp();
}

// The condition is tested before the deadline, so one that already holds succeeds even when time
// is up. It must depend on state that Pump changes, or on time.
bool QemuMachine::WaitUntil(const std::function<bool()>& condition, Clock::time_point deadline) {
  while (!condition()) {
    if (exited_ || Clock::now() >= deadline) return condition();
    Pump(deadline);
  }
  return true;
}

void QemuMachine::Observe(Clock::duration duration) {
  const auto until = Clock::now() + duration;
  while (!exited_ && Clock::now() < until) Pump(until);
}

std::size_t QemuMachine::WaitForSerial(std::string_view text, std::size_t from, Clock::time_point deadline) {
  std::size_t found = std::string::npos;
  // Each round searches the whole transcript from the start offset, so text split over two reads
  // is still found.
  WaitUntil(
      [&] {
        found = serial_.find(text, from);
        return found != std::string::npos;
      },
      deadline);
  return found;
}

bool QemuMachine::WaitForResets(std::size_t count, Clock::time_point deadline) {
  return WaitUntil([&] { return resets_.size() >= count; }, deadline);
}

void QemuMachine::TypeOnSerial(std::string_view bytes) { SendAll(machine_.serial_fd(), bytes); }

void QemuMachine::KillNow() {
  // The guard matters because kill with a pid of 0 or -1 would signal a whole group of processes.
  if (machine_.pid() > 0) kill(machine_.pid(), SIGKILL);
  machine_.WaitForExit();
  machine_.Stop();
  exited_ = true;
}

// True means that QEMU replied, not that the command succeeded, since error replies are counted as
// well.
bool QemuMachine::MonitorCommand(std::string_view command, Clock::time_point deadline) {
  const std::size_t returns_before = qmp_returns_;
  return SendAll(machine_.qmp_fd(), qemu_kit::QmpStream::HumanMonitorCommand(command)) &&
         WaitUntil([&] { return qmp_returns_ > returns_before; }, deadline);
}

Clock::time_point QemuMachine::ArrivalOf(std::size_t offset) const {
  // Finds the first chunk starting after the offset and steps back one. With chunks at 0, 10 and
  // 25, offset 12 finds 25 and yields the chunk at 10. With no chunks the result is the clock's
  // zero time.
  auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), offset,
                                [](std::size_t value, const auto& arrival) { return value < arrival.first; });
  return after == arrivals_.begin() ? Clock::time_point{} : std::prev(after)->second;
}

std::string QemuMachine::Report() const {
  std::string out = "---- serial console ----\n";
  std::size_t at = 0;
  for (const ResetEvent& reset : resets_) {
    AppendVisible(out, std::string_view(serial_).substr(at, reset.serial_offset - at));
    out += "\n---- platform reset ----\n";
    at = reset.serial_offset;
  }
  AppendVisible(out, std::string_view(serial_).substr(at));
  out += "\n---- QEMU ----\n";
  std::ifstream log(machine_.log_path());
  std::stringstream text;
  text << log.rdbuf();
  out += text.str();
  if (exited_) out += "(QEMU has exited)\n";
  return out;
}

std::vector<Prompt> FindPrompts(const std::string& serial, std::size_t from, std::size_t to) {
  std::vector<Prompt> prompts;
  // Cutting at the end first means a prompt that straddles it fails the full comparison and counts
  // as malformed.
  const std::string_view text = std::string_view(serial).substr(0, std::min(to, serial.size()));
  for (std::size_t at = text.find(kPromptHead, from); at != std::string_view::npos;
       at = text.find(kPromptHead, at + 1)) {
    const std::string_view rest = text.substr(at + kPromptHead.size());
    int seconds = -1;
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      // The digit only selects which line to expect; the whole line, ending included, must match
      // or seconds stays -1.
      const std::string line = countdown_test::PromptLine(rest[0] - '0');
      if (text.substr(at, line.size()) == line) seconds = rest[0] - '0';
    }
    prompts.push_back({seconds, at});
  }
  return prompts;
}

std::vector<int> SecondsOf(const std::vector<Prompt>& prompts) {
  std::vector<int> seconds;
  for (const Prompt& prompt : prompts) seconds.push_back(prompt.seconds);
  return seconds;
}

}  // namespace e2e
