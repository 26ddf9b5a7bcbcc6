// Where a run's console comes from: QEMU booted here, a serial port, a TCP or
// telnet console server, a program's standard input and output, or a saved
// log replayed. The run drives every one of them
// the same way; the kind is chosen once, from the options.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace asio {
class io_context;
}

namespace cycle_monitor {

struct SessionSettings;

// What a console reports to the run, each with the console's own time.
struct ConsoleHandlers {
  std::function<void(double time, std::string_view bytes)> bytes;
  std::function<void(double time)> reset;  // a platform reset reported beside the console
  // A replayed log's mark of what its live run saw or did beside the console.
  std::function<void(double time, std::string_view mark)> mark;
  // The console went away: `broken_off` when the run was not over (QEMU or
  // the connection died), not for the end of a replayed log.
  std::function<void(double time, const std::string& why, bool broken_off)> ended;
};

class ConsoleSource {
 public:
  virtual ~ConsoleSource() = default;
  // What was watched, for the reports: "qemu disk.img", "tcp host:2000".
  virtual std::string Describe() const = 0;
  // Opens the console; a setup error returns its one-line message.
  virtual std::optional<std::string> Open(asio::io_context& io) = 0;
  // What this console lets the tracker know; called after Open.
  virtual void Adjust(SessionSettings& settings) const = 0;
  virtual void Start(ConsoleHandlers handlers) = 0;
  virtual void Type(char byte) = 0;
  // Called at every tick of a real-time run: notices a console that died quietly.
  virtual void Check() {}
  virtual void Close() = 0;
  // A live console runs on the wall clock and gets ticks; a replay carries
  // its own times and runs as fast as it can be read.
  virtual bool RealTime() const { return true; }
  // Seconds since the console was opened (a replay: the time it has reached).
  // Whole milliseconds, the resolution of a console log's times: a replay of
  // the log then sees the very times the live run decided on.
  virtual double Now() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
    return std::round(seconds * 1000) / 1000;
  }

 protected:
  void MarkOpened() { opened_ = std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};


}  // namespace cycle_monitor
