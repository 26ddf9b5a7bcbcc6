// cycle-monitor: watches the reboot cycle of reboot-stress on a console.
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "console_log.h"
#include "options.h"
#include "process.h"
#include "qemu.h"
#include "report.h"
#include "session.h"

namespace cycle_monitor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEscByte = '\x1b';
constexpr auto kTick = std::chrono::milliseconds(100);

int SetupError(const std::string& message) {
  std::cerr << "cycle-monitor: " << message << "\n";
  return 2;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string SourceText(const Options& options) {
  if (!options.qemu_image.empty()) return "qemu " + options.qemu_image;
  if (!options.serial_device.empty()) return "serial " + options.serial_device + " " + std::to_string(options.baud);
  if (!options.tcp_address.empty()) return "tcp " + options.tcp_address;
  return "replay " + options.replay_file;
}

// Reads any stream that has async_read_some / async_write_some.
class ConsoleLink {
 public:
  using ReadHandler = std::function<void(const asio::error_code&, std::string_view)>;
  virtual ~ConsoleLink() = default;
  virtual void StartReading(ReadHandler handler) = 0;
  virtual void WriteByte(char byte) = 0;
  virtual void Close() = 0;
};

template <typename Stream>
class StreamLink : public ConsoleLink {
 public:
  // `reader` delivers the console; `writer` (may be the same) takes keys.
  StreamLink(Stream reader, std::optional<Stream> writer) : reader_(std::move(reader)), writer_(std::move(writer)) {}

  void StartReading(ReadHandler handler) override {
    handler_ = std::move(handler);
    ReadMore();
  }
  void WriteByte(char byte) override {
    pending_.push_back(byte);
    if (!writing_) WriteMore();
  }
  void Close() override {
    asio::error_code ignored;
    reader_.close(ignored);
    if (writer_) writer_->close(ignored);
  }

 private:
  Stream& Writer() { return writer_ ? *writer_ : reader_; }
  void ReadMore() {
    reader_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code& error, std::size_t size) {
      handler_(error, std::string_view(buffer_.data(), size));
      if (!error) ReadMore();
    });
  }
  void WriteMore() {
    if (pending_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    out_ = pending_.front();
    pending_.pop_front();
    asio::async_write(Writer(), asio::buffer(&out_, 1), [this](const asio::error_code& error, std::size_t) {
      if (error) {
        pending_.clear();
        writing_ = false;
        return;
      }
      WriteMore();
    });
  }

  Stream reader_;
  std::optional<Stream> writer_;
  std::array<char, 4096> buffer_{};
  ReadHandler handler_;
  std::deque<char> pending_;
  char out_ = 0;
  bool writing_ = false;
};

// Follows QEMU's QMP events to learn the exact moment of each platform reset.
class QmpClient {
 public:
  QmpClient(asio::io_context& io, std::function<void()> on_reset) : socket_(io), on_reset_(std::move(on_reset)) {}
  bool Connect(const std::string& path) {
    asio::error_code error;
    socket_.connect(asio::local::stream_protocol::endpoint(path), error);
    if (error) return false;
    static const std::string kHello = "{\"execute\":\"qmp_capabilities\"}\n";
    asio::write(socket_, asio::buffer(kHello), error);
    if (error) return false;
    ReadMore();
    return true;
  }
  void Quit() {
    asio::error_code error;
    static const std::string kQuit = "{\"execute\":\"quit\"}\n";
    asio::write(socket_, asio::buffer(kQuit), error);
  }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void ReadMore() {
    socket_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code& error, std::size_t size) {
      if (error) return;
      line_.append(buffer_.data(), size);
      for (std::size_t end; (end = line_.find('\n')) != std::string::npos; line_.erase(0, end + 1)) {
        const auto message = nlohmann::json::parse(line_.substr(0, end), nullptr, false);
        if (message.is_object() && message.value("event", "") == "RESET") on_reset_();
      }
      if (line_.size() > 65536) line_.clear();  // no QMP message is that long
      ReadMore();
    });
  }

  asio::local::stream_protocol::socket socket_;
  std::function<void()> on_reset_;
  std::array<char, 2048> buffer_{};
  std::string line_;
};

