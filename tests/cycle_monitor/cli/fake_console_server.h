// A fake machine on a console for the program's tests: it boots and counts
// down, stops counting down once ESC arrives, and records what it was sent.
// It serves raw TCP, telnet (options, IAC sequences amid the text, 0xFF
// doubled) with RFC 2217 answered as a test asks, or the master side of a
// pseudo-terminal.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cycle_monitor_test {

// How the telnet server answers a client's WILL COM-PORT-OPTION.
enum class ComPort {
  kAccept,     // DO, and every setting answered as set
  kRefuse,     // DONT
  kWrongBaud,  // DO, but the speed answered is always 9600
};

// Telnet servers that do not play fair, each until the monitor hangs up.
enum class Hostile {
  kFloodsWithoutSettingThePort,  // never answers COM-PORT-OPTION; console text as fast as it goes
  kAsksWithoutReading,           // DO and WILL requests as fast as they go; never reads an answer
};

class FakeConsoleServer {
 public:
  struct Telnet {
    ComPort com_port = ComPort::kAccept;
  };

  FakeConsoleServer();  // raw TCP on loopback
  // Raw TCP on a loopback port held but not yet listened on: a console
  // server that is down, connections refused, until Listen.
  struct Down {};
  explicit FakeConsoleServer(Down);
  explicit FakeConsoleServer(Telnet telnet);
  // A machine on a serial line: the master side of a pseudo-terminal.
  explicit FakeConsoleServer(int pty_master);
  ~FakeConsoleServer();
  FakeConsoleServer(const FakeConsoleServer&) = delete;
  FakeConsoleServer& operator=(const FakeConsoleServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Starts taking connections on the port held (a server constructed Down).
  void StartListening();
  // The console server dies during boot `at_boot` (after its prompt 3),
  // and is back on the same port `away_seconds` later (< 0: never); the
  // machine meanwhile goes on from the next boot. Set before Serve.
  // `clients_first`: as many servers shut down, the client's connection is
  // closed before the listener, which takes the monitor's next try and
  // resets it at once.
  void DieDuringBoot(int at_boot, double away_seconds, bool clients_first = false);
  // Each boot: firmware output, then a countdown unless ESC arrived. `wait_for`
  // (if set) must exist before the boot at that index starts: the recovery.
  void Serve(int boots, int quiet_before_boot, std::string wait_for);
  // Telnet only: serves as `how` says for up to 60 s instead.
  void ServeHostile(Hostile how);
  // Waits for the serving thread (the monitor must have hung up).
  void Join();

  // The console bytes received (telnet: with IAC sequences taken out).
  std::string received() const;
  // Telnet only: the client's commands ("WILL 44", "DONT 1"), and its
  // subnegotiations as "<option>:<payload bytes in hex>".
  std::vector<std::string> commands() const;
  std::vector<std::string> subnegotiations() const;

 private:
  void Listen();
  void Bind();
  // Closes the connection and the listener, waits, and listens again (or not).
  bool DieAndComeBack();
  void Send(const std::string& text);      // console text, escaped for telnet
  void SendRaw(const std::string& bytes);  // as is
  bool Receive(double seconds);            // false once the monitor hung up
  bool Accept();                           // false when no monitor came within 30 s
  void Sleep(double seconds);
  void TelnetByte(unsigned char byte);
  void Subnegotiation(const std::string& payload);

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  int die_at_boot_ = -1;
  double away_seconds_ = 0;
  bool clients_first_ = false;
  bool telnet_ = false;
  Telnet telnet_settings_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<std::string> commands_;
  std::vector<std::string> subnegotiations_;
  // The telnet reader's state between bytes.
  enum class State { kData, kIac, kOption, kSb, kSbIac } state_ = State::kData;
  unsigned char command_ = 0;
  std::string sb_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> hung_up_{false};
};

}  // namespace cycle_monitor_test
