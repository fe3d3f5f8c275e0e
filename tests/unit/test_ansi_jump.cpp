// SPDX-License-Identifier: MIT
// The follower that jumps back from each query against the full walk: the same answers and the
// same state, over made-up streams dense in line feeds, placements, windows, saves and queries,
// random bytes, and the corpus with queries spliced in, from starts that are not fresh and through
// views that begin anywhere.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/ansi_machine.h"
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

std::vector<AnsiStart> starts() {
    return {
        {"fresh", ""},
        {"escape", esc},
        {"control", csi + "1;"},
        {"region", csi + "4;9r"},
        {"saved", csi + "5;10H" + csi + "s" + csi + "H"},
        {"narrow window", "ab", 70, 3, 75, 8},
        {"one row", "", 1, 9, 80, 9},
        {"one cell", "", 9, 9, 9, 9},
    };
}

std::vector<std::string> words(std::mt19937& rng) {
    std::uniform_int_distribution<int> n(0, 30);
    const auto num = [&] { return std::to_string(n(rng)); };
    return {
        csi + num() + ";" + num() + "H", csi + num() + "f", csi + "H", csi + "2J", csi + num() + ";" + num() + "r",
        csi + "J", csi + "1J", csi + num() + "J", csi + "s", csi + "u", esc + "7", esc + "8", esc + "x7",
        esc + "A", esc + "H", csi + "6n", csi + "6n", csi + num() + "n", csi + "1;37m", csi + num() + "A",
        csi + num() + "B", csi + num() + "C", csi + num() + "D", csi + "4h", csi + "?25l", "text ", "\r\n", "\r\n", "\r\n", "\r\n", "\n",
        "\r", "\b", "\t", "\x0c", esc, csi, csi + "1\r\n", esc + "\r\n", std::string(90, 'w'),
    };
}

}  // namespace

class AnsiJumpTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        preview_bind();
    }
    // Through a view of all the bytes and one that starts at a random offset.
    static void expect_same(const AnsiCursor& c, const std::string& bytes, std::mt19937& rng,
                            std::uint64_t* jumped = nullptr) {
        EXPECT_EQ(ansi_jump_mismatch(c, bytes, 0, jumped), "");
        std::uniform_int_distribution<std::size_t> where(0, bytes.size());
        EXPECT_EQ(ansi_jump_mismatch(c, bytes, where(rng)), "");
    }
};

TEST_F(AnsiJumpTest, MadeUpStreamsOfLinesPlacementsWindowsSavesAndQueries) {
    std::mt19937 rng(20261226);
    std::uint64_t jumped = 0;
    for (int round = 0; round < 50; ++round) {
        const std::vector<std::string> w = words(rng);
        std::uniform_int_distribution<std::size_t> pick(0, w.size() - 1);
        std::string bytes;
        for (int i = 0; i < 1500; ++i) bytes += w[pick(rng)];
        for (const AnsiStart& s : starts()) {
            SCOPED_TRACE(std::string(s.name) + ", round " + std::to_string(round));
            expect_same(ansi_start(s), bytes, rng, &jumped);
        }
    }
    EXPECT_GT(jumped, 0u);
}

TEST_F(AnsiJumpTest, RandomBytesFromTheMachinesTables) {
    std::mt19937 rng(8);
    const std::string alphabet = ansi_table_alphabet() + std::string("\x1b\x1b[[;;\r\n\r\n\n\n", 12);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> any(0, 255);
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        for (int i = 0; i < 6000; ++i) bytes += round % 4 == 3 ? static_cast<char>(any(rng)) : alphabet[pick(rng)];
        for (const AnsiStart& s : starts()) {
            SCOPED_TRACE(std::string(s.name) + ", round " + std::to_string(round));
            expect_same(ansi_start(s), bytes, rng);
        }
    }
}

TEST_F(AnsiJumpTest, CorpusWithQueriesSplicedPassesOverMostOfIt) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    std::mt19937 rng(12);
    std::string ahead;  // a query after each file, as the ads of the benchmarks have them
    for (const auto& f : files) {
        const std::string shown(shown_part(read_file(f)));
        std::string bytes = shown;
        std::uniform_int_distribution<std::size_t> where(0, bytes.size());
        for (int i = 0; i < 8; ++i) bytes.insert(where(rng), csi + "6n");
        SCOPED_TRACE(f.filename().string());
        expect_same(ansi_start(starts()[0]), bytes, rng);
        ahead += shown + csi + "0m\r\n" + csi + "6n";
    }
    std::uint64_t jumped = 0;
    EXPECT_EQ(ansi_jump_mismatch(ansi_start(starts()[0]), ahead, 0, &jumped), "");
    EXPECT_GT(jumped, ahead.size() / 2) << "passed over " << jumped << " of " << ahead.size();
}

