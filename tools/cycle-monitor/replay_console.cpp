/*
 * Feeds a saved log to the session's handlers in chunks, each posted to the I/O loop. Open reads
 * the first chunk to detect the format, Adjust passes the result on, and Start begins the chain of
 * ReadMore calls, so they must run in that order.
 */
#include "tools/cycle-monitor/replay_console.h"

#include <asio.hpp>

#include "tools/cycle-monitor/session.h"

namespace cycle_monitor {

std::optional<std::string> ReplayConsole::Open(asio::io_context& io) {
  io_ = &io;
  file_.open(path_, std::ios::binary);
  if (!file_) return "cannot read the log " + path_;
  file_.read(buffer_.data(), buffer_.size());
  // Only bad() counts as failure: a log shorter than the buffer sets the end and fail bits in
  // normal use.
  if (file_.bad()) return "cannot read the log " + path_;
  held_ = static_cast<std::size_t>(file_.gcount());
  reader_.Detect(std::string_view(buffer_.data(), held_));
  return std::nullopt;
}

void ReplayConsole::Adjust(SessionSettings& settings) const {
  settings.can_type = false;
  settings.tracker.timed = reader_.timed();
  settings.tracker.boot_seen_from_start = false;
}

void ReplayConsole::Start(ConsoleHandlers handlers) {
  handlers_ = std::move(handlers);
  asio::post(*io_, [this] { ReadMore(); });
}

// A chunk at a time through the I/O loop, so that a signal is handled
// between chunks like anywhere else in a run.
void ReplayConsole::ReadMore() {
  if (closed_) return;
  const LogReplayReader::Sink sink = [this](double time, std::string_view bytes) {
    time_ = time;
    // A handler may call Close in mid-chunk; the rest is then dropped.
    if (!closed_) handlers_.bytes(time, bytes);
  };
  if (held_ == 0) {
    file_.read(buffer_.data(), buffer_.size());
    held_ = static_cast<std::size_t>(file_.gcount());
  }
  if (held_ > 0) {
    reader_.Feed(std::string_view(buffer_.data(), held_), sink);
    held_ = 0;
    asio::post(*io_, [this] { ReadMore(); });
    return;
  }
  reader_.Finish(sink);
  // Finish can still deliver bytes, and their handler may close the console.
  if (closed_) return;
  if (file_.bad()) {
    handlers_.ended(time_, "cannot read the log " + path_, true);
  } else {
    handlers_.ended(time_, "end of the log", false);
  }
}

}  // namespace cycle_monitor
