// SPDX-License-Identifier: MIT
// The key decoder: terminal bytes to PC keys, whole or split across reads, the lone-ESC timeout,
// Alt forms, UTF-8 to code page 437; and the local key queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using Keys = std::vector<int>;

Keys drain_queue() {
    Keys k;
    while (local_keys_waiting()) k.push_back(local_keys_pop());
    return k;
}

void feed(KeyDecoder& d, std::string_view bytes, std::uint64_t now) {
    d.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now);
}

// Feeds the bytes at once, lets the ESC timeout pass, returns the keys.
Keys decode_whole(std::string_view bytes) {
    local_keys_clear();
    KeyDecoder d;
    feed(d, bytes, 1000);
    d.timeout(1000 + key_escape_timeout_ms);
    return drain_queue();
}

// One byte per read, 1 ms apart (well inside the timeout).
Keys decode_split(std::string_view bytes) {
    local_keys_clear();
    KeyDecoder d;
    std::uint64_t t = 1000;
    for (char c : bytes) {
        feed(d, std::string_view(&c, 1), t);
        d.timeout(++t);
    }
    d.timeout(t + key_escape_timeout_ms);
    return drain_queue();
}

struct Case {
    const char* name;
    std::string bytes;
    Keys keys;
};

const Case cases[] = {
    // plain keys
    {"letters and digits", "aZ5~ ", {'a', 'Z', '5', '~', ' '}},
    {"Enter is CR", "\r", {13}},
    {"LF is Enter too", "\n", {13}},
    {"Backspace as DEL", "\x7f", {8}},
    {"Backspace as BS", "\b", {8}},
    {"Tab", "\t", {9}},
    {"control keys as themselves", "\x01\x13\x1a", {1, 19, 26}},
    // A lone 0 would make the next key its scan code ("\0." would be ALT-C).
    {"Ctrl-@ is the extended key 3", std::string("\0.", 2), {0, 3, '.'}},
    {"lone ESC", "\x1b", {27}},
    // cursor keys: xterm/vt100 CSI and SS3 (application mode), with modifiers ignored
    {"up CSI", "\x1b[A", {0, 72}},
    {"down CSI", "\x1b[B", {0, 80}},
    {"right CSI", "\x1b[C", {0, 77}},
    {"left CSI", "\x1b[D", {0, 75}},
    {"up SS3", "\x1bOA", {0, 72}},
    {"down SS3", "\x1bOB", {0, 80}},
    {"right SS3", "\x1bOC", {0, 77}},
    {"left SS3", "\x1bOD", {0, 75}},
    {"ctrl-up xterm", "\x1b[1;5A", {0, 72}},
    {"shift-left rxvt", "\x1b[d", {0, 75}},
    {"ctrl-right rxvt", "\x1bOc", {0, 77}},
    // Home/End/PgUp/PgDn/Ins/Del in every form
    {"home CSI H", "\x1b[H", {0, 71}},
    {"home SS3 H", "\x1bOH", {0, 71}},
    {"home 1~ (linux, vt220)", "\x1b[1~", {0, 71}},
    {"home 7~ (rxvt)", "\x1b[7~", {0, 71}},
    {"end CSI F", "\x1b[F", {0, 79}},
    {"end SS3 F", "\x1bOF", {0, 79}},
    {"end 4~", "\x1b[4~", {0, 79}},
    {"end 8~ (rxvt)", "\x1b[8~", {0, 79}},
    {"page up", "\x1b[5~", {0, 73}},
    {"page down", "\x1b[6~", {0, 81}},
    {"insert", "\x1b[2~", {0, 82}},
    {"delete", "\x1b[3~", {0, 83}},
    {"ctrl-delete xterm", "\x1b[3;5~", {0, 83}},
    {"shift-delete rxvt", "\x1b[3$", {0, 83}},
    {"ctrl-pgdn rxvt", "\x1b[6^", {0, 81}},
    // F1-F10: vt100/xterm SS3, vt220/rxvt numbers, linux console ESC [ [
    {"F1 SS3", "\x1bOP", {0, 59}},
    {"F2 SS3", "\x1bOQ", {0, 60}},
    {"F3 SS3", "\x1bOR", {0, 61}},
    {"F4 SS3", "\x1bOS", {0, 62}},
    {"F1 11~", "\x1b[11~", {0, 59}},
    {"F4 14~", "\x1b[14~", {0, 62}},
    {"F5 15~", "\x1b[15~", {0, 63}},
    {"F6 17~", "\x1b[17~", {0, 64}},
    {"F7 18~", "\x1b[18~", {0, 65}},
    {"F8 19~", "\x1b[19~", {0, 66}},
    {"F9 20~", "\x1b[20~", {0, 67}},
    {"F10 21~", "\x1b[21~", {0, 68}},
    {"F1 linux", "\x1b[[A", {0, 59}},
    {"F5 linux", "\x1b[[E", {0, 63}},
    {"shift-F1 xterm", "\x1b[1;2P", {0, 59}},
    // Alt: ESC prefix, either case; 8th bit when it is no UTF-8 lead
    {"Alt-C as ESC c", "\x1b" "c", {0, 46}},
    {"Alt-C as ESC C", "\x1b" "C", {0, 46}},
    {"Alt-X as ESC x", "\x1bx", {0, 45}},
    {"Alt-O cut short", "\x1bO", {0, 24}},
    {"Alt-A as A|0x80", "\xc1", {0, 30}},
    {"Alt-X as x|0x80", "\xf8", {0, 45}},
    {"Alt-C as c|0x80 alone", "\xe3", {0, 46}},
    {"Alt-C as c|0x80 then a key", "\xe3q", {0, 46, 'q'}},
    {"Alt-1", "\x1b" "1", {0, 120}},
    // UTF-8 to code page 437
    {"e acute", "\xc3\xa9", {0x82}},
    {"u umlaut", "\xc3\xbc", {0x81}},
    {"pound", "\xc2\xa3", {0x9c}},
    {"full block", "\xe2\x96\x88", {0xdb}},
    {"double box corner", "\xe2\x95\x94", {0xc9}},
    {"no-break space", "\xc2\xa0", {0xff}},
    {"euro: not in CP437", "\xe2\x82\xac", {}},
    {"smiley glyph is not typed as Ctrl-A", "\xe2\x98\xba", {}},
    {"emoji: not in CP437", "\xf0\x9f\x98\x80", {}},
    {"overlong slash dropped", "\xe0\x80\xaf", {}},
    {"surrogate dropped", "\xed\xa0\x80", {}},
    // sequences that are no key vanish whole, never typed as letters
    {"unknown number", "\x1b[99~", {}},
    {"device attributes report", "\x1b[?1;2c", {}},
    {"over-long sequence", "\x1b[" + std::string(40, '1') + "m", {}},
    {"ESC [ cut short", "\x1b[", {27, '['}},
    {"CSI cut after parameters", "\x1b[1;", {}},
    // mixtures
    {"keys around a sequence", "ab\x1b[Acd", {'a', 'b', 0, 72, 'c', 'd'}},
    {"ESC ESC", "\x1b\x1b", {27, 27}},
    {"ESC then arrow (rxvt Alt-Up)", "\x1b\x1b[A", {27, 0, 72}},
    {"ESC then space", "\x1b ", {27, ' '}},
    {"two arrows", "\x1b[A\x1b[B", {0, 72, 0, 80}},
    {"word after over-long sequence", "\x1b[" + std::string(30, ';') + "~ok", {'o', 'k'}},
};

