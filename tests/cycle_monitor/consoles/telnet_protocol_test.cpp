// The telnet protocol layer on byte strings: what it asks for, how it answers
// a server's options, what it takes out of the console text, how it escapes
// what is typed, and RFC 2217's settings and the server's answers to them.
#include "tools/cycle-monitor/consoles/telnet_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cycle_monitor {
namespace {

// Drives TelnetProtocol with byte strings in place of a connection: Feed plays the server, Type
// the user, and two callbacks collect the console text and the bytes to send. Make builds a new
// protocol and calls Begin, whose opening requests land in sent_, so tests that look at later
// replies empty it with TakeSent first. B takes its length from the list and not from a
// terminator, so the zero bytes common in telnet survive.
std::string B(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3, kTerminalType = 24, kNaws = 31, kComPort = 44;

class TelnetProtocolTest : public ::testing::Test {
 protected:
  void Make(std::optional<unsigned> baud) {
    // emplace destroys the protocol of an earlier Make, but data_ and sent_ keep their content, so
    // a test that calls Make again has to clear what it compares.
    protocol_.emplace(baud, TelnetProtocol::Callbacks{[this](std::string_view b) { data_ += b; },
                                                      [this](std::string_view b) { sent_ += b; }});
    protocol_->Begin();
  }
  std::string TakeSent() {
    std::string sent;
    // The swap leaves sent_ empty, so the next check sees just the bytes sent since this one.
    sent.swap(sent_);
    return sent;
  }

  std::optional<TelnetProtocol> protocol_;
  std::string data_;
  std::string sent_;
};

TEST_F(TelnetProtocolTest, OpensWithBinaryAndNoGoAheadAndComPortOnlyWithASpeed) {
  const std::string plain = B({IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kSga, IAC, DO, kSga});
  Make(std::nullopt);
  EXPECT_EQ(TakeSent(), plain);
  EXPECT_EQ(protocol_->port_setup(), TelnetProtocol::PortSetup::kNotAsked);
  Make(115200);
  EXPECT_EQ(TakeSent(), plain + B({IAC, WILL, kComPort}));
  // The offer alone settles nothing: the setup waits until the server accepts or refuses the
  // option.
  EXPECT_EQ(protocol_->port_setup(), TelnetProtocol::PortSetup::kWaiting);
}

TEST_F(TelnetProtocolTest, AnswersOrRefusesTheServersOptions) {
  const struct {
    std::optional<unsigned> baud;
    std::string from_server;
    std::string answer;
  } rows[] = {
      {std::nullopt, B({IAC, WILL, kEcho}), B({IAC, DO, kEcho})},  // the server echoes; we never do
      {std::nullopt, B({IAC, DO, kEcho}), B({IAC, WONT, kEcho})},
      {std::nullopt, B({IAC, DO, kTerminalType}), B({IAC, WONT, kTerminalType})},
      {std::nullopt, B({IAC, DO, kNaws}), B({IAC, WONT, kNaws})},
      {std::nullopt, B({IAC, WILL, kComPort}), B({IAC, DONT, kComPort})},
      {std::nullopt, B({IAC, DO, kComPort}), B({IAC, WONT, kComPort})},  // not asked for without a speed
      {std::nullopt, B({IAC, WILL, kBinary}), ""},                       // the answer to our DO: agreed, silent
      {std::nullopt, B({IAC, DO, kSga}), ""},
  };
  for (const auto& row : rows) {
    Make(row.baud);
    // Drops the opening requests, so that the answer stands alone.
    TakeSent();
    protocol_->Feed(row.from_server);
    EXPECT_EQ(TakeSent(), row.answer) << testing::PrintToString(row.from_server);
    EXPECT_TRUE(protocol_->error().empty());
  }
  // data_ gathers over all the rows, so one check shows that no negotiation leaked into the
  // console text.
  EXPECT_TRUE(data_.empty());
}

TEST_F(TelnetProtocolTest, TakesTheProtocolOutOfTheTextEvenByteByByte) {
  const std::string stream = "Press " + B({IAC, NOP}) + "ESC" + B({IAC, SB, kTerminalType, 1, IAC, SE}) + " in " +
                             B({IAC, IAC}) + "5" + B({IAC, WILL, kEcho}) + " second";
  // The literal is split because a hex escape takes every hex digit after it: joined, the 5 would
  // become part of the escape.
  const std::string expected =
      "Press ESC in \xff"
      "5 second";
  for (bool byte_by_byte : {false, true}) {
    Make(std::nullopt);
    // Make does not clear this, and the second pass would otherwise append to the first.
    data_.clear();
    if (byte_by_byte) {
      for (char c : stream) protocol_->Feed(std::string_view(&c, 1));
    } else {
      protocol_->Feed(stream);
    }
    EXPECT_EQ(data_, expected) << byte_by_byte;
  }
}

TEST_F(TelnetProtocolTest, DoublesIacWhenTyping) {
  Make(std::nullopt);
  TakeSent();
  protocol_->Type("\x1b");
  protocol_->Type("\xff");
  // Split for the same reason: b is a hex digit too.
  protocol_->Type(
      "a\xff"
      "b");
  EXPECT_EQ(TakeSent(),
            "\x1b\xff\xff"
            "a\xff\xff"
            "b");
}

TEST_F(TelnetProtocolTest, SetsThePortOnceTheServerAgreesAndReadsItsAnswers) {
  // 511 baud: a 0xFF inside the speed must be doubled in the subnegotiation.
  Make(511);
  TakeSent();
  protocol_->Feed(B({IAC, DO, kComPort}));
  // The speed goes out as four bytes, highest first: 511 is 0x000001FF, so 0, 0, 1, 255, with the
  // 255 doubled. Data size 8, parity 1 (none) and stop size 1 follow, each in its own
  // subnegotiation.
  EXPECT_EQ(TakeSent(), B({IAC, SB, kComPort, 1,  0,        0, 1, IAC, IAC, IAC, SE, IAC,      SB, kComPort, 2,   8,
                           IAC, SE, IAC,      SB, kComPort, 3, 1, IAC, SE,  IAC, SB, kComPort, 4,  1,        IAC, SE}));
  EXPECT_EQ(protocol_->port_setup(), TelnetProtocol::PortSetup::kWaiting);
  // The server's answers (command + 100), a line state notice among them.
  protocol_->Feed(B({IAC, SB, kComPort, 101, 0, 0, 1, IAC, IAC, IAC, SE, IAC, SB, kComPort, 106, 0x60, IAC, SE}));
  // With 101, 102 and 103 answered, only 104 is still due; the 106 notice does not count as an
  // answer.
  protocol_->Feed(B({IAC, SB, kComPort, 102, 8, IAC, SE, IAC, SB, kComPort, 103, 1, IAC, SE}));
  EXPECT_EQ(protocol_->port_setup(), TelnetProtocol::PortSetup::kWaiting);
  protocol_->Feed(B({IAC, SB, kComPort, 104, 1, IAC, SE}));
  EXPECT_EQ(protocol_->port_setup(), TelnetProtocol::PortSetup::kDone);
  EXPECT_EQ(protocol_->PortMismatch(), "");
  EXPECT_TRUE(data_.empty());
}

TEST_F(TelnetProtocolTest, PortRefusedOrSetOtherwiseIsTold) {
  Make(115200);
  protocol_->Feed(B({IAC, DONT, kComPort}));
  EXPECT_EQ(protocol_->port_setup(), TelnetProtocol::PortSetup::kRefused);

  Make(115200);
  protocol_->Feed(B({IAC, DO, kComPort}));
  // 0x2580 is 9600, and the data size comes back as 7 where 8 was asked for.
  protocol_->Feed(B({IAC, SB, kComPort, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, kComPort, 102, 7, IAC, SE}));
  protocol_->Feed(B({IAC, SB, kComPort, 103, 2, IAC, SE, IAC, SB, kComPort, 104, 1, IAC, SE}));
  // Done means that the four answers are in, not that they agree with the request; PortMismatch
  // tells that.
  EXPECT_EQ(protocol_->port_setup(), TelnetProtocol::PortSetup::kDone);
  // The stop size matched, so the text does not name it among the server's settings.
  EXPECT_EQ(protocol_->PortMismatch(),
            "the console server set the port to 9600 baud, 7 data bits, parity 2 (1 is none), not 115200 8N1");
}

}  // namespace
}  // namespace cycle_monitor
