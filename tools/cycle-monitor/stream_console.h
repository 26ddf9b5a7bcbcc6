// A console on any Asio stream (a serial port, a TCP socket, QEMU's serial
// socket): reads until the stream fails, types one byte at a time in order.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>

#include <asio.hpp>

#include "tools/cycle-monitor/console_source.h"

namespace cycle_monitor {

template <typename Stream>
class StreamConsole : public ConsoleSource {
 public:
  void Start(ConsoleHandlers handlers) override {
    handlers_ = std::move(handlers);
    ReadMore();
  }
  void Type(char byte) override {
    pending_.push_back(byte);
    if (!writing_) WriteMore();
  }
  void Close() override {
    closed_ = true;
    asio::error_code ignored;
    if (stream_) stream_->close(ignored);
  }

 protected:
  // Why the stream ended, for the summary.
  virtual std::string EndReason(const asio::error_code& error) {
    return error == asio::error::eof ? "the console closed" : "the console failed: " + error.message();
  }

  std::optional<Stream> stream_;
  ConsoleHandlers handlers_;
  bool closed_ = false;

 private:
  void ReadMore() {
    stream_->async_read_some(asio::buffer(buffer_), [this](const asio::error_code& error, std::size_t size) {
      if (closed_) return;
      if (size > 0) handlers_.bytes(Now(), std::string_view(buffer_.data(), size));
      if (closed_) return;
      if (error) {
        handlers_.ended(Now(), EndReason(error), true);
        return;
      }
      ReadMore();
    });
  }
  void WriteMore() {
    if (pending_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    out_ = pending_.front();
    pending_.pop_front();
    asio::async_write(*stream_, asio::buffer(&out_, 1), [this](const asio::error_code& error, std::size_t) {
      if (error) {
        pending_.clear();
        writing_ = false;
        return;
      }
      WriteMore();
    });
  }

  std::array<char, 4096> buffer_{};
  std::deque<char> pending_;
  char out_ = 0;
  bool writing_ = false;
};

}  // namespace cycle_monitor
