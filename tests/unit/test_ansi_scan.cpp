// SPDX-License-Identifier: MIT
// The position-query scanner against the emulator: the same queries at the same bytes, and the same
// parse state, for a stream cut into pieces of any sizes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/session.h"
#include "support/ansi_alphabet.h"
#include "support/ansi_scan_check.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "tools/preview_screen.h"

namespace {

// Kept apart from what follows it, since a hex escape takes in all the hex digits after it:
// written as one literal, ESC and "7n" would be read as the number 1b7 and an n.
const std::string esc = "\x1b";

// What feeding `prefix` leaves the emulator in.
struct Start {
    const char* name;
    const char* prefix;
};
// One prefix for each parser state, the last with a parameter already begun.
constexpr Start starts[] = {{"text", ""}, {"escape", "\x1b"}, {"control", "\x1b[1;"}};

// The queries the scanner finds in `bytes`, fed whole from `s`.
std::vector<std::size_t> queries(AnsiParse s, std::string_view bytes) {
    std::vector<std::size_t> found;
    for (std::size_t at = 0;;) {
        // q counts from `at`, and reaching the end of the bytes means none is left. For ESC [6nabc
        // ESC [6n the first call gives 3; from 4 the next gives 6, so 10 is noted, and the empty
        // rest at 11 ends the loop.
        const std::size_t q = ansi_next_query(s, bytes.substr(at));
        if (at + q == bytes.size()) return found;
        found.push_back(at + q);
        at += q + 1;
    }
}

}  // namespace

class AnsiScanTest : public DoorTest {
protected:
    void SetUp() override {
        // The fixture's own setup comes first, as restart() works on the global session and
        // emulator.
        DoorTest::SetUp();
        restart("");
    }
    // A fresh screen in remote mode, the emulator fed `prefix`.
    static void restart(std::string_view prefix) {
        preview_start_screen();
        session.local_mode = false;
        ansi_write(prefix);
    }
};

TEST_F(AnsiScanTest, StepFollowsTheEmulatorForEveryStateAndByte) {
    for (const Start& start : starts) {
        for (int b = 0; b < 256; ++b) {
            // Needed for each byte, because the one before has moved the emulator on. Three starts
            // and 256 bytes make 768 pairs, so the step function is checked completely for these
            // starts.
            restart(start.prefix);
            // Read before the byte goes in: the step has to lead from this state to the one the
            // emulator is in afterwards.
            const AnsiParse before = ansi_parse_state(ansi);
            ansi_put_char(static_cast<std::uint8_t>(b));
            EXPECT_EQ(ansi_parse_step(before, static_cast<std::uint8_t>(b)), ansi_parse_state(ansi))
                << "state " << start.name << ", byte " << b;
        }
    }
}

// `answered` holds the index, from 0, of the byte that ends each query: in ESC m[6n the m leaves
// the parser in Escape, so the n at 4 counts.
struct ScanCase {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> answered;  // from the Text state
};

