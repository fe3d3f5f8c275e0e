// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "support/fakes.h"

namespace {

// Checks which driver calls the port functions make, by number and in order, against a fake that
// records them. A test sets session or driver state, calls a port function, then reads the fake's
// call list, its sent text or what is left of its input. The port is 2 so that a call made with
// port 0 would show.
class FossilTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        session.port = 2;  // COM3: every call must name it
    }
    // A list without calls passes, so tests pair this with a check of the calls made.
    void expect_port_everywhere() {
        for (const auto& c : fossil.calls) EXPECT_EQ(c.port, 2) << "function " << int(c.function);
    }
};

using Fn = std::vector<std::uint8_t>;

TEST_F(FossilTest, OpenSetsTheLineForEachListedRate) {
    struct Row {
        std::uint16_t rate;
        int line;  // -1: no line setting
    };
    // The low five bits are 0x03 in each byte and the top three pick the rate: 300 gives 2 (0x43),
    // 9600 gives 7 (0xE3), then 19200 starts again at 0 (0x03) and 38400 is 1 (0x23). 115200 wraps
    // to 115200 - 65536 = 49664.
    const Row rows[] = {
        {300, 0x43},   {600, 0x63},   {1200, 0x83},  {2400, 0xA3}, {4800, 0xC3},
        {9600, 0xE3},  {19200, 0x03}, {38400, 0x23},
        // Rates the byte cannot express keep the line as the driver has it.
        {57600, -1},   {49664, -1} /* 115200 in 16 bits */, {57601, -1}, {65535, -1},
        {0, -1},       {110, -1},     {14400, -1},   {28800, -1},  {33600, -1},
    };
    for (const Row& r : rows) {
        fossil.calls.clear();
        session.baud_rate = r.rate;
        EXPECT_TRUE(port_open()) << r.rate;
        if (r.line < 0) {
            EXPECT_EQ(fossil.functions(), Fn({0x04})) << r.rate;
        } else {
            ASSERT_EQ(fossil.functions(), Fn({0x04, 0x00})) << r.rate;
            EXPECT_EQ(fossil.calls[1].arg, r.line) << r.rate;
        }
        expect_port_everywhere();
    }
}

TEST_F(FossilTest, OpenWithoutDriverMakesOneCall) {
    fossil.present = false;
    // 2400 has a line setting, so a second call would show if the open went on after finding no
    // driver.
    session.baud_rate = 2400;
    EXPECT_FALSE(port_open());
    EXPECT_EQ(fossil.functions(), Fn({0x04}));
    expect_port_everywhere();
}

TEST_F(FossilTest, NoDriverBoundIsNoDriver) {
    // With a null driver each port function must return before using it; the last three have no
    // result to compare and only need to come back.
    door_platform.fossil = nullptr;
    EXPECT_FALSE(port_open());
    EXPECT_FALSE(port_char_ready());
    EXPECT_FALSE(port_carrier());
    std::uint8_t ch = 'x';
    port_read_byte(ch);
    EXPECT_EQ(ch, 0);
    port_send_text("abc");
    port_flush_output();
    port_close();
}

TEST_F(FossilTest, ReadByteWithNothingWaitingOnlyAsksStatus) {
    std::uint8_t ch = 'x';
    port_read_byte(ch);
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(fossil.functions(), Fn({0x03}));
}

TEST_F(FossilTest, ReadByteTakesTheWaitingByte) {
    // 0xFF is ordinary data, not a sign for an empty port.
    fossil.input = {'7', 0xFF};
    std::uint8_t ch = 0;
    port_read_byte(ch);
    EXPECT_EQ(ch, '7');
    port_read_byte(ch);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(fossil.functions(), Fn({0x03, 0x02, 0x03, 0x02}));
    EXPECT_TRUE(fossil.input.empty());
    expect_port_everywhere();
}

TEST_F(FossilTest, CharReadyOnlyLooks) {
    fossil.input = {'Q'};
    EXPECT_TRUE(port_char_ready());
    EXPECT_TRUE(port_char_ready());
    EXPECT_EQ(fossil.functions(), Fn({0x03, 0x03}));
    EXPECT_EQ(fossil.input.size(), 1u);
    fossil.input.clear();
    EXPECT_FALSE(port_char_ready());
}

TEST_F(FossilTest, CarrierIsModemStatusBit7) {
    EXPECT_TRUE(port_carrier());
    fossil.carrier = false;
    EXPECT_FALSE(port_carrier());
    fossil.input = {'x'};  // data waiting says nothing about the carrier
    EXPECT_FALSE(port_carrier());
    EXPECT_EQ(fossil.functions(), Fn({0x03, 0x03, 0x03}));
}

TEST_F(FossilTest, SendTextIsOneTransmitPerByteInOrder) {
    port_send_text("");
    EXPECT_TRUE(fossil.calls.empty());

    std::string full;
    // Bytes 1 to 255 cover control and high-bit values, which must arrive unchanged.
    for (int i = 0; i < 255; ++i) full.push_back(static_cast<char>(i + 1));
    port_send_text(Text(full));
    ASSERT_EQ(fossil.calls.size(), 255u);
    for (const auto& c : fossil.calls) EXPECT_EQ(c.function, 0x01);
    EXPECT_EQ(fossil.sent, full);
    expect_port_everywhere();
}

// What the exit handler does in remote mode, call for call: the colour reset, flush, release.
TEST_F(FossilTest, ExitSequenceCalls) {
    port_send_text("\x1b[0m");
    port_flush_output();
    port_close();
    // The reset is four bytes, ESC [ 0 m, hence four 0x01 calls before the flush and the release.
    EXPECT_EQ(fossil.functions(), Fn({0x01, 0x01, 0x01, 0x01, 0x08, 0x05}));
    EXPECT_EQ(fossil.sent, "\x1b[0m");
    expect_port_everywhere();
}

}  // namespace
