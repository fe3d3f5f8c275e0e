// SPDX-License-Identifier: MIT
// The skipping follower against the full walk: the same answers at the same bytes and the same
// state, over the corpus, made-up streams dense in placements, windows, saves and queries, and
// random bytes, from starts that are not fresh, in pieces of any size.
#include <gtest/gtest.h>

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

std::vector<AnsiStart> starts() {
    return {
        {"fresh", ""},
        {"escape", esc},
        {"control", csi + "1;"},
        {"parameters full", csi + std::string(300, '7')},
        {"region", csi + "4;9r"},
        {"saved", csi + "5;10H" + csi + "s" + csi + "H"},
        {"narrow window", "ab", 70, 3, 75, 8},
        {"one cell", "", 9, 9, 9, 9},
    };
}

// The sequences that matter to the skip, and some that only move or colour.
std::vector<std::string> words(std::mt19937& rng) {
    std::uniform_int_distribution<int> n(0, 30);
    const auto num = [&] { return std::to_string(n(rng)); };
    return {
        csi + num() + ";" + num() + "H", csi + num() + ";" + num() + "f", csi + num() + "H", csi + "H", csi + "2J",
        csi + num() + ";" + num() + "r", csi + "r", csi + "J", csi + "0J", csi + "1J", csi + num() + "J",
        csi + "s", csi + "u", esc + "7", esc + "8", esc + "x7", csi + "6n", csi + "?6n", csi + num() + "n",
        csi + "1;37m", csi + num() + "C", csi + num() + "A", esc + "H", esc + "M", "text ", "sun rain ", "\r\n",
        "\n", "\b", "\t", "\x0c", esc, csi, csi + "1t", ";", "7", std::string(90, 'w'),
    };
}

}  // namespace

class AnsiSkipTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        preview_bind();
    }
    // Both ways of feeding the skip, whole and in pieces up to `most`.
    static void expect_same(const AnsiCursor& c, const std::string& bytes, std::mt19937& rng, std::size_t most,
                            AnsiSkip* stats = nullptr) {
        EXPECT_EQ(ansi_skip_mismatch(c, bytes, {}, stats), "");
        EXPECT_EQ(ansi_skip_mismatch(c, bytes, ansi_random_pieces(rng, bytes.size(), most)), "");
        EXPECT_EQ(ansi_skip_runs_mismatch(c, bytes, ansi_random_pieces(rng, bytes.size(), most)), "");
    }
};

TEST_F(AnsiSkipTest, MadeUpStreamsOfPlacementsWindowsSavesAndQueries) {
    std::mt19937 rng(20261225);
    for (int round = 0; round < 60; ++round) {
        const std::vector<std::string> w = words(rng);
        std::uniform_int_distribution<std::size_t> pick(0, w.size() - 1);
        std::string bytes;
        for (int i = 0; i < 400; ++i) bytes += w[pick(rng)];
        for (const AnsiStart& s : starts()) {
            SCOPED_TRACE(std::string(s.name) + ", round " + std::to_string(round));
            expect_same(ansi_start(s), bytes, rng, round % 2 ? 7 : 300);
        }
    }
}

TEST_F(AnsiSkipTest, RandomBytesFromTheMachinesTables) {
    std::mt19937 rng(7);
    const std::string alphabet = ansi_table_alphabet() + std::string("\x1b\x1b[[;;", 6);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> any(0, 255);
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        for (int i = 0; i < 4000; ++i) bytes += round % 4 == 3 ? static_cast<char>(any(rng)) : alphabet[pick(rng)];
        for (const AnsiStart& s : starts()) {
            SCOPED_TRACE(std::string(s.name) + ", round " + std::to_string(round));
            expect_same(ansi_start(s), bytes, rng, round % 2 ? 5 : 2000);
        }
    }
}

TEST_F(AnsiSkipTest, CorpusWithQueriesSplicedPassesOverMostOfIt) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    std::mt19937 rng(11);
    std::string joined;
    for (const auto& f : files) {
        const std::string shown(shown_part(read_file(f)));
        joined += shown;
        std::string bytes = shown;
        std::uniform_int_distribution<std::size_t> where(0, bytes.size());
        for (int i = 0; i < 8; ++i) bytes.insert(where(rng), csi + "6n");
        SCOPED_TRACE(f.filename().string());
        const AnsiCursor fresh = ansi_start(starts()[0]);
        EXPECT_EQ(ansi_skip_mismatch(fresh, shown, {}), "");
        expect_same(fresh, bytes, rng, 65536);
    }
    // The whole corpus with a query at the end: the walk goes only from placements it cannot pass.
    AnsiSkip stats;
    const std::string bytes = joined + csi + "6n";
    EXPECT_EQ(ansi_skip_mismatch(ansi_start(starts()[0]), bytes, {}, &stats), "");
    EXPECT_EQ(stats.walked + stats.jumped, bytes.size());
    EXPECT_LT(stats.walked, bytes.size() / 2) << "walked " << stats.walked << " of " << bytes.size();
}

TEST_F(AnsiSkipTest, PassesOverPlacedTextAndWalksWhereStateIsSet) {
    struct Case {
        std::string bytes;
        bool passes;  // the bytes before the last placement are passed over
    };
    const std::string art(5000, 'x');
    const std::vector<Case> cases = {
        {art + csi + "5;5H" + "ab" + csi + "6n", true},
        {art + csi + "2J" + "ab" + csi + "6n", true},
        {art + csi + "17;70f" + csi + "6n", true},  // a 7 among its parameters
        {art + csi + "s" + csi + "5;5H" + csi + "u" + csi + "6n", false},  // saved where art left it
        {art + esc + "7" + csi + "5;5H" + csi + "6n", false},
        {art + csi + "3;9r" + csi + "5;5H" + csi + "6n", false},
        {art + csi + "J" + csi + "5;5H" + csi + "6n", false},
        {art + csi + "1t" + csi + "5;5H" + csi + "6n", true},  // one sequence from the first ESC "["
        {art + csi + "5" + csi + "1t" + csi + "5;5H" + csi + "6n", true},
        {art + csi + "99;5H" + csi + "6n", false},  // off the screen: the cursor stays
        {art + "rsnJ7Hf" + csi + "1;1H" + csi + "6n", true},  // letters of the finals as text
        // A placement after a save: the saved position counts unless a save comes before a restore.
        {art + csi + "s" + csi + "5;5H" + csi + "s" + csi + "u" + csi + "6n", true},
        {art + csi + "s" + csi + "5;5H" + "ab" + csi + "9;9H" + csi + "s" + csi + "6n", true},
        {art + csi + "s" + csi + "5;5H" + csi + "6n", false},
        {art + csi + "s" + csi + "5;5H" + csi + "9;9H" + esc + "8" + csi + "s" + csi + "6n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ansi_cursor_shown(Text(c.bytes.substr(art.size()))));
        AnsiSkip stats;
        EXPECT_EQ(ansi_skip_mismatch(ansi_start(starts()[0]), c.bytes, {}, &stats), "");
        EXPECT_EQ(stats.jumped >= art.size(), c.passes) << "jumped " << stats.jumped;
    }
}
