// The telnet protocol of a console connection (RFC 854, 855): options are
// answered or refused, IAC sequences are taken out of the console's bytes and
// 0xFF is doubled when typing. With a speed given it also sets the serial
// port behind the server to that speed and 8N1 through RFC 2217's
// COM-PORT-OPTION, and reads back what the server set. libtelnet parses and
// escapes; this class decides what to agree to. No I/O of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace cycle_monitor {

class TelnetProtocol {
 public:
  struct Callbacks {
    std::function<void(std::string_view)> data;  // the console's own bytes
    std::function<void(std::string_view)> send;  // protocol bytes for the server
  };
  // Where RFC 2217 stands: asked for, then agreed and every setting answered,
  // or refused by the server.
  enum class PortSetup { kNotAsked, kWaiting, kDone, kRefused };

  // `baud`: also set the serial port (RFC 2217).
  TelnetProtocol(std::optional<unsigned> baud, Callbacks callbacks);
  ~TelnetProtocol();
  TelnetProtocol(const TelnetProtocol&) = delete;
  TelnetProtocol& operator=(const TelnetProtocol&) = delete;

  // Our side of the opening negotiation: binary both ways, no go-ahead,
  // and COM-PORT-OPTION when a speed is wanted.
  void Begin();
  void Feed(std::string_view bytes);
  void Type(std::string_view bytes);

  PortSetup port_setup() const { return port_setup_; }
  // What the server reported it set, once kDone: empty when it is what was
  // asked, else one line saying how it differs.
  std::string PortMismatch() const;
  // A fault in the server's telnet stream that ends the connection; empty if none.
  const std::string& error() const { return error_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Handle(const telnet_event_t& event);
  void SendPortSettings();
  void ReadPortReply(std::string_view reply);

  std::optional<unsigned> baud_;
  Callbacks callbacks_;
  telnet_t* telnet_ = nullptr;
  PortSetup port_setup_ = PortSetup::kNotAsked;
  // The server's answers to SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE.
  std::optional<std::uint32_t> set_baud_;
  std::optional<int> set_data_size_, set_parity_, set_stop_size_;
  std::string error_;
  std::string data_;          // console bytes of the current Feed
  std::string protocol_run_;  // the last bytes fed that were protocol
};

}  // namespace cycle_monitor
