// A network console that may go away for a while (a console server
// restarted, a switch rebooted): down at the start or dropped in mid-run, it
// is tried again, more slowly each time, until a bound. The run hears when
// it went away and when it came back; past the bound it is lost.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/console_source.h"

namespace cycle_monitor {

class ReconnectingConsole : public ConsoleSource {
 public:
  using Maker = std::function<std::unique_ptr<ConsoleSource>()>;
  // The first wait between tries, and the longest: a server back at once is
  // found at once, one that takes a minute is not hammered meanwhile.
  static constexpr double kFirstWait = 0.25;
  static constexpr double kLongestWait = 4.0;
  // A connection taken again counts as the console back once it has sent
  // something or held this long: a server on its way down still takes a
  // connection for an instant (its listener outlives its clients), and
  // resets it at once, which is the same outage, not a second one.
  static constexpr double kHeldToCountAsBack = 1.0;

  // `make` gives a new, unopened console each try; `bound`: seconds it may
  // stay away; `note` hears of each try at the start (one line).
  ReconnectingConsole(Maker make, double bound, std::function<void(const std::string&)> note);

  std::string Describe() const override { return console_->Describe(); }
  // Tries until it opens or the bound has passed, when a try failed for
  // want of the server; any other error at once.
  std::optional<std::string> Open(asio::io_context& io) override;
  ConsoleTraits Traits() const override { return console_->Traits(); }
  void Start(ConsoleHandlers handlers) override;
  // Keys typed while the console is away are lost, as they would be on the line.
  void Type(char byte) override;
  void NoticeSilentEnd() override;
  void Close() override;

  // Seconds to wait after `tries` failed tries.
  static double WaitAfter(int tries);

 private:
  ConsoleHandlers Relay();
  void GoneAway(double time, const std::string& why);
  void TryAgain();
  void Retry(const std::string& error);
  // A connection that failed, or was dropped before it held: closed, and one
  // more try of the same outage.
  void FailedTry(std::unique_ptr<ConsoleSource> console, const std::string& error);
  // The tries go on after `error`, or the bound has passed and the console is lost.
  void WaitAndTryAgain(const std::string& error);
  // The connection taken again has held: the outage is over at `time`.
  void Back(double time);
  // A time of the console in use, on this console's clock.
  double Shifted(double time) const;

  Maker make_;
  double bound_;
  std::function<void(const std::string&)> note_;
  asio::io_context* io_ = nullptr;
  std::unique_ptr<ConsoleSource> console_;
  // Consoles that went away, closed; not destroyed inside their own handlers.
  std::vector<std::unique_ptr<ConsoleSource>> gone_;
  std::unique_ptr<ConsoleSource> trying_;
  std::optional<asio::steady_timer> wait_;
  ConsoleHandlers handlers_;
  double offset_ = 0;  // this console's time when the one in use was opened
  std::optional<double> away_since_;
  // A connection taken again, not yet counted as back (kHeldToCountAsBack).
  bool unconfirmed_ = false;
  std::optional<asio::steady_timer> held_;
  int tries_ = 0;
  bool closed_ = false;
};

}  // namespace cycle_monitor
