// What a console waits to write is bounded: a peer that reads nothing (a
// console server that asks and never reads the answers) ends the console,
// broken off, with a line that says so, and nothing more piles up.
#include "tools/cycle-monitor/consoles/stream_console.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>

namespace cycle_monitor {
namespace {

using Socket = asio::local::stream_protocol::socket;

// A console on one end of a socket pair; the test holds the other end.
class SocketConsole : public StreamConsole<Socket> {
 public:
  std::string Describe() const override { return "socket console"; }
  std::optional<std::string> Open(asio::io_context&) override { return std::nullopt; }
  void Use(Socket socket) { Attach(std::move(socket)); }
};

TEST(StreamConsoleTest, APeerThatDoesNotReadEndsTheConsoleOnceTheQueueIsFull) {
  asio::io_context io;
  Socket ours(io), peer(io);
  asio::local::connect_pair(ours, peer);
  // As little as the kernel keeps for the peer, so that the queue is ours.
  const int small = 4096;
  setsockopt(ours.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SocketConsole console;
  console.Use(std::move(ours));
  int ends = 0;
  std::string why;
  bool broken_off = false;
  ConsoleHandlers handlers;
  handlers.bytes = [](double, std::string_view) {};
  handlers.ended = [&](double, const std::string& reason, bool broken) {
    ++ends;
    why = reason;
    broken_off = broken;
  };
  console.Start(std::move(handlers));

  constexpr std::size_t kLimit = SocketConsole::kMaxUnsentBytes;
  std::size_t typed = 0;
  while (ends == 0 && typed < 4 * kLimit) {
    for (int i = 0; i < 4096; ++i) console.Type('x');
    typed += 4096;
    io.poll();
  }
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(broken_off);
  EXPECT_EQ(why, "socket console does not read what is sent to it: 1 MiB is waiting to be written");
  // The queue, and what the kernel took before the peer's buffers were full.
  EXPECT_LE(typed, kLimit + (1 << 18)) << typed;
  // Typing on does not end it again.
  for (int i = 0; i < 4096; ++i) console.Type('x');
  io.poll();
  EXPECT_EQ(ends, 1);
  console.Close();
}

}  // namespace
}  // namespace cycle_monitor
