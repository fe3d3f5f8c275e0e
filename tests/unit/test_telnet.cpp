// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "platform/telnet.h"

namespace {

using namespace std::string_literals;

// The output buffer is as long as the input, which is enough because decoding only drops or merges
// bytes. The codec keeps its state between calls, so a sequence begun in one call may end in the
// next. Answers collect in c.replies.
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

// Both strings are built from literals. One that holds a NUL needs the s suffix, or it would end
// at that NUL.
struct Case {
    const char* what;
    std::string in;
    std::string keys;
};

// Some literals are split because a hex escape swallows any hex digit after it: "\xff" followed by
// a b in the same literal would be read as one number. The CR and LF rows depend on what stands
// between the two. A command in between is removed and the pair stays one Enter, while a doubled
// FFh is a key of its own, so the LF after it is a second Enter.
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
    {"a command between CR and LF is still one Enter", "\r\xff\xfb\x01\n", "\r"},
    {"window size skipped, 255 doubled", "a\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0" "b"s, "ab"},
    {"subnegotiation cut off by a command", "\xff\xfa\x1f\x00\x50\xff\xfb\x01z"s, "z"},
};

TEST(Telnet, DecodeTable) {
    for (const Case& c : cases) {
        // The same input goes through two fresh codecs, once whole and once byte by byte, so that
        // no state from one row or one way of reading reaches the other.
        TelnetCodec whole(false), split(false);
        EXPECT_EQ(decode(whole, c.in), c.keys) << c.what;
        EXPECT_EQ(decode_bytewise(split, c.in), c.keys) << c.what << " (byte by byte)";
        EXPECT_TRUE(whole.replies.empty()) << c.what << ": a codec that does not own the line never answers";
    }
}

// The subnegotiation is never closed by IAC SE. Once it is longer than sub_limit the codec must go
// back to delivering keys, or the caller's keyboard would stay dead.
TEST(Telnet, EndlessSubnegotiationGivesKeysBack) {
    TelnetCodec c(false);
    std::string in = "\xff\xfa\x18";
    in += std::string(telnet::sub_limit + 100, 'x');
    in += "key";
    const std::string keys = decode(c, in);
    ASSERT_GE(keys.size(), 3u);
    // Only the end is compared, because how many of the x bytes come through as keys is left open.
    EXPECT_EQ(keys.substr(keys.size() - 3), "key");
}

TEST(Telnet, OwnerOpensWithBinaryEchoAndSga) {
    TelnetCodec c(true);
    c.start();
    // WILL ECHO, SGA and BINARY, then DO SGA, BINARY, NAWS and TTYPE. The order is part of the
    // check, and the opening is not settled while these seven requests are unanswered.
    EXPECT_EQ(c.replies, "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00\xff\xfd\x1f\xff\xfd\x18"s);
    EXPECT_FALSE(c.settled());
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
    decode(c, "\xff\xfd\x18\xff\xfb\x20\xff\xfd\x18\xff\xfb\x20\xff\xfe\x18\xff\xfd\x18");
    // One WONT for option 18h and one DONT for 20h. The DONT and the second DO for 18h at the end
    // draw nothing either, because the option had never been on.
    EXPECT_EQ(c.replies, "\xff\xfc\x18\xff\xfe\x20");
    EXPECT_FALSE(c.we_do(0x18));
    c.replies.clear();
    // The client turns echo off: we acknowledge once.
    decode(c, "\xff\xfe\x01\xff\xfe\x01");
    // The first DONT changes the state and gets a WONT. The second finds echo already off.
    EXPECT_EQ(c.replies, "\xff\xfc\x01");
    EXPECT_FALSE(c.we_do(telnet::OPT_ECHO));
}

TEST(Telnet, OwnerRefusedRequestIsNotRepeated) {
    TelnetCodec c(true);
    c.start();
    c.replies.clear();
    // They refuse the DO SGA and the WILL BINARY sent by start, so both options end up off and no
    // answer is due.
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
    // Option 255 has the same value as IAC, but right after DO it is taken as an option number and
    // refused like the others.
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
    // Echo is on when this begins. Each round turns it off and on again, two changes, and the
    // repeats are silent: 200 answers of three bytes, 600 bytes for the 1200 that came in.
    EXPECT_EQ(c.replies.size(), 3u * 200);
}

