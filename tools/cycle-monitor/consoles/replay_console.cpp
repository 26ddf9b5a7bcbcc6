#include "tools/cycle-monitor/consoles/replay_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/cycle-monitor/consoles/replay_input.h"
#include "tools/cycle-monitor/evidence/log_header.h"

namespace cycle_monitor {
namespace {

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// A later run in a file of joined logs: the line its header mark is on,
// counted from 1, and the byte where that line begins.
struct LaterRuns {
  std::uint64_t count = 0;
  std::uint64_t first_line = 0;
  std::uint64_t first_offset = 0;
};

// Finds the header marks after the first line of a regular file, reading it
// through once without moving its offset. Only a line's beginning is kept.
LaterRuns FindLaterRuns(int fd) {
  LaterRuns runs;
  std::array<char, 65536> chunk{};
  std::string head;  // the current line's first bytes
  constexpr std::size_t kHead = 64;
  std::uint64_t line = 1, line_offset = 0, offset = 0;
  bool head_checked = false;
  const auto check_head = [&] {
    head_checked = true;
    double time = 0;
    char kind = 0;
    const std::size_t prefix = ParseLinePrefix(head, time, kind);
    if (line == 1 || prefix == 0 || kind != '#' || !IsLogHeader(std::string_view(head).substr(prefix))) return;
    if (runs.count++ == 0) {
      runs.first_line = line;
      runs.first_offset = line_offset;
    }
  };
  for (;;) {
    const ssize_t got = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i, ++offset) {
      const char c = chunk[static_cast<std::size_t>(i)];
      if (c == '\n') {
        if (!head_checked) check_head();
        head.clear();
        head_checked = false;
        ++line;
        line_offset = offset + 1;
      } else if (!head_checked) {
        head.push_back(c);
        if (head.size() == kHead) check_head();
      }
    }
  }
  if (!head_checked && !head.empty()) check_head();
  return runs;
}

}  // namespace

ReplayConsole::~ReplayConsole() {
  if (!pipe_ && fd_ >= 0) close(fd_);
}

std::string ReplayConsole::Describe() const {
  return "replay " + Name() + (runs_ > 1 ? " (the first of its " + std::to_string(runs_) + " runs)" : "");
}

std::optional<std::string> ReplayConsole::Open(asio::io_context& io) {
  io_ = &io;
  const std::string cannot = "cannot read the log " + Name() + ": ";
  fd_ = path_ == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return cannot + std::strerror(errno);
  struct stat info {};
  if (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) return cannot + "not a file";
  // The first bytes tell whether the log has times, and whether it is a log at all.
  const ssize_t got = ReadSome(fd_, buffer_.data(), buffer_.size());
  if (got < 0) return cannot + std::strerror(errno);
  held_ = static_cast<std::size_t>(got);
  const std::string_view first(buffer_.data(), held_);
  if (const std::string what = NotAConsoleLog(first); !what.empty()) {
    return "cannot replay " + Name() + ": it is " + what + ", not a console log";
  }
  reader_.Detect(first);
  // A live run's log begins with its header mark.
  double time = 0;
  char kind = 0;
  const std::size_t prefix = ParseLinePrefix(first, time, kind);
  if (prefix > 0 && kind == '#') header_ = first.substr(prefix, first.find('\n') - prefix);
  if (S_ISREG(info.st_mode)) {
    // Logs joined into one file (cat a.log b.log): each run is replayed on
    // its own, so this replay ends where the second begins.
    const LaterRuns later = FindLaterRuns(fd_);
    if (later.count > 0) {
      runs_ = later.count + 1;
      next_run_line_ = later.first_line;
      next_run_offset_ = later.first_offset;
    }
  } else {
    pipe_.emplace(io, fd_);
  }
  return std::nullopt;
}