class LiveRun : public SessionActions {
 public:
  LiveRun(asio::io_context& io, const Options& options) : io_(io), options_(options), timer_(io), signals_(io) {}

  double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  // Opens the console; a setup error returns its message.
  std::optional<std::string> Open() {
    start_ = Clock::now();
    if (!options_.qemu_image.empty()) return OpenQemu();
    if (!options_.serial_device.empty()) return OpenSerial();
    return OpenTcp();
  }

  int Run(Session& session) {
    session_ = &session;
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.async_wait([this](const asio::error_code& error, int) {
      if (error) return;
      session_->Interrupt(Now());
      Shutdown();
    });
    link_->StartReading([this](const asio::error_code& error, std::string_view bytes) {
      if (stopping_) return;
      if (!bytes.empty()) session_->OnBytes(Now(), bytes);
      if (error) {
        std::string why = "the console closed";
        if (qemu_ && qemu_->pid() > 0) {
          const int status = StopProcess(qemu_->pid(), 2.0);
          qemu_->Forget();
          why = "QEMU " + DescribeExit(status) + LastQemuError();
        } else if (qemu_) {
          why = "QEMU ended" + LastQemuError();
        }
        session_->OnEnd(Now(), why, true);
      }
      if (session_->Done()) Shutdown();
    });
    Tick();
    io_.run();
    const int status = session.Finish(Now());
    return status;
  }

  bool resets_reported() const { return resets_reported_; }
  void SendEsc() override { link_->WriteByte(kEscByte); }

  void StartRecovery(const CycleRecord& hung) override {
    SpawnOptions spawn;
    spawn.extra_environment.push_back("CYCLE_MONITOR_CYCLE=" + std::to_string(hung.number));
    std::string error;
    if (!Spawn(options_.on_hang, spawn, recovery_pid_, error)) {
      recovery_pid_ = -1;
      session_->OnRecovered(Now(), "failed: " + error);
      return;
    }
    recovery_started_ = Now();
  }

