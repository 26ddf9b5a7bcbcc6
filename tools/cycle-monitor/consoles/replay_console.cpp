#include "tools/cycle-monitor/consoles/replay_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cycle_monitor {
namespace {

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

ReplayConsole::~ReplayConsole() {
  if (!pipe_ && fd_ >= 0) close(fd_);
}

std::optional<std::string> ReplayConsole::Open(asio::io_context& io) {
  io_ = &io;
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return "cannot read the log " + path_ + ": " + std::strerror(errno);
  struct stat info {};
  if (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) return "cannot read the log " + path_ + ": not a file";
  // The first bytes tell whether the log has times.
  const ssize_t got = ReadSome(fd_, buffer_.data(), buffer_.size());
  if (got < 0) return "cannot read the log " + path_ + ": " + std::strerror(errno);
  held_ = static_cast<std::size_t>(got);
  const std::string_view first(buffer_.data(), held_);
  reader_.Detect(first);
  // A live run's log begins with its header mark.
  double time = 0;
  char kind = 0;
  const std::size_t prefix = ParseLinePrefix(first, time, kind);
  if (prefix > 0 && kind == '#') header_ = first.substr(prefix, first.find('\n') - prefix);
  if (!S_ISREG(info.st_mode)) pipe_.emplace(io, fd_);
  return std::nullopt;
}

ConsoleTraits ReplayConsole::Traits() const {
  // Nothing but the log: what the live run knew besides comes from its header.
  return {.may_join_mid_countdown = false,
          .can_type = false,
          .real_time = false,
          .timed = reader_.timed(),
          .live_run_header = header_};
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

void ReplayConsole::Feed(std::size_t size) {
  reader_.Feed(
      std::string_view(buffer_.data(), size),
      [this](double time, std::string_view bytes) {
        time_ = time;
        if (!closed_) handlers_.bytes(time, bytes);
      },
      [this](double time, std::string_view mark) {
        time_ = std::max(time_, time);
        if (!closed_ && handlers_.mark) handlers_.mark(time, mark);
      });
}

void ReplayConsole::End(bool failed) {
  reader_.FlushPartialLine([this](double time, std::string_view bytes) {
    time_ = time;
    if (!closed_) handlers_.bytes(time, bytes);
  });
  if (closed_) return;
  if (failed) {
    handlers_.ended(time_, "cannot read the log " + path_, true);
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