TEST(KeyDecoder, EachFormGivesItsPcKeyWholeAndSplit) {
    for (const Case& c : cases) {
        EXPECT_EQ(decode_whole(c.bytes), c.keys) << c.name << " (one read)";
        EXPECT_EQ(decode_split(c.bytes), c.keys) << c.name << " (a byte per read)";
    }
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeoutFromTheLastByte) {
    local_keys_clear();
    KeyDecoder d;
    feed(d, "\x1b", 0);
    d.timeout(10);
    d.timeout(key_escape_timeout_ms - 1);
    EXPECT_FALSE(local_keys_waiting());
    d.timeout(key_escape_timeout_ms);
    EXPECT_EQ(drain_queue(), Keys{27});

    // A sequence arriving in pieces, each within the timeout of the one before.
    feed(d, "\x1b", 0);
    feed(d, "[", 40);
    d.timeout(80);
    EXPECT_FALSE(local_keys_waiting());
    feed(d, "B", 85);
    EXPECT_EQ(drain_queue(), (Keys{0, 80}));
    EXPECT_EQ(d.pending_len, 0);
}

TEST(KeyDecoder, AltLetterTableCoversTheAlphabet) {
    constexpr int scans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                               49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (int i = 0; i < 26; ++i) {
        const char lower[] = {'\x1b', static_cast<char>('a' + i), 0};
        EXPECT_EQ(decode_whole(lower), (Keys{0, scans[i]})) << lower[1];
    }
}

TEST(LocalKeys, QueueKeepsOrderAndNeverSplitsAnExtendedKey) {
    local_keys_clear();
    local_keys_push('x');
    local_keys_push_extended(46);
    EXPECT_EQ(drain_queue(), (Keys{'x', 0, 46}));

    for (int i = 0; i < 2000; ++i) local_keys_push('a');
    local_keys_push_extended(72);  // full: neither half
    Keys k = drain_queue();
    EXPECT_GT(k.size(), 100u);
    for (int key : k) ASSERT_EQ(key, 'a');

    for (int i = 0; i < 2000; ++i) local_keys_push('a');
    local_keys_pop();  // room for one byte only
    local_keys_push_extended(72);
    k = drain_queue();
    EXPECT_NE(k.back(), 0);
    local_keys_clear();
    EXPECT_FALSE(local_keys_waiting());
    EXPECT_EQ(local_keys_pop(), 0);
}

}  // namespace
