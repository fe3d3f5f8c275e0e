// SPDX-License-Identifier: MIT
// The cursor tracker against the emulator: the same answers at the same bytes, and the same parse
// state, cursor, window, saved position and parameters after every answer and every piece, for
// streams cut into pieces of any size and from emulator states that are not fresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/console.h"
#include "door/session.h"
#include "support/ansi_alphabet.h"
#include "support/ansi_cursor_check.h"
#include "support/ansi_start.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "tools/preview_screen.h"

namespace {

const std::string esc = "\x1b";
const std::string csi = esc + "[";

const std::vector<AnsiStart>& starts() {
    static const std::vector<AnsiStart> v = {
        {"fresh", ""},
        {"escape", esc},
        {"control", csi + "1;"},
        {"parameters full", csi + std::string(300, '7')},
        {"region", csi + "4;9r"},
        {"after ESC[J", csi + "5;10H" + csi + "J"},
        {"bottom right", csi + "24;80H"},
        {"right edge", csi + "1;79H"},
        {"saved at an edge", csi + "24;80H" + csi + "s" + csi + "H"},
        {"whole screen, last cell", csi + "25;80H", 1, 1, 80, 25},
        {"narrow window", "ab", 70, 3, 75, 8},
        {"window of 20 columns", "", 5, 10, 24, 20},
        {"narrow window, mid-sequence", csi + "2", 78, 20, 80, 25},
    };
    return v;
}

// ADSHOW_TEST_CURSOR_WALK (blocks_avx2, blocks or bytes) forces the tracker's way through long
// text for the whole run: the suite runs the tracker's tests once with each (tests/CMakeLists.txt).
class ForcedWalk : public ::testing::Environment {
public:
    void SetUp() override {
        const char* want = std::getenv("ADSHOW_TEST_CURSOR_WALK");
        if (!want) return;
        const std::string w = want;
        const AnsiCursorWalk walk = w == "blocks_avx2" ? AnsiCursorWalk::blocks_avx2
                                    : w == "blocks"    ? AnsiCursorWalk::blocks
                                    : w == "bytes"     ? AnsiCursorWalk::bytes
                                                       : AnsiCursorWalk::automatic;
        if (walk == AnsiCursorWalk::automatic) FAIL() << "unknown ADSHOW_TEST_CURSOR_WALK " << w;
        if (!ansi_cursor_force_walk(walk)) GTEST_SKIP() << "this processor or build has no walk " << w;
    }
};
[[maybe_unused]] ::testing::Environment* const forced_walk = ::testing::AddGlobalTestEnvironment(new ForcedWalk);

}  // namespace

class AnsiCursorTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        preview_bind();
        ansi_start(starts()[0]);
    }
};

TEST_F(AnsiCursorTest, FinalsAndEscapeBytesAreTheEmulators) {
    // The tracker's tables against the emulator's, through its step function: every byte in
    // Escape and Control, from a state that moves.
    for (int b = 0; b < 256; ++b) {
        for (const AnsiParse from : {AnsiParse::escape, AnsiParse::control}) {
            ansi_start({"moved", csi + "5;5H" + csi + "s" + csi + "3;3H" + (from == AnsiParse::escape ? esc : csi)});
            const std::string byte(1, static_cast<char>(b));
            EXPECT_EQ(ansi_cursor_mismatch(byte, {}), "") << "byte " << b << " in " << ansi_parse_name(from);
        }
    }
}