 private:
  std::optional<std::string> OpenQemu() {
    qemu_ = std::make_unique<QemuMachine>();
    QemuSetup setup;
    setup.binary = options_.qemu_binary;
    setup.image = options_.qemu_image;
    setup.ovmf_code = options_.ovmf_code;
    setup.ovmf_vars = options_.ovmf_vars;
    std::string error;
    if (!qemu_->Start(setup, error)) return error;
    asio::posix::stream_descriptor reader(io_, dup(qemu_->console_read_fd()));
    asio::posix::stream_descriptor writer(io_, dup(qemu_->console_write_fd()));
    link_ = std::make_unique<StreamLink<asio::posix::stream_descriptor>>(std::move(reader), std::move(writer));
    // QMP comes up with QEMU; until then resets are known from the console alone.
    qmp_ = std::make_unique<QmpClient>(io_, [this] { session_->OnReset(Now()); });
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (qmp_->Connect(qemu_->qmp_socket())) {
        resets_reported_ = true;
        break;
      }
      if (auto status = PollExit(qemu_->pid())) {
        qemu_->Forget();
        return "QEMU " + DescribeExit(*status) + LastQemuError();
      }
      usleep(100000);
    }
    return std::nullopt;
  }

  std::optional<std::string> OpenSerial() {
    asio::serial_port port(io_);
    asio::error_code error;
    port.open(options_.serial_device, error);
    if (error) return "cannot open the serial port " + options_.serial_device + ": " + error.message();
    using Port = asio::serial_port_base;
    port.set_option(Port::baud_rate(options_.baud), error);
    if (!error) port.set_option(Port::character_size(8), error);
    if (!error) port.set_option(Port::parity(Port::parity::none), error);
    if (!error) port.set_option(Port::stop_bits(Port::stop_bits::one), error);
    if (!error) port.set_option(Port::flow_control(Port::flow_control::none), error);
    if (error) return "cannot set up the serial port " + options_.serial_device + ": " + error.message();
    link_ = std::make_unique<StreamLink<asio::serial_port>>(std::move(port), std::nullopt);
    return std::nullopt;
  }

  std::optional<std::string> OpenTcp() {
    std::string host, port;
    SplitHostPort(options_.tcp_address, host, port);
    asio::ip::tcp::resolver resolver(io_);
    asio::error_code error;
    const auto endpoints = resolver.resolve(host, port, error);
    if (error) return "cannot resolve " + host + ": " + error.message();
    asio::ip::tcp::socket socket(io_);
    // Connect with a deadline: an unreachable console server must not stall us for minutes.
    asio::error_code connect_error = asio::error::timed_out;
    asio::async_connect(socket, endpoints, [&](const asio::error_code& result, const asio::ip::tcp::endpoint&) {
      connect_error = result;
    });
    io_.run_for(std::chrono::seconds(10));
    io_.restart();
    if (connect_error) {
      socket.close(error);
      return "cannot connect to " + options_.tcp_address + ": " + connect_error.message();
    }
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    link_ = std::make_unique<StreamLink<asio::ip::tcp::socket>>(std::move(socket), std::nullopt);
    return std::nullopt;
  }

  // Keeps the tail of QEMU's error output, for the message if it dies.
  void DrainQemuErrors() {
    if (!qemu_ || qemu_->stderr_fd() < 0) return;
    char buffer[4096];
    for (ssize_t got; (got = read(qemu_->stderr_fd(), buffer, sizeof buffer)) > 0;) {
      qemu_errors_.append(buffer, static_cast<std::size_t>(got));
      if (qemu_errors_.size() > 8192) qemu_errors_.erase(0, qemu_errors_.size() - 4096);
    }
  }

  std::string LastQemuError() {
    DrainQemuErrors();
    std::string text = qemu_errors_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t line = text.rfind('\n');
    if (line != std::string::npos) text.erase(0, line + 1);
    return text.empty() ? "" : ": " + text;
  }

  void Tick() {
    timer_.expires_after(kTick);
    timer_.async_wait([this](const asio::error_code& error) {
      if (error || stopping_) return;
      const double now = Now();
      DrainQemuErrors();
      if (recovery_pid_ > 0) {
        if (auto status = PollExit(recovery_pid_)) {
          recovery_pid_ = -1;
          session_->OnRecovered(now, DescribeExit(*status));
        } else if (now - recovery_started_ > options_.hang_timeout) {
          const int stopped = StopProcess(recovery_pid_, 2.0);
          recovery_pid_ = -1;
          session_->OnRecovered(now, "timed out and was " + DescribeExit(stopped));
        }
      }
      if (qemu_ && qemu_->pid() > 0 && !session_->Done()) {
        if (auto status = PollExit(qemu_->pid())) {
          qemu_->Forget();
          session_->OnEnd(now, "QEMU " + DescribeExit(*status) + LastQemuError(), true);
        }
      }
      session_->OnTick(now);
      if (session_->Done()) {
        Shutdown();
        return;
      }
      Tick();
    });
  }

  void Shutdown() {
    if (stopping_) return;
    stopping_ = true;
    asio::error_code ignored;
    timer_.cancel();
    signals_.cancel(ignored);
    link_->Close();
    if (recovery_pid_ > 0) StopProcess(recovery_pid_, 2.0);
    recovery_pid_ = -1;
    if (qemu_) {
      if (qmp_ && qemu_->pid() > 0) qmp_->Quit();
      if (qmp_) qmp_->Close();
      qemu_->Stop();
    }
  }

  asio::io_context& io_;
  const Options& options_;
  Clock::time_point start_ = Clock::now();
  asio::steady_timer timer_;
  asio::signal_set signals_;
  std::unique_ptr<ConsoleLink> link_;
  std::unique_ptr<QemuMachine> qemu_;
  std::unique_ptr<QmpClient> qmp_;
  Session* session_ = nullptr;
  std::string qemu_errors_;
  pid_t recovery_pid_ = -1;
  double recovery_started_ = 0;
  bool stopping_ = false;
  bool resets_reported_ = false;
};

class NoActions : public SessionActions {
 public:
  void SendEsc() override {}
  void StartRecovery(const CycleRecord&) override {}
};