// RFC 1143 from the opening on: each row is what the client sends next, what the door answers,
// and where the option ends up. Answers to our own requests are never answered again.
TEST(Telnet, QMethodTable) {
    // The telnet commands WILL, WONT, DO and DONT, and IAC, which starts each of them.
    constexpr char W = '\xfb', N = '\xfc', D = '\xfd', X = '\xfe', I = '\xff';
    // The subnegotiation that asks for the terminal type: option 24 with SEND (1).
    const std::string send_ttype = "\xff\xfa\x18\x01\xff\xf0"s;
    // With local set the row looks at the option on the door's side through we_do, otherwise at
    // the client's side through they_do. The strings are lists of characters, so an option number
    // of 0 stays in them.
    const struct Row {
        const char* what;
        std::string in, out;
        std::uint8_t opt;
        bool local, on;
    } rows[] = {
        {"client agrees to echo", {I, D, 1}, "", 1, true, true},
        {"echo asked again: no answer", {I, D, 1}, "", 1, true, true},
        {"client turns echo off: acknowledged", {I, X, 1}, {I, N, 1}, 1, true, false},
        {"echo off again: quiet", {I, X, 1}, "", 1, true, false},
        {"client wants echo back: agreed", {I, D, 1}, {I, W, 1}, 1, true, true},
        {"client refuses binary", {I, N, 0}, "", 0, false, false},
        {"binary offered later: agreed", {I, W, 0}, {I, D, 0}, 0, false, true},
        {"client agrees to NAWS", {I, W, 31}, "", 31, false, true},
        {"client agrees to TTYPE: asked for it once", {I, W, 24}, send_ttype, 24, false, true},
        {"TTYPE again: no second question", {I, W, 24}, "", 24, false, true},
        {"TTYPE off and on: acknowledged, not asked again", {I, N, 24, I, W, 24}, {I, X, 24, I, D, 24}, 24, false, true},
        {"we do not send a terminal type", {I, D, 24}, {I, N, 24}, 24, true, false},
        {"nor a window size", {I, D, 31}, {I, N, 31}, 31, true, false},
        {"an unknown option, asked twice: refused once", {I, W, 39, I, W, 39}, {I, X, 39}, 39, false, false},
        {"WONT for an option that is off: quiet", {I, N, 39}, "", 39, false, false},
    };
    // One codec serves all rows, so their order matters: "echo asked again" is silent only because
    // the row above it turned echo on. A row that is moved or added changes where the later ones
    // start.
    TelnetCodec c(true);
    c.start();
    c.replies.clear();
    for (const Row& r : rows) {
        decode(c, r.in);
        EXPECT_EQ(c.replies, r.out) << r.what;
        EXPECT_EQ(r.local ? c.we_do(r.opt) : c.they_do(r.opt), r.on) << r.what;
        // Cleared after each row, so that the next one is compared with its own answers alone.
        c.replies.clear();
    }
}

// Whether the opening has settled, for the clients the door meets.
TEST(Telnet, SettledTable) {
    // One agreement for each of the seven requests that start sends, three bytes each. The
    // "answers half" row takes the first nine bytes and so answers three of them.
    const std::string agree_all = "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00\xff\xfb\x1f\xff\xfb\x18"s;
    const std::string naws = "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s;
    const std::string ttype = "\xff\xfa\x18\x00xterm\xff\xf0"s;
    const std::string refuse_all = "\xff\xfe\x01\xff\xfe\x03\xff\xfe\x00\xff\xfc\x03\xff\xfc\x00\xff\xfc\x1f\xff\xfc\x18"s;
    // Settled takes an answer to every request and also the size and type themselves where the
    // client agreed to tell them. A refusal needs nothing more. Heard becomes true with any telnet
    // command, even a NOP, but not with plain keys.
    const struct Row {
        const char* what;
        std::string in;
        bool heard, settled;
    } rows[] = {
        {"says nothing", "", false, false},
        {"types keys only (a raw client)", "hello\r\n", false, false},
        {"agrees, has not told size and type yet", agree_all, true, false},
        {"agrees and tells its size only", agree_all + naws, true, false},
        {"agrees and tells both", agree_all + naws + ttype, true, true},
        {"tells both before agreeing to the rest", naws + ttype + agree_all, true, true},
        {"refuses everything", refuse_all, true, true},
        {"answers everything twice", agree_all + agree_all + naws + naws + ttype + ttype, true, true},
        {"answers half", agree_all.substr(0, 9), true, false},
        {"a bare NOP", "\xff\xf1"s, true, false},
    };
    for (const Row& r : rows) {
        // A new codec for each row, so unlike the Q method table these rows can stand in any
        // order.
        TelnetCodec c(true);
        c.start();
        decode(c, r.in);
        EXPECT_EQ(c.heard(), r.heard) << r.what;
        EXPECT_EQ(c.settled(), r.settled) << r.what;
    }
    TelnetCodec filter(false);
    EXPECT_TRUE(filter.settled()) << "a codec that does not negotiate waits for nothing";
}