ConsoleTraits ReplayConsole::Traits() const {
  ConsoleTraits traits{.may_join_mid_countdown = false,
                       .can_type = false,
                       .real_time = false,
                       .timed = reader_.timed(),
                       .live_run_header = header_};
  // Nothing but the log: what the live run knew besides comes from its header.
  if (runs_ > 1) {
    const std::string line = std::to_string(next_run_line_);
    traits.notice = "the log holds " + std::to_string(runs_) + " runs; replaying the first; the next begins at line " +
                    line + " (" +
                    (path_ == "-" ? "replay from that line on for it"
                                  : "tail -n +" + line + " " + path_ + " | cycle-monitor --replay -") +
                    ")";
  }
  return traits;
}

void ReplayConsole::Start(ConsoleHandlers handlers) {
  handlers_ = std::move(handlers);
  asio::post(*io_, [this] {
    const std::size_t first = held_;
    held_ = 0;
    if (first == 0) {
      End(false);
      return;
    }
    Feed(first);
    ReadMore();
  });
}

void ReplayConsole::Close() {
  closed_ = true;
  asio::error_code ignored;
  if (pipe_) pipe_->close(ignored);
}

void ReplayConsole::StopBeforeRun(std::uint64_t line) {
  run_over_ = true;
  next_run_line_ = line;
}

void ReplayConsole::Feed(std::size_t size) {
  // Not a byte of the next run.
  const bool next_run_reached = fed_ + size >= next_run_offset_;
  if (next_run_reached) size = static_cast<std::size_t>(next_run_offset_ - fed_);
  fed_ += size;
  reader_.Feed(
      std::string_view(buffer_.data(), size),
      [this](double time, std::string_view bytes) {
        time_ = time;
        if (!closed_ && !run_over_) handlers_.bytes(time, bytes);
      },
      [this](double time, std::string_view mark) {
        // From a pipe the runs cannot be counted ahead: a header after the
        // first line is where the next run begins.
        if (IsLogHeader(mark) && reader_.line() > 1) StopBeforeRun(reader_.line());
        if (run_over_) return;
        time_ = std::max(time_, time);
        if (!closed_ && handlers_.mark) handlers_.mark(time, mark);
      });
  if (next_run_reached) StopBeforeRun(next_run_line_);
  if (!reader_.error().empty()) {
    input_error_ = "cannot replay " + Name() + ": " + reader_.error();
    End(true);
  } else if (run_over_) {
    End(false);
  }
}

void ReplayConsole::End(bool failed) {
  if (!input_error_) {
    reader_.FlushPartialLine([this](double time, std::string_view bytes) {
      time_ = time;
      if (!closed_) handlers_.bytes(time, bytes);
    });
  }
  if (closed_) return;
  closed_ = true;  // nothing is read after the end
  if (input_error_) {
    handlers_.ended(time_, reader_.error(), true);
  } else if (failed) {
    handlers_.ended(time_, "cannot read the log " + Name(), true);
  } else if (run_over_) {
    handlers_.ended(
        time_,
        "another run begins at line " + std::to_string(next_run_line_) + " of the log; only the first was replayed",
        false);
  } else {
    handlers_.ended(time_, "end of the log", false);
  }
}

void ReplayConsole::ReadMore() {
  if (closed_) return;
  if (pipe_) {
    pipe_->async_read_some(asio::buffer(buffer_), [this](const asio::error_code& error, std::size_t size) {
      if (closed_) return;
      if (size > 0) Feed(size);
      if (closed_) return;
      if (error) {
        End(error != asio::error::eof);
        return;
      }
      ReadMore();
    });
    return;
  }
  const ssize_t got = ReadSome(fd_, buffer_.data(), buffer_.size());
  if (got <= 0) {
    End(got < 0);
    return;
  }
  Feed(static_cast<std::size_t>(got));
  // The next chunk waits its turn behind anything else the loop has to do.
  asio::post(*io_, [this] { ReadMore(); });
}

}  // namespace cycle_monitor
