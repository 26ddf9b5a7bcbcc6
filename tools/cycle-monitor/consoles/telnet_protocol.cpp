#include "tools/cycle-monitor/consoles/telnet_protocol.h"

#include <cstddef>  // libtelnet.h needs size_t first

#include <libtelnet.h>

namespace cycle_monitor {
namespace {

// RFC 2217: the option, and the commands a client sends (the server answers
// each with the command plus 100 and the value it set).
constexpr unsigned char kComPortOption = 44;
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kServerReply = 100;
constexpr unsigned char kParityNone = 1;
constexpr unsigned char kStopSizeOne = 1;

// What we agree to when the server asks: binary and no go-ahead both ways,
// the server's echo (we never echo), COM-PORT-OPTION only when a speed is
// wanted. libtelnet refuses every other option.
const telnet_telopt_t kPlainOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
const telnet_telopt_t kComPortOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetProtocol::TelnetProtocol(std::optional<unsigned> baud, Callbacks callbacks)
    : baud_(baud), callbacks_(std::move(callbacks)) {
  telnet_ = telnet_init(baud_ ? kComPortOptions : kPlainOptions, &TelnetProtocol::OnEvent, 0, this);
}

TelnetProtocol::~TelnetProtocol() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetProtocol::Begin() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  if (baud_) {
    port_setup_ = PortSetup::kWaiting;
    telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);
  }
}

void TelnetProtocol::Feed(std::string_view bytes) {
  // Byte by byte, to see which bytes were protocol: libtelnet says nothing
  // when the server refuses an option we asked for, so IAC DONT
  // COM-PORT-OPTION is recognised here as three protocol bytes in a row.
  static constexpr char kRefusal[] = {static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_DONT),
                                      static_cast<char>(kComPortOption)};
  for (char byte : bytes) {
    const std::size_t data_before = data_.size();
    telnet_recv(telnet_, &byte, 1);
    if (data_.size() != data_before) {
      protocol_run_.clear();
      continue;
    }
    protocol_run_ += byte;
    if (protocol_run_.size() > sizeof kRefusal) protocol_run_.erase(0, 1);
    if (protocol_run_ == std::string_view(kRefusal, sizeof kRefusal) && port_setup_ == PortSetup::kWaiting) {
      port_setup_ = PortSetup::kRefused;
    }
  }
  if (data_.empty()) return;
  callbacks_.data(data_);
  data_.clear();
}

void TelnetProtocol::Type(std::string_view bytes) { telnet_send(telnet_, bytes.data(), bytes.size()); }

void TelnetProtocol::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetProtocol*>(self)->Handle(*event);
}

void TelnetProtocol::Handle(const telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_DATA: data_.append(event.data.buffer, event.data.size); break;
    case TELNET_EV_SEND: callbacks_.send(std::string_view(event.data.buffer, event.data.size)); break;
    case TELNET_EV_DO:
      if (event.neg.telopt == kComPortOption && port_setup_ == PortSetup::kWaiting) SendPortSettings();
      break;
    case TELNET_EV_DONT:  // a server that first agreed, then changed its mind
      if (event.neg.telopt == kComPortOption && port_setup_ == PortSetup::kWaiting) {
        port_setup_ = PortSetup::kRefused;
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == kComPortOption) ReadPortReply(std::string_view(event.sub.buffer, event.sub.size));
      break;
    case TELNET_EV_ERROR:
      if (error_.empty()) error_ = std::string("telnet protocol error: ") + event.error.msg;
      break;
    default: break;  // plain commands (NOP, GA, ...) and warnings carry nothing for the console
  }
}

void TelnetProtocol::SendPortSettings() {
  const std::uint32_t baud = *baud_;
  const char speed[] = {kSetBaudRate, static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                        static_cast<char>(baud >> 8), static_cast<char>(baud)};
  telnet_subnegotiation(telnet_, kComPortOption, speed, sizeof speed);
  const char settings[][2] = {{kSetDataSize, 8}, {kSetParity, kParityNone}, {kSetStopSize, kStopSizeOne}};
  for (const auto& setting : settings) telnet_subnegotiation(telnet_, kComPortOption, setting, sizeof setting);
}

void TelnetProtocol::ReadPortReply(std::string_view reply) {
  if (port_setup_ != PortSetup::kWaiting || reply.size() < 2) return;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(reply[i]); };
  switch (byte(0)) {
    case kServerReply + kSetBaudRate:
      if (reply.size() < 5) return;
      set_baud_ = std::uint32_t{byte(1)} << 24 | std::uint32_t{byte(2)} << 16 | std::uint32_t{byte(3)} << 8 | byte(4);
      break;
    case kServerReply + kSetDataSize: set_data_size_ = byte(1); break;
    case kServerReply + kSetParity: set_parity_ = byte(1); break;
    case kServerReply + kSetStopSize: set_stop_size_ = byte(1); break;
    default: return;  // line and modem state notices
  }
  if (set_baud_ && set_data_size_ && set_parity_ && set_stop_size_) port_setup_ = PortSetup::kDone;
}

std::string TelnetProtocol::PortMismatch() const {
  if (port_setup_ != PortSetup::kDone) return {};
  std::string differs;
  const auto note = [&](const std::string& what) { differs += (differs.empty() ? "" : ", ") + what; };
  if (*set_baud_ != *baud_) note(std::to_string(*set_baud_) + " baud");
  if (*set_data_size_ != 8) note(std::to_string(*set_data_size_) + " data bits");
  if (*set_parity_ != kParityNone) note("parity " + std::to_string(*set_parity_) + " (1 is none)");
  if (*set_stop_size_ != kStopSizeOne) note("stop size " + std::to_string(*set_stop_size_) + " (1 is one bit)");
  if (differs.empty()) return {};
  return "the console server set the port to " + differs + ", not " + std::to_string(*baud_) + " 8N1";
}

}  // namespace cycle_monitor
