// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "platform/telnet.h"

namespace {

using namespace std::string_literals;

std::string decode(TelnetCodec& c, const std::string& in) {
    std::string keys(in.size(), '\0');
    const std::size_t n =
        c.decode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), reinterpret_cast<std::uint8_t*>(keys.data()));
    keys.resize(n);
    return keys;
}

// Feeds one byte at a time: commands split across reads must decode the same.
std::string decode_bytewise(TelnetCodec& c, const std::string& in) {
    std::string keys;
    for (char ch : in) keys += decode(c, std::string(1, ch));
    return keys;
}

struct Case {
    const char* what;
    std::string in;
    std::string keys;
};

const Case cases[] = {
    {"plain bytes", "hello 123", "hello 123"},
    {"doubled IAC is one FFh", "a\xff\xff" "b", "a\xff" "b"},
    {"negotiation removed", "\xff\xfb\x01x\xff\xfd\x03y\xff\xfc\x18\xff\xfe\x1fz", "xyz"},
    {"two-byte commands removed", "\xff\xf1" "a\xff\xf9" "b\xff\xf6" "c", "abc"},
    {"subnegotiation skipped", "k\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0" "m"s, "km"},
    {"IAC IAC inside subnegotiation", "\xff\xfa\x18\x00\xff\xff\x41\xff\xf0" "q"s, "q"},
    {"CR LF is one CR", "1\r\n2", "1\r2"},
    {"CR NUL is one CR", "1\r\0" "2"s, "1\r2"},
    {"CR alone stays", "1\r2", "1\r2"},
    {"lone LF is Enter, NUL passes", "a\nb\0c"s, "a\rb\0c"s},
    {"two Enters", "\r\n\r\n", "\r\r"},
    {"LF LF is two Enters", "\n\n", "\r\r"},
    {"CR LF LF is two Enters", "\r\n\n", "\r\r"},
    {"LF CR is two Enters", "\n\r", "\r\r"},
    {"high bytes pass", "\x80\xb0\xdb\xfe\xfa\xf0", "\x80\xb0\xdb\xfe\xfa\xf0"},
    {"IAC at the end of a CR", "\r\xff\xff\n", "\r\xff\r"},
};

TEST(Telnet, DecodeTable) {
    for (const Case& c : cases) {
        TelnetCodec whole(false), split(false);
        EXPECT_EQ(decode(whole, c.in), c.keys) << c.what;
        EXPECT_EQ(decode_bytewise(split, c.in), c.keys) << c.what << " (byte by byte)";
        EXPECT_TRUE(whole.replies.empty()) << c.what << ": a codec that does not own the line never answers";
    }
}

TEST(Telnet, EndlessSubnegotiationGivesKeysBack) {
    TelnetCodec c(false);
    std::string in = "\xff\xfa\x18";
    in += std::string(2000, 'x');
    in += "key";
    const std::string keys = decode(c, in);
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys.substr(keys.size() - 3), "key");
}

TEST(Telnet, OwnerOpensWithBinaryEchoAndSga) {
    TelnetCodec c(true);
    c.start();
    EXPECT_EQ(c.replies, "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00"s);
}

TEST(Telnet, OwnerAnswersOnlyChanges) {
    TelnetCodec c(true);
    c.start();
    c.replies.clear();
    // The client agrees to everything we asked: no answers, options on.
    decode(c, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00"s);
    EXPECT_EQ(c.replies, "");
    EXPECT_TRUE(c.we_do(telnet::OPT_ECHO));
    EXPECT_TRUE(c.they_do(telnet::OPT_BINARY));
    // Asked again: already on, still no answer (no loops).
    decode(c, "\xff\xfd\x01\xff\xfb\x00"s);
    EXPECT_EQ(c.replies, "");
    // Options we do not support are refused, once each: asked again (a flood), no answer.
    decode(c, "\xff\xfd\x18\xff\xfb\x1f\xff\xfd\x18\xff\xfb\x1f\xff\xfe\x18\xff\xfd\x18");
    EXPECT_EQ(c.replies, "\xff\xfc\x18\xff\xfe\x1f");
    EXPECT_FALSE(c.we_do(0x18));
    c.replies.clear();
    // The client turns echo off: we acknowledge once.
    decode(c, "\xff\xfe\x01\xff\xfe\x01");
    EXPECT_EQ(c.replies, "\xff\xfc\x01");
    EXPECT_FALSE(c.we_do(telnet::OPT_ECHO));
}

TEST(Telnet, OwnerRefusedRequestIsNotRepeated) {
    TelnetCodec c(true);
    c.start();
    c.replies.clear();
    decode(c, "\xff\xfc\x03\xff\xfe\x00"s);  // WONT SGA, DONT BINARY: answers to our requests
    EXPECT_EQ(c.replies, "");
    EXPECT_FALSE(c.they_do(telnet::OPT_SGA));
    EXPECT_FALSE(c.we_do(telnet::OPT_BINARY));
}

// A client that floods requests gets at most one answer per change of an option's state, so the
// answers never outgrow what came in.
TEST(Telnet, FloodIsAnsweredOncePerOptionAndState) {
    TelnetCodec c(true);
    c.start();
    c.replies.clear();
    std::string flood;
    for (int round = 0; round < 50; ++round)
        for (int opt = 0; opt < 256; ++opt) flood += "\xff\xfd"s + static_cast<char>(opt);
    decode(c, flood);
    // Unsupported options: one WONT each. ECHO, SGA and BINARY were asked for: now on, no answer.
    EXPECT_EQ(c.replies.size(), 3u * 253);
    c.replies.clear();
    decode(c, flood);
    EXPECT_EQ(c.replies, "");

    // Toggling a supported option is answered once per change, never more than it was asked.
    std::string toggles;
    for (int i = 0; i < 100; ++i) toggles += "\xff\xfe\x01\xff\xfe\x01\xff\xfd\x01\xff\xfd\x01";
    decode(c, toggles);
    EXPECT_EQ(c.replies.size(), 3u * 200);
}

TEST(Telnet, FrameDoublesFFhAndStopsBeforeWhatDoesNotFit) {
    const struct {
        std::string in;
        std::size_t room;
        std::string out;
        std::size_t taken;
    } rows[] = {
        {"abc", 10, "abc", 3},
        {"a\xff" "b", 10, "a\xff\xff" "b", 3},
        {"\xff\xff", 4, "\xff\xff\xff\xff", 2},
        {"ab\xff", 3, "ab", 2},          // the doubled FFh does not fit: not split
        {"ab\xff", 4, "ab\xff\xff", 3},
        {"abcdef", 4, "abcd", 4},
        {"", 4, "", 0},
        {"x", 0, "", 0},
    };
    for (const auto& r : rows) {
        std::string out(r.room, '\0');
        std::size_t taken = 99;
        const std::size_t n = telnet::frame(reinterpret_cast<const std::uint8_t*>(r.in.data()), r.in.size(),
                                            reinterpret_cast<std::uint8_t*>(out.data()), r.room, taken);
        out.resize(n);
        EXPECT_EQ(out, r.out) << r.in << " room " << r.room;
        EXPECT_EQ(taken, r.taken) << r.in << " room " << r.room;
    }
}

}  // namespace