TEST_F(AnsiJumpTest, FindsThePointsThatFixTheCursorAndNoOthers) {
    struct Case {
        std::string bytes;  // after 5000 bytes of art, ending in a query
        bool jumps;
    };
    const std::string art(5000, 'x');
    const std::string lines = [] {  // the window is the screen's 24 rows above the status line
        std::string s;
        for (int i = 0; i < 24; ++i) s += "row\r\n";
        return s;
    }();
    const std::vector<Case> cases = {
        {csi + "5;5H" + "ab" + csi + "6n", true},
        {csi + "2J" + "ab" + csi + "6n", true},
        {esc + "H" + "ab" + csi + "6n", true},
        {"\x0c" "ab" + csi + "6n", true},
        {csi + "99;5H" + csi + "6n", false},  // off the screen: the cursor stays
        {csi + "5;5H" + csi + "99;5H" + csi + "6n", true},  // and the placement before it counts
        {lines + "ab" + csi + "6n", true},    // a line feed a row but one, then a CR: the bottom row
        {lines.substr(5) + "ab" + csi + "6n", false},  // one line feed short
        {lines.substr(0, 30) + csi + "A" + lines.substr(30) + "ab" + csi + "6n", false},  // up among them
        {lines.substr(0, 30) + csi + "B" + esc + "7" + lines.substr(30) + "ab" + csi + "6n", true},
        {lines + csi + "u" + csi + "6n", false},  // reads the saved position
        {lines + csi + "s" + csi + "u" + csi + "6n", true},
        {csi + "5;5H" + csi + "3;9r" + "ab" + csi + "6n", false},  // the window set after the point
        {csi + "5;5H" + csi + "1" + esc + "[6n", true},  // an ESC among the query's parameters
        // Sequences whose letters are no finals run on to the next final, ESCs among them.
        {lines + csi + "4h" + csi + "P" + csi + "80D" + "ab" + csi + "4l " + csi + "30m" + csi + "6n", true},
        {lines.substr(0, 30) + csi + "4h" + csi + "5A" + lines.substr(30) + "ab" + csi + "6n", false},
        {lines + csi + "4h" + csi + "5;5H" + "ab" + csi + "6n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ansi_cursor_shown(Text(c.bytes.substr(0, 200))));
        const std::string bytes = art + c.bytes;
        const AnsiCursor fresh = ansi_start(starts()[0]);
        std::uint64_t jumped = 0;
        EXPECT_EQ(ansi_jump_mismatch(fresh, bytes, 0, &jumped), "");
        EXPECT_EQ(jumped >= art.size(), c.jumps) << "jumped " << jumped;
    }
}

TEST_F(AnsiJumpTest, BarriersAreTheSequencesThatMaySetTheWindow) {
    struct Case {
        std::string bytes;
        std::vector<std::size_t> ends;
    };
    const std::vector<Case> cases = {
        {"ab" + csi + "3;9r" + "c", {8}},
        {csi + "2J" + csi + "J" + csi + "1J", {7, 11}},
        {csi + "12J", {5}},
        {"rJ r J" + csi + "2J", {}},  // the finals' letters as text, and a clear
        {csi + "1;2" + csi + "2J", {9}},  // a 2J among parameters is no clear
        {esc + "J" + csi + "5m", {}},  // not a control sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ansi_cursor_shown(Text(c.bytes)));
        EXPECT_EQ(ansi_jump_barrier_ends(AnsiParse::text, c.bytes), c.ends);
    }
    // From inside a sequence: its parameters run on.
    EXPECT_EQ(ansi_jump_barrier_ends(AnsiParse::control, "2J" + csi + "2J"), std::vector<std::size_t>{2});
}


TEST(AnsiFirstSavedUse, AsTheGrammarReadsItFromEveryState) {
    std::mt19937 rng(9);
    const std::string alphabet = ansi_table_alphabet() + std::string("\x1b\x1b\x1b[[su78", 10);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 120);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        for (std::size_t i = length(rng); i > 0; --i) bytes += alphabet[pick(rng)];
        for (AnsiParse s : {AnsiParse::text, AnsiParse::escape, AnsiParse::control})
            ASSERT_EQ(ansi_saved_use_mismatch(s, bytes), "");
    }
}
