// A console on any Asio stream (a serial port, a TCP socket, QEMU's serial
// socket, a program's standard output): reads until the stream fails, writes
// what is typed in order. A protocol on top (telnet) decodes what is read and
// encodes what is typed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio.hpp>

#include "tools/cycle-monitor/consoles/console_source.h"

namespace cycle_monitor {

template <typename Stream>
class StreamConsole : public ConsoleSource {
 public:
  // What may wait to be written at most: a few keys and protocol answers
  // take bytes, so a peer that leaves this much unread does not read at all.
  static constexpr std::size_t kMaxUnsentBytes = 1 << 20;

  void Start(ConsoleHandlers handlers) override {
    handlers_ = std::move(handlers);
    started_ = true;
    if (!reading_) StartReading();
  }
  void Type(char byte) override { Send(std::string_view(&byte, 1)); }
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
  // Bytes as read from the stream; a protocol on top decodes them first.
  virtual void Received(double time, std::string_view bytes) { handlers_.bytes(time, bytes); }
  // The stream failed or closed; by default the console went away.
  virtual void Failed(const asio::error_code& error) { BrokenOff(EndReason(error)); }
  // The console went away before the run was over, for `why`.
  virtual void BrokenOff(const std::string& why) { handlers_.ended(Now(), why, true); }
  // The stream is open: the console reads and writes it from now on, and
  // its clock starts.
  template <typename... Args>
  void Attach(Args&&... stream) {
    stream_.emplace(std::forward<Args>(stream)...);
    MarkOpened();
  }
  // Reading may start before Start, for a protocol that must talk first.
  void StartReading() {
    reading_ = true;
    ReadMore();
  }
  // Queues bytes to write; they go out in the order they were queued. A
  // peer that lets them pile up past kMaxUnsentBytes breaks the console off.
  void Send(std::string_view bytes) {
    if (closed_ || deaf_) return;
    if (pending_.size() + bytes.size() > kMaxUnsentBytes) {
      deaf_ = true;
      pending_ = std::string();
      // Told from the loop, not from inside whatever was typing (the run
      // in the middle of a line of the console).
      asio::post(stream_->get_executor(), [this] {
        if (!closed_) {
          BrokenOff(Describe() + " does not read what is sent to it: " + std::to_string(kMaxUnsentBytes >> 20) +
                    " MiB is waiting to be written");
        }
      });
      return;
    }
    pending_.append(bytes);
    if (!writing_) WriteMore();
  }

  std::optional<Stream> stream_;
  ConsoleHandlers handlers_;
  bool started_ = false;
  bool closed_ = false;

 private:
  void ReadMore() {
    stream_->async_read_some(asio::buffer(buffer_), [this](const asio::error_code& error, std::size_t size) {
      if (closed_) return;
      if (size > 0) Received(Now(), std::string_view(buffer_.data(), size));
      if (closed_) return;
      if (error) {
        reading_ = false;
        Failed(error);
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
    out_.swap(pending_);
    pending_.clear();
    asio::async_write(*stream_, asio::buffer(out_), [this](const asio::error_code& error, std::size_t) {
      if (error) {
        pending_.clear();
        writing_ = false;
        return;
      }
      WriteMore();
    });
  }

  std::array<char, 4096> buffer_{};
  std::string pending_;
  std::string out_;
  bool reading_ = false;
  bool writing_ = false;
  bool deaf_ = false;  // the peer stopped reading: nothing more is sent
};

}  // namespace cycle_monitor
