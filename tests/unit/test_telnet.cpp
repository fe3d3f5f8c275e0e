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
    {"lone LF and NUL pass", "a\nb\0c"s, "a\nb\0c"s},
    {"two Enters", "\r\n\r\n", "\r\r"},
    {"high bytes pass", "\x80\xb0\xdb\xfe\xfa\xf0", "\x80\xb0\xdb\xfe\xfa\xf0"},
    {"IAC at the end of a CR", "\r\xff\xff\n", "\r\xff\n"},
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
    // Options we do not support are refused each time they are asked.
    decode(c, "\xff\xfd\x18\xff\xfb\x1f");
    EXPECT_EQ(c.replies, "\xff\xfc\x18\xff\xfe\x1f");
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

}  // namespace