TEST_F(AnsiCursorTest, CraftedStreamsFromEveryStartWholeByteByByteAndCutAnywhere) {
    const std::vector<std::string> cases = {
        // Text runs, the wrap at the right edge and the scroll at the bottom.
        "abc", std::string(81, 'x'), csi + "24;79Habc", std::string(2000, 'y'), csi + "23;1H" + std::string(400, 'z'),
        std::string("\x01\x02\x1f\x7f\x80\xff", 6) + std::string(1, '\0'), "\a\a",
        // BS at the left edge, CR, LF at the bottom.
        "\b\b", "ab\b\bc", "abc\rd", csi + "24;1H\n\n\nx", "\r\n\r\n",
        // TAB through the console's byte writes; FF and ESC[2J clear the window.
        "\t", "abc\t\t", csi + "1;80H\t", csi + "1;77H\t\tx", csi + "24;75H\t\t", "abc\x0c", csi + "5;5H" + csi + "2J",
        // ESC A B C H 7 8 K and bytes the Escape state drops.
        csi + "5;5H" + esc + "A" + esc + "B" + esc + "C" + esc + "7" + esc + "H" + esc + "8", esc + "A" + esc + "C",
        esc + "x" + esc + "B", esc + esc + "[6n", esc + "K" + esc + "\x80" + "8",
        // Moves and their counts, as the emulator reads them.
        csi + "5;5H" + csi + "2A" + csi + "0B" + csi + "C" + csi + "3D", csi + "99A" + csi + "99B", csi + "9D",
        csi + "4294967296C", csi + "-3A", csi + "$10C", csi + " 5C", csi + "+2C", csi + "1;2A", csi + "2147483648B",
        csi + "H", csi + ";5H", csi + "5H", csi + "0;0f", csi + "26;1H", csi + "1;81H", csi + "25;80H",
        csi + "5;5;5H", csi + "99999999999H", csi + "3;$aH", csi + "12;40f",
        // Erasing: 0 and 1 change the window and the saved position; 2 homes; others nothing.
        csi + "5;5H" + csi + "J", csi + "7;9H" + csi + "1J", csi + "24;1H" + csi + "0J", csi + "25;3H" + csi + "J",
        csi + "3J", csi + "?J", csi + "1J" + csi + "1J" + csi + "u",
        // Finals that move nothing, and the query.
        csi + "5;5H" + csi + "K" + csi + "1;31m", csi + "6n", csi + "5n", csi + "n", csi + "?6n",
        csi + "?7habc" + csi + "1mn", csi + "255;255n", csi + "6n" + csi + "6n",
        // Regions: refused ones, and the cursor homed by one that is set.
        csi + "4;9r", csi + "9;4r", csi + "0;24r", csi + "0;25r", csi + "5r", csi + "-1;5r", csi + "r", csi + ";r",
        csi + "24;24r" + csi + "6n",
        // Save and restore.
        csi + "5;5H" + csi + "s" + csi + "H" + csi + "u", csi + "20;5H" + csi + "s" + csi + "2;4r" + csi + "u",
        // Parameter bytes of any value, and the 255-byte limit.
        csi + std::string("\x80\xff\x1b\r\n\x01", 6) + "6n", csi + "\n5A", csi + "6" + esc + "n",
        csi + std::string(253, '0') + "7C", csi + std::string(254, '0') + "5C", csi + std::string(255, '0') + "9C",
        csi + std::string(300, ';') + "3B", csi + std::string(252, '0') + "12C" + csi + "6n",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(ansi_cursor_shown(Text(c.substr(0, 60))));
        for (const AnsiStart& s : starts()) {
            SCOPED_TRACE(s.name);
            ansi_start(s);
            EXPECT_EQ(ansi_cursor_mismatch(c, {}), "");
            ansi_start(s);
            EXPECT_EQ(ansi_cursor_mismatch(c, std::vector<std::size_t>(c.size(), 1)), "");
            for (std::size_t cut = 1; cut < c.size() && cut < 300; ++cut) {
                ansi_start(s);
                EXPECT_EQ(ansi_cursor_mismatch(c, {cut}), "") << "cut at " << cut;
            }
        }
    }
}

TEST_F(AnsiCursorTest, NoAnswerWhereTheEmulatorGivesNone) {
    const std::string bytes = "ab" + csi + "6n" + csi + "3;3H" + csi + "6n" + "cd";
    ansi_start(starts()[0]);
    session.local_mode = true;
    EXPECT_EQ(ansi_cursor_mismatch(bytes, {}), "");
    ansi_start(starts()[0]);
    ansi.answer = nullptr;
    AnsiCursor c = ansi_cursor_of(ansi);
    Text answer;
    EXPECT_EQ(ansi_cursor_upto_answer(c, bytes, answer), bytes.size());
    EXPECT_TRUE(answer.empty());
    ansi_start(starts()[0]);
    c = ansi_cursor_of(ansi);
    EXPECT_EQ(ansi_cursor_upto_answer(c, bytes, answer), 6u);
    EXPECT_EQ(answer, "\x1b[1;3R");
}

TEST_F(AnsiCursorTest, RandomBytesInRandomPieces) {
    std::mt19937 rng(20261222);
    // Bytes of any value, and bytes mostly from the ones that decide the cursor.
    const std::string busy = std::string("\x1b\x1b\x1b\x1b[[[[0123456789;;;;?ABCDHfJKmnrsu78\r\n\b\t\x0c xyz\0", 49) + ansi_table_alphabet();
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, busy.size() - 1);
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        for (int i = 0; i < 3000; ++i) bytes += round % 4 == 3 ? static_cast<char>(any(rng)) : busy[pick(rng)];
        for (const AnsiStart& s : starts()) {
            ansi_start(s);
            ASSERT_EQ(ansi_cursor_mismatch(bytes, ansi_random_pieces(rng, bytes.size(), round < 20 ? 8 : 600)), "")
                << "round " << round << ", from " << s.name;
        }
    }
}

TEST_F(AnsiCursorTest, CorpusWholeAndInRandomPiecesWithQueriesSpliced) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    std::mt19937 rng(6);
    const std::string splices[] = {csi + "6n", csi + "?6n", csi, esc, "n", csi + "255;255n", "\t", "\x0c"};
    std::uniform_int_distribution<std::size_t> which(0, std::size(splices) - 1);
    for (const auto& f : files) {
        const std::string shown(shown_part(read_file(f)));
        ansi_start(starts()[0]);
        ASSERT_EQ(ansi_cursor_mismatch(shown, {}), "") << f.filename();
        std::string bytes = shown;
        std::uniform_int_distribution<std::size_t> where(0, bytes.size());
        for (int i = 0; i < 40; ++i) bytes.insert(where(rng), splices[which(rng)]);
        for (std::size_t most : {std::size_t{64}, std::size_t{65536}}) {
            ansi_start(starts()[0]);
            ASSERT_EQ(ansi_cursor_mismatch(bytes, ansi_random_pieces(rng, bytes.size(), most)), "") << f.filename();
        }
    }
}