bool OpenReports(const Options& options, Session& session, std::string& error) {
  ReportContext context{SourceText(options), UtcNow(), options.cycles};
  if (!options.json.empty()) {
    auto report = OpenJsonReport(options.json, context, error);
    if (!report) return false;
    session.AddReport(std::move(report));
  }
  if (!options.csv.empty()) {
    auto report = OpenCsvReport(options.csv, error);
    if (!report) return false;
    session.AddReport(std::move(report));
  }
  if (!options.junit.empty()) {
    auto report = OpenJunitReport(options.junit, context, error);
    if (!report) return false;
    session.AddReport(std::move(report));
  }
  return session.OpenLogs(error);
}

SessionSettings MakeSettings(const Options& options) {
  SessionSettings settings;
  settings.tracker.hang_timeout = options.hang_timeout;
  settings.tracker.stop_timeout = options.stop_timeout;
  settings.tracker.boot_seen_from_start = !options.qemu_image.empty();
  // A machine already cycling may be caught in the middle of a countdown.
  settings.tracker.join_mid_countdown = !options.serial_device.empty() || !options.tcp_address.empty();
  settings.cycles = options.cycles;
  settings.duration = options.duration;
  settings.recover_on_hang = !options.on_hang.empty();
  settings.log_dir = options.log_dir;
  settings.hang_log_fallback_dir = ".";
  return settings;
}

// True when writing `output` would overwrite the log being replayed.
bool Overwrites(const std::string& output, const std::string& input) {
  std::error_code error;
  return !output.empty() && std::filesystem::equivalent(output, input, error) && !error;
}

int Replay(const Options& options) {
  std::ifstream file(options.replay_file, std::ios::binary);
  if (!file) return SetupError("cannot read the log " + options.replay_file);
  const std::string console_log = options.log_dir.empty() ? "" : options.log_dir + "/console.log";
  for (const std::string& output : {options.json, options.csv, options.junit, console_log}) {
    if (Overwrites(output, options.replay_file)) {
      return SetupError("refusing to overwrite the log being replayed: " + output);
    }
  }
  std::array<char, 65536> buffer{};
  file.read(buffer.data(), buffer.size());
  std::streamsize got = file.gcount();
  if (file.bad()) return SetupError("cannot read the log " + options.replay_file);

  LogReplayReader reader;
  reader.Detect(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  SessionSettings settings = MakeSettings(options);
  settings.can_type = false;
  settings.tracker.timed = reader.timed();
  settings.tracker.boot_seen_from_start = false;
  NoActions actions;
  Session session(settings, actions, 0);
  Progress progress(stdout, false, std::nullopt);
  session.SetProgress(&progress);
  std::string error;
  if (!OpenReports(options, session, error)) return SetupError(error);
  if (!reader.timed()) progress.Note("the log has no times: boot times and hangs cannot be measured");

  double last_time = 0;
  const LogReplayReader::Sink sink = [&](double time, std::string_view bytes) {
    last_time = time;
    session.OnBytes(time, bytes);
  };
  while (got > 0 && !session.Done()) {
    reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), sink);
    file.read(buffer.data(), buffer.size());
    got = file.gcount();
  }
  reader.Finish(sink);
  session.OnEnd(last_time, "end of the log", false);
  return session.Finish(last_time);
}

int Live(const Options& options) {
  asio::io_context io;
  LiveRun run(io, options);
  if (auto error = run.Open()) return SetupError(*error);
  SessionSettings settings = MakeSettings(options);
  settings.tracker.resets_reported = run.resets_reported();
  Session session(settings, run, 0);
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  Progress progress(stdout, terminal, options.cycles);
  session.SetProgress(&progress);
  std::string error;
  if (!OpenReports(options, session, error)) return SetupError(error);
  progress.Note("watching " + SourceText(options) + (options.cycles ? ", " + std::to_string(*options.cycles) + " cycles" : ""));
  return run.Run(session);
}

}  // namespace
}  // namespace cycle_monitor

int main(int argc, char** argv) {
  using namespace cycle_monitor;
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  if (auto status = ParseOptions(argc, argv, options, std::cout, std::cerr)) return *status;
  try {
    if (!options.replay_file.empty()) return Replay(options);
    return Live(options);
  } catch (const std::exception& error) {
    std::cerr << "cycle-monitor: " << error.what() << "\n";
    return 2;
  }
}