TEST_F(AnsiScanTest, CraftedStreamsWholeSplitAnywhereAndByteByByte) {
    // ESC and "[" are bytes 0 and 1 and the digits 2 to 301, so the n is at 302. It has to count
    // even though the digits no longer fit the parameter text.
    const std::string params(300, '1');
    // In these streams an n that ends an ESC [ sequence counts whatever its parameters are, even
    // with none; an n in text or straight after ESC does not.
    const ScanCase cases[] = {
        {"unlisted byte keeps Escape", esc + "m[6n", {4}},
        {"second ESC keeps Escape", esc + esc + "[n", {3}},
        {"ESC [ within a sequence", esc + "[" + esc + "[6n", {5}},
        {"parameters past the text's room", esc + "[" + params + "n", {302}},
        {"n in text", "nnn plain n", {}},
        {"n right after ESC is dropped", esc + "nA n", {}},
        {"n after ESC then a sequence", esc + "n[6n", {4}},
        {"private parameter", esc + "[?6n", {4}},
        {"at the very start and end", esc + "[6nabc" + esc + "[6n", {3, 10}},
        {"two in a row", esc + "[6n" + esc + "[6n", {3, 7}},
        {"another final first", esc + "[1mn" + esc + "[Hn", {}},
        {"escape table byte ends Escape", esc + "7n" + esc + "Kn", {}},
        {"ESC inside a sequence", esc + "[6" + esc + "n", {4}},
        {"[ inside a sequence", esc + "[[n", {3}},
        {"n in text after a sequence", esc + "[1mIn an" + esc + "[6n", {12}},
        {"empty", "", {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The listed offsets hold only from the text state. From the other starts the emulator
        // itself is the measure, so no lists are needed there.
        EXPECT_EQ(queries(AnsiParse::text, c.bytes), c.answered);
        for (const Start& start : starts) {
            SCOPED_TRACE(start.name);
            restart(start.prefix);
            // An empty result means no difference, and no cuts means the stream goes in whole.
            // Each check moves the emulator on, so a restart has to come before every one.
            EXPECT_EQ(ansi_scan_mismatch(c.bytes, {}), "");
            restart(start.prefix);
            EXPECT_EQ(ansi_scan_mismatch(c.bytes, std::vector<std::size_t>(c.bytes.size(), 1)), "");
            // Both sides of the cut hold at least one byte: a stream of 5 is cut after 1, 2, 3 and
            // 4. The empty stream has no cut to try.
            for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
                restart(start.prefix);
                EXPECT_EQ(ansi_scan_mismatch(c.bytes, {cut}), "") << "cut at " << cut;
            }
        }
    }
}

TEST_F(AnsiScanTest, RandomBytesInRandomPieces) {
    // A fixed seed, so a failing round comes up again in the next run.
    std::mt19937 rng(20261222);
    // Bytes of any value, and bytes mostly from the ones that move the parser.
    const std::string busy = "\x1b\x1b\x1b[[[nnn6;?mHAK78 x" + ansi_table_alphabet();
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, busy.size() - 1);
    // Odd rounds take bytes of any value, even ones the busy set; the first 30 use pieces of up to
    // 8 bytes, the rest up to 600. Each pairing gets 15 rounds.
    for (int round = 0; round < 60; ++round) {
        std::string bytes;
        for (int i = 0; i < 4000; ++i)
            bytes += round % 2 ? static_cast<char>(any(rng)) : busy[pick(rng)];
        for (const Start& start : starts) {
            restart(start.prefix);
            ASSERT_EQ(ansi_scan_mismatch(bytes, ansi_random_pieces(rng, bytes.size(), round < 30 ? 8 : 600)), "")
                << "round " << round << ", from " << start.name;
        }
    }
}

TEST_F(AnsiScanTest, CorpusWithQueriesSplicedInRandomPieces) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    std::mt19937 rng(6);
    // Some are whole queries, others mere fragments that join with the bytes around them: a lone n
    // dropped into an open sequence ends it and becomes a query.
    const std::string splices[] = {esc + "[6n", esc + "[?6n", esc + "[", esc, "n", esc + "[255;255n"};
    std::uniform_int_distribution<std::size_t> which(0, std::size(splices) - 1);
    for (const auto& f : files) {
        std::string bytes(shown_part(read_file(f)));
        // The range is that of the file before splicing. The string only grows, so each position
        // stays valid for the insertions.
        std::uniform_int_distribution<std::size_t> where(0, bytes.size());
        for (int i = 0; i < 40; ++i) bytes.insert(where(rng), splices[which(rng)]);
        // Small pieces cut many sequences apart, while large ones give the scanner long runs to
        // pass over in one call.
        for (std::size_t most : {std::size_t{64}, std::size_t{65536}}) {
            restart("");
            ASSERT_EQ(ansi_scan_mismatch(bytes, ansi_random_pieces(rng, bytes.size(), most)), "") << f.filename();
        }
    }
}