// What the client tells of its window and terminal, on any telnet link (a board's too).
TEST(Telnet, WindowSizeAndTerminalTypeTable) {
    // Columns and rows are two bytes each, high byte first: 00 84 00 2B is 132 by 43. In the 65535
    // row each FFh comes doubled, so 00 FF FF is 255 columns and four FFh are 65535 rows. Reports
    // count changes of size, not messages. In the filtered type the space becomes a question mark
    // just like the escape and the BEL.
    const struct Row {
        const char* what;
        std::string in;
        std::uint16_t cols, rows;
        std::uint32_t reports;
        std::string type;
    } rows[] = {
        {"80x24", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s, 80, 24, 1, ""},
        {"0 rows: not told", "\xff\xfa\x1f\x00\x50\x00\x00\xff\xf0"s, 80, 0, 1, ""},
        {"65535 rows, 255 columns, FFh doubled", "\xff\xfa\x1f\x00\xff\xff\xff\xff\xff\xff\xff\xf0"s, 255, 65535, 1, ""},
        {"a resize counts", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfa\x1f\x00\x84\x00\x2b\xff\xf0"s, 132, 43, 2, ""},
        {"the same size twice counts once", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s, 80, 24, 1, ""},
        {"too short: ignored", "\xff\xfa\x1f\x00\x50\x00\xff\xf0"s, 0, 0, 0, ""},
        {"too long: ignored", "\xff\xfa\x1f\x00\x50\x00\x18\x00\xff\xf0"s, 0, 0, 0, ""},
        {"cut off by a command: ignored", "\xff\xfa\x1f\x00\x50\xff\xfb\x01"s, 0, 0, 0, ""},
        {"terminal type", "\xff\xfa\x18\x00XTERM-256COLOR\xff\xf0"s, 0, 0, 0, "XTERM-256COLOR"},
        {"the last one told counts", "\xff\xfa\x18\x00ANSI\xff\xf0\xff\xfa\x18\x00VT100\xff\xf0"s, 0, 0, 0, "VT100"},
        {"escapes and bad UTF-8 filtered", "\xff\xfa\x18\x00x\x1b[2J\xc3\x28 \x07y\xff\xf0"s, 0, 0, 0, "x?[2J?(??y"},
        {"SEND from the client is no type", "\xff\xfa\x18\x01\xff\xf0"s, 0, 0, 0, ""},
        {"4 KB of type: cut", "\xff\xfa\x18\x00"s + std::string(4096, 'A') + "\xff\xf0"s, 0, 0, 0, std::string(telnet::terminal_type_max, 'A')},
    };
    for (const Row& r : rows) {
        // Both kinds of codec are tried, because the size and type are read whether or not the
        // codec negotiates.
        for (bool owner : {false, true}) {
            TelnetCodec c(owner);
            // The k after the sequence must be the only key, which shows that the sequence was
            // taken out whole and that decoding went on after it.
            EXPECT_EQ(decode(c, r.in + "k"), "k") << r.what;
            EXPECT_EQ(c.terminal().cols, r.cols) << r.what;
            EXPECT_EQ(c.terminal().rows, r.rows) << r.what;
            EXPECT_EQ(c.terminal().size_reports, r.reports) << r.what;
            EXPECT_EQ(c.terminal().type, r.type) << r.what;
            // Byte by byte, a doubled FFh and the closing IAC SE are both split between two calls.
            TelnetCodec split(owner);
            EXPECT_EQ(decode_bytewise(split, r.in + "k"), "k") << r.what << " (byte by byte)";
            EXPECT_EQ(split.terminal().type, r.type) << r.what << " (byte by byte)";
            EXPECT_EQ(split.terminal().rows, r.rows) << r.what << " (byte by byte)";
        }
    }
}

TEST(Telnet, WholeAnswersNeverSplitACommand) {
    // Commands of 3, 6 and 3 bytes, so the places where the text may be cut are 3, 9 and 12. Room
    // for 8 bytes still gives 3, because the subnegotiation ends at 9.
    const std::string a = "\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0\xff\xfd\x03"s;
    const struct {
        std::size_t room, whole;
    } rows[] = {{0, 0}, {2, 0}, {3, 3}, {5, 3}, {8, 3}, {9, 9}, {11, 9}, {12, 12}, {100, 12}};
    for (const auto& r : rows) EXPECT_EQ(telnet::whole_answers(a, r.room), r.whole) << "room " << r.room;
}

TEST(Telnet, FrameDoublesFFhAndStopsBeforeWhatDoesNotFit) {
    // out is what was written and taken is how many input bytes that used. The two differ as soon
    // as an FFh is doubled, and the caller of frame has to go on from taken.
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
        // Starts at a value that no row expects, so frame has to set it even when it writes
        // nothing.
        std::size_t taken = 99;
        const std::size_t n = telnet::frame(reinterpret_cast<const std::uint8_t*>(r.in.data()), r.in.size(),
                                            reinterpret_cast<std::uint8_t*>(out.data()), r.room, taken);
        // The buffer has exactly the room given to frame, and only the part it reports as written
        // is compared.
        out.resize(n);
        EXPECT_EQ(out, r.out) << r.in << " room " << r.room;
        EXPECT_EQ(taken, r.taken) << r.in << " room " << r.room;
    }
}

}  // namespace
