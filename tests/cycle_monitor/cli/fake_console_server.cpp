#include "tests/cycle_monitor/cli/fake_console_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/countdown_contract.h"
#include "tests/countdown_prompt.h"

namespace cycle_monitor_test {
namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240, kNop = 241;
constexpr unsigned char kEcho = 1, kSga = 3, kTerminalType = 24, kNaws = 31, kComPortOption = 44;

std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

const char* CommandName(unsigned char command) {
  switch (command) {
    case kWill: return "WILL";
    case kWont: return "WONT";
    case kDo: return "DO";
    default: return "DONT";
  }
}

}  // namespace

FakeConsoleServer::FakeConsoleServer() { Listen(); }

FakeConsoleServer::FakeConsoleServer(Telnet telnet) : telnet_(true), telnet_settings_(telnet) { Listen(); }

FakeConsoleServer::FakeConsoleServer(int pty_master) : client_(pty_master) {}

FakeConsoleServer::~FakeConsoleServer() {
  Join();
  if (client_ >= 0) close(client_);
  if (listener_ >= 0) close(listener_);
}

FakeConsoleServer::FakeConsoleServer(Down) { Bind(); }

void FakeConsoleServer::Listen() {
  Bind();
  StartListening();
}

// Port 0 the first time (any free port), the same port again after a restart.
void FakeConsoleServer::Bind() {
  // Not inherited by the monitor the test starts: its copy would keep the
  // port listening after this server has closed it.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

void FakeConsoleServer::StartListening() { listen(listener_, 1); }

void FakeConsoleServer::DieDuringBoot(int at_boot, double away_seconds, bool clients_first) {
  die_at_boot_ = at_boot;
  away_seconds_ = away_seconds;
  clients_first_ = clients_first;
}

bool FakeConsoleServer::DieAndComeBack() {
  if (clients_first_) {
    close(client_);
    // Closed once: the number may be another thread's file by the time the
    // listener goes.
    client_ = -1;
    // The monitor tries again at once; the listener still there takes its
    // connection into its queue, and closing the listener a moment later
    // resets it.
    pollfd poll_fd{listener_, POLLIN, 0};
    if (poll(&poll_fd, 1, 10000) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Otherwise the listener first: a monitor quick to come back finds nobody
  // there, not a server half gone.
  close(listener_);
  listener_ = -1;
  if (client_ >= 0) close(client_);
  client_ = -1;
  if (away_seconds_ < 0) return false;
  // The outage itself: how long the server is away is what the test is about.
  std::this_thread::sleep_for(std::chrono::duration<double>(away_seconds_));
  Listen();
  return Accept();
}

void FakeConsoleServer::Join() {
  if (thread_.joinable()) thread_.join();
}

bool FakeConsoleServer::Accept() {
  if (listener_ < 0) return true;
  // Waits at most 30 s for the monitor, so a test whose monitor never
  // connects still ends.
  pollfd poll_fd{listener_, POLLIN, 0};
  if (poll(&poll_fd, 1, 30000) <= 0) return false;
  client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return client_ >= 0;
}

void FakeConsoleServer::ServeHostile(Hostile how) {
  thread_ = std::thread([=, this] {
    if (!Accept()) return;
    std::string chunk;
    if (how == Hostile::kFloodsWithoutSettingThePort) {
      for (int i = 0; i < 1024; ++i) chunk += std::string(62, 'x') + "\r\n";
    } else {
      // What the monitor answers piles up on its side.
      const int small = 4096;
      setsockopt(client_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      // Each asks for an option the monitor refuses, which it must answer.
      for (int i = 0; i < 4096; ++i) chunk += Bytes({kIac, kDo, kTerminalType, kIac, kWill, kNaws});
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hung_up_ && std::chrono::steady_clock::now() < until) {
      pollfd poll_fd{client_, POLLOUT, 0};
      if (poll(&poll_fd, 1, 100) <= 0) continue;
      if (send(client_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
        hung_up_ = true;
      }
    }
  });
}

void FakeConsoleServer::Serve(int boots, int quiet_before_boot, std::string wait_for) {
  thread_ = std::thread([=, this] {
    if (!Accept()) return;
    if (telnet_) {
      // What telnet servers open with: they echo and go without go-ahead,
      // and ask for an option a console client has no use for.
      SendRaw(Bytes({kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kTerminalType}));
    }
    for (int boot = 0; boot < boots && !stopped_ && !hung_up_; ++boot) {
      if (boot == quiet_before_boot) {
        // Goes silent: a hang, until the recovery command has run.
        for (int i = 0; i < 300 && !std::filesystem::exists(wait_for); ++i) Sleep(0.05);
      }
      // A 0xFF in the firmware's text (doubled on a telnet line) and, on
      // telnet, protocol amid the text: a subnegotiation and a NOP.
      if (telnet_) SendRaw(Bytes({kIac, kSb, kTerminalType, 1, kIac, kSe}));
      Send("\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001 \"UEFI Misc Device\" \xff\r\n");
      Sleep(0.2);
      for (int s = countdown::kFirstPromptSeconds; s >= countdown::kLastPromptSeconds && !stopped_; --s) {
        if (boot == die_at_boot_ && s == 2) {
          if (!DieAndComeBack()) return;
          break;  // the machine rebooted while the server was away
        }
        const std::string prompt = countdown_test::PromptLine(s);
        Send(prompt.substr(0, 9));
        if (telnet_) SendRaw(Bytes({kIac, kNop}));
        Send(prompt.substr(9));
        Sleep(0.1);
      }
      if (!stopped_ && boot != die_at_boot_) Sleep(1.0);  // the last second, then the reset
    }
    if (stopped_) Send("BdsDxe: loading Boot0000 \"UiApp\"\r\n");
    // Stay connected, quiet, until the monitor hangs up.
    for (int i = 0; i < 400 && Receive(0.05); ++i) {
    }
  });
}

std::string FakeConsoleServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeConsoleServer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeConsoleServer::subnegotiations() const {
  std::lock_guard lock(mutex_);
  return subnegotiations_;
}

void FakeConsoleServer::Send(const std::string& text) {
  if (!telnet_) return SendRaw(text);
  std::string escaped;
  for (char c : text) {
    escaped += c;
    if (static_cast<unsigned char>(c) == kIac) escaped += c;
  }
  SendRaw(escaped);
}

void FakeConsoleServer::SendRaw(const std::string& bytes) {
  if (hung_up_) return;
  // A monitor that has gone must not kill the test with SIGPIPE.
  const ssize_t sent = listener_ >= 0 ? send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                      : write(client_, bytes.data(), bytes.size());
  if (sent < 0) hung_up_ = true;
}

bool FakeConsoleServer::Receive(double seconds) {
  if (hung_up_) return false;
  pollfd poll_fd{client_, POLLIN, 0};
  if (poll(&poll_fd, 1, std::max(0, static_cast<int>(seconds * 1000))) <= 0) return true;
  char buffer[64];
  const ssize_t got = read(client_, buffer, sizeof buffer);
  if (got <= 0) {
    hung_up_ = true;
    return false;
  }
  for (ssize_t i = 0; i < got; ++i) {
    const auto byte = static_cast<unsigned char>(buffer[i]);
    if (telnet_) {
      TelnetByte(byte);
    } else {
      std::lock_guard lock(mutex_);
      received_ += static_cast<char>(byte);
    }
  }
  if (received().find(countdown::kEscByte) != std::string::npos) stopped_ = true;
  return true;
}

void FakeConsoleServer::TelnetByte(unsigned char byte) {
  switch (state_) {
    case State::kData:
      if (byte == kIac) {
        state_ = State::kIac;
      } else {
        std::lock_guard lock(mutex_);
        received_ += static_cast<char>(byte);
      }
      return;
    case State::kIac:
      state_ = State::kData;
      if (byte == kIac) {
        std::lock_guard lock(mutex_);
        received_ += static_cast<char>(byte);
      } else if (byte >= kWill) {
        command_ = byte;
        state_ = State::kOption;
      } else if (byte == kSb) {
        sb_.clear();
        state_ = State::kSb;
      } else {
        std::lock_guard lock(mutex_);
        commands_.push_back("IAC " + std::to_string(byte));
      }
      return;
    case State::kOption: {
      state_ = State::kData;
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::string(CommandName(command_)) + " " + std::to_string(byte));
      }
      if (byte == kComPortOption && command_ == kWill) {
        const bool refuse = telnet_settings_.com_port == ComPort::kRefuse;
        SendRaw(Bytes({kIac, refuse ? kDont : kDo, kComPortOption}));
      }
      return;
    }
    case State::kSb:
      if (byte == kIac) {
        state_ = State::kSbIac;
      } else {
        sb_ += static_cast<char>(byte);
      }
      return;
    case State::kSbIac:
      if (byte == kSe) {
        state_ = State::kData;
        Subnegotiation(sb_);
      } else {
        sb_ += static_cast<char>(byte);  // IAC IAC inside: one 0xFF
        state_ = State::kSb;
      }
      return;
  }
}

void FakeConsoleServer::Subnegotiation(const std::string& payload) {
  if (payload.empty()) return;
  std::string text = std::to_string(static_cast<unsigned char>(payload[0])) + ":";
  for (std::size_t i = 1; i < payload.size(); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(payload[i]));
    text += hex;
  }
  {
    std::lock_guard lock(mutex_);
    subnegotiations_.push_back(text);
  }
  if (static_cast<unsigned char>(payload[0]) != kComPortOption || payload.size() < 3) return;
  // The server's answer: the command plus 100 and the value it set.
  std::string value = payload.substr(2);
  if (payload[1] == 1 && telnet_settings_.com_port == ComPort::kWrongBaud) value = Bytes({0, 0, 0x25, 0x80});
  std::string reply = Bytes({kIac, kSb, kComPortOption, static_cast<unsigned char>(payload[1] + 100)});
  for (char c : value) {
    reply += c;
    if (static_cast<unsigned char>(c) == kIac) reply += c;
  }
  SendRaw(reply + Bytes({kIac, kSe}));
}

void FakeConsoleServer::Sleep(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Read once: time left that is gone by a second reading of the clock
    // would be a negative wait, which poll takes as forever.
    const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !Receive(left)) return;
  }
}

}  // namespace cycle_monitor_test
