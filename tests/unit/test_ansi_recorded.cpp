// SPDX-License-Identifier: MIT
// The emulator, the cursor tracker, the query scanner and the caller's streams against a recording
// made with an earlier build: for every corpus file and a few made-up streams, digests of the cells
// and state (whole, in random pieces, byte by byte), of every position answer with its offset, of
// the queries the scanner finds, and of what the caller receives (the port's bytes, a socket link
// raw and with telnet framing, a UTF-8 caller's painted screen and its model).
//
// ADSHOW_RECORD=FILE writes the table instead of comparing (run it on the build to compare with).
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/local_screen.h"
#include "door/console.h"
#include "door/display.h"
#include "door/output.h"
#include "door/session.h"
#include "platform/caller_screen.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "unit/test_link_support.h"

#ifndef ADSHOW_TESTS_DIR
#error "ADSHOW_TESTS_DIR must name the tests directory"
#endif

namespace {

// One line per digest: name, tab, kind, tab, hex. The path is made by joining string literals at
// compile time, so ADSHOW_TESTS_DIR has to be a quoted literal.
constexpr const char* recording = ADSHOW_TESTS_DIR "/unit/data/ansi_recorded.tsv";

// A running 64-bit FNV-1a hash. Each byte is xored in before the multiplication, so the order of
// the calls counts as much as their data: the same answers hashed in another order give another
// digest.
struct Digest {
    std::uint64_t h = 14695981039346656037ull;
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    // The length goes in first, so that neighbouring texts cannot run together: "ab" then "c"
    // hashes differently from "a" then "bc".
    void text(std::string_view s) {
        number(s.size());
        bytes(s.data(), s.size());
    }
    // Hashes the eight bytes as they lie in memory, so a recording holds only for machines of the
    // same byte order.
    void number(std::uint64_t v) { bytes(&v, sizeof v); }
    std::string hex() const {
        // Sixteen digits and the closing zero. The padding with zeros keeps every digest the same
        // width.
        char s[17];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
        return s;
    }
};

void model(Digest& d, const ConsoleModel& m) {
    d.bytes(m.cells, sizeof m.cells);
    // The fields are gathered into an array instead of hashing the struct whole, which would take
    // in any padding and change with the layout. Adding, dropping or reordering an entry here
    // makes the recorded digests useless.
    const std::uint8_t v[] = {m.win_left, m.win_top, m.win_right, m.win_bottom, m.cur_x, m.cur_y, m.attr};
    d.bytes(v, sizeof v);
    d.number(m.bells);
}

// Takes in the parser's fields and the parameters read so far besides the screen, so two runs that
// show the same cells but stopped at different points of a sequence still differ. st.screen must
// be set.
void state(Digest& d, const AnsiState& st) {
    model(d, *st.screen);
    const std::uint8_t v[] = {st.esc_seen, st.csi_seen, st.bold, st.ansi_fore, st.ansi_back,
                              st.saved_col, st.saved_row, st.saved_attr};
    d.bytes(v, sizeof v);
    d.text(st.param_text.view());
}

// Piece lengths of 1 to 300, the same for every build.
std::vector<std::size_t> pieces(std::size_t total, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> len(1, 300);
    std::vector<std::size_t> v;
    for (std::size_t at = 0; at < total;) {
        // The last piece is clipped so that the lengths add up to total: with 350 bytes, draws of
        // 200 and 280 give 200 and 150. A total of 0 gives no pieces.
        const std::size_t n = std::min(len(rng), total - at);
        v.push_back(n);
        at += n;
    }
    return v;
}

// st.screen points into the object itself, so a copy would go on writing to the first one's model.
// The foreground of 15 is the one fresh() gives the global emulator.
struct Emulator {
    ConsoleModel m;
    AnsiState st;
    Emulator() {
        st.screen = &m;
        st.ansi_fore = 15;
    }
};

// The emulator fed `cuts` (piece lengths), answering: each answer with its offset, the state after
// every piece (`every` pieces) and at the end.
std::string emulate(std::string_view art, const std::vector<std::size_t>& cuts, std::size_t every) {
    Emulator e;
    Digest d;
    std::size_t at = 0, n = 0;
    for (std::size_t len : cuts) {
        std::string_view piece = art.substr(at, len);
        std::size_t done = 0;
        // A call may stop early at an answer, so the rest of the piece is fed again until all of
        // it is taken. The text is new each time round, which keeps an old answer from being
        // counted twice.
        while (done < piece.size()) {
            Text answer;
            done += ansi_write_upto_answer(e.st, piece.substr(done), answer);
            if (!answer.empty()) {
                // The offset counts the bytes of the whole stream taken so far: 13 bytes into a
                // piece that starts at 300 gives 313. An answer given too early or too late
                // therefore changes the digest even if its text is right.
                d.number(at + done);
                d.text(answer.view());
            }
        }
        at += len;
        // Counts before testing, so with one-byte pieces and 1009 the state is hashed after bytes
        // 1009, 2018 and so on. `every` must not be 0.
        if (++n % every == 0) state(d, e.st);
    }
    state(d, e.st);
    return d.hex();
}

// ansi_put_char, never answering.
std::string emulate_bytewise(std::string_view art) {
    Emulator e;
    e.st.answer = nullptr;
    Digest d;
    for (std::size_t i = 0; i < art.size(); ++i) {
        ansi_put_char(e.st, static_cast<std::uint8_t>(art[i]));
        // Hashes after the first byte, then after bytes 1010, 2019 and so on, one byte later than
        // emulate() does, so the two digests are not meant to agree.
        if (i % 1009 == 0) state(d, e.st);
    }
    state(d, e.st);
    return d.hex();
}

// Runs the cursor follower alone, started from a fresh emulator's state. It has no cells to hash,
// so after each piece its column, row and parse state go in beside the answers.
std::string track(std::string_view art, const std::vector<std::size_t>& cuts) {
    Emulator e;
    AnsiCursor c = ansi_cursor_of(e.st);
    Digest d;
    std::size_t at = 0;
    for (std::size_t len : cuts) {
        std::string_view piece = art.substr(at, len);
        std::size_t done = 0;
        while (done < piece.size()) {
            Text answer;
            done += ansi_cursor_upto_answer(c, piece.substr(done), answer);
            if (!answer.empty()) {
                d.number(at + done);
                d.text(answer.view());
            }
        }
        at += len;
        const std::uint8_t v[] = {static_cast<std::uint8_t>(ansi_cursor_column(c)),
                                  static_cast<std::uint8_t>(ansi_cursor_row(c)),
                                  static_cast<std::uint8_t>(ansi_cursor_parse(c))};
        d.bytes(v, sizeof v);
    }
    return d.hex();
}

std::string scan(std::string_view art, const std::vector<std::size_t>& cuts) {
    // Kept across the pieces, so that a query cut in two is followed from one into the next.
    AnsiParse s = AnsiParse::text;
    Digest d;
    std::size_t at = 0;
    for (std::size_t len : cuts) {
        std::string_view piece = art.substr(at, len);
        for (std::size_t done = 0; done < piece.size();) {
            const std::size_t q = ansi_next_query(s, piece.substr(done));
            // A result equal to the length of what was left means no further query in this piece.
            if (q == piece.size() - done) break;
            // q is the index of the query's last byte within the rest. With at 300, done 0 and q 3
            // the digest gets 303, and the search goes on from byte 4 of the piece.
            d.number(at + done + q);
            done += q + 1;
        }
        at += len;
        d.number(static_cast<std::uint8_t>(s));
    }
    return d.hex();
}

// Time moves on at every look, so long output is painted now and then, the same way every run.
struct SteppingWaiter : CallerWaiter {
    std::uint64_t t = 0;
    // The step is added before the clock is read, so the first look gives 7. No real time enters,
    // which is what makes the painted stream repeatable.
    std::uint64_t now_ms() override { return t += 7; }
    void wait(int ms) override { t += static_cast<std::uint64_t>(ms); }
};

// Streams that matter beyond the corpus: random bytes of the emulator's alphabet, a long run of
// queries with moves between them, and an ad with FFh, queries and more than a send buffer.
std::vector<std::pair<std::string, std::string>> made_up() {
    std::vector<std::pair<std::string, std::string>> v;
    // Repeated bytes are drawn more often: ESC, "[" and ";" stand here three times each, so that
    // many draws form sequences.
    static constexpr char printable[] = "\x1b\x1b\x1b[[[;;;0123456789ABCDHJKfmnrsu78?hlx \xdb\xff";
    static constexpr char controls[] = "\x00\x07\x08\x09\x0a\x0b\x0c\x0d\x1a\x7f";
    // The lengths come from sizeof because controls starts with a zero byte, where a plain C
    // string would end; the 1 taken off is the closing zero.
    const std::string alphabet =
        std::string(printable, sizeof printable - 1) + std::string(controls, sizeof controls - 1);
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        std::string s;
        // The generator's raw output is fixed by the C++ standard, while the results of the
        // library's distributions are not, so the remainder keeps these streams the same with any
        // library.
        for (int i = 0; i < 64 * 1024; ++i) s += alphabet[rng() % alphabet.size()];
        v.emplace_back("random" + std::to_string(seed), s);
    }
    std::string queries;
    // For i = 0 this gives a query, a move by two columns and a line break; for i = 1 a query and
    // an x. The position thus changes between queries, and a repeated or skipped answer shows.
    for (int i = 0; i < 250000; ++i) queries += "\x1b[6n" + std::string(i % 3 ? "x" : "\x1b[2C") + (i % 97 ? "" : "\r\n");
    v.emplace_back("queries", queries);
    std::string mixed;
    // Each row is 22 bytes, 66000 in all, with colours 31 to 37 in turn. FFh is the byte that
    // telnet framing has to double, so it tells the raw link from the framed one.
    for (int i = 0; i < 3000; ++i)
        mixed += std::string("\x1b[1;3") + char('1' + i % 7) + "m\xdb\xff\xb0 row\x1b[6n\xff\xff\r\n";
    v.emplace_back("mixed", mixed);
    return v;
}

class Recorded : public DoorTest {
protected:
    // Keyed by name, tab and kind. The map is sorted, so the table is written in a steady order; a
    // second put under the same key replaces the first.
    std::map<std::string, std::string> got;

    void put(const std::string& name, const std::string& kind, const std::string& digest) {
        got[name + "\t" + kind] = digest;
    }

    // Puts the global session, emulator and console back to one start, or the cursor and colours
    // of one run would leak into the next digest. The driver is only lent: it must live as long as
    // door_platform.fossil points to it.
    void fresh(FossilDriver* d, bool local) {
        session = DoorSession{};
        session.local_mode = local;
        session.ansi_enabled = true;
        ansi = AnsiState{};
        ansi.ansi_fore = 15;
        ansi_lag_drop();
        console_reset();
        door_platform.fossil = d;
    }

    std::string local_screen() {
        ansi_settle();
        Digest d;
        state(d, ansi);
        return d.hex();
    }

    // show_file through `d`, then the local screen's digest.
    std::string show(const std::string& file, FossilDriver* d, bool local) {
        fresh(d, local);
        if (!local) {
            // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that
            // returns void.
            EXPECT_TRUE(port_open());
        }
        show_file(Text(file));
        port_send_text("\x1b[0m");
        return local_screen();
    }

    std::string wire(const std::string& file, bool telnet) {
        Fd door, caller;
        socket_pair(door, caller);
        // Much smaller than the long streams, so the link meets a full socket and has to carry on
        // from where it stopped.
        const int small = 4096;
        ::setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        auto link = socket_link(door, telnet);
        fresh(link.get(), false);
        EXPECT_TRUE(port_open());
        // Set up before anything is shown, because nothing else here empties the caller's end.
        SlowReader reader(caller);
        show_file(Text(file));
        port_send_text("\x1b[0m");
        // Flushed and closed before the reader's bytes are collected, so that the digest covers
        // the output to its end, the closing colour reset included.
        port_flush_output();
        port_close();
        Digest d;
        d.text(reader.finish());
        return d.hex();
    }

    // The whole, piecewise and bytewise digests of one stream also hash the state at the piece
    // ends, so they are not compared with each other, only each with its own recorded value.
    void all(const std::string& name, const std::string& art, unsigned seed) {
        const std::string_view a = art;
        put(name, "emu_whole", emulate(a, {a.size()}, 1));
        const auto cuts = pieces(a.size(), seed);
        put(name, "emu_pieces", emulate(a, cuts, 1));
        // Hashing all cells after each byte would be slow. For a random stream of 65536 bytes,
        // 1009 gives 64 states and the one at the end.
        put(name, "emu_bytes", emulate(a, std::vector<std::size_t>(a.size(), 1), 1009));
        put(name, "emu_put_char", emulate_bytewise(a));
        put(name, "track_whole", track(a, {a.size()}));
        put(name, "track_pieces", track(a, cuts));
        put(name, "track_bytes", track(a, std::vector<std::size_t>(a.size(), 1)));
        put(name, "scan_whole", scan(a, {a.size()}));
        put(name, "scan_pieces", scan(a, cuts));
        put(name, "scan_bytes", scan(a, std::vector<std::size_t>(a.size(), 1)));

        TempDir dir;
        dir.write("AD.ANS", art);
        {
            RecordingFossil rec;
            put(name, "show_remote_screen", show("AD.ANS", &rec, false));
            Digest d;
            d.text(rec.sent);
            put(name, "show_remote_port", d.hex());
        }
        {
            RecordingFossil rec;
            put(name, "show_local_screen", show("AD.ANS", &rec, true));
        }
        put(name, "wire_raw", wire("AD.ANS", false));
        put(name, "wire_telnet", wire("AD.ANS", true));
        {
            RecordingFossil rec;
            SteppingWaiter waiter;
            // Declared after the link and the waiter it points to, so it is destroyed before them.
            CallerScreen screen(&rec, CallerCharset::utf8, &waiter);
            const std::string local = show("AD.ANS", &screen, false);
            // Painting goes by the clock, so the last changes may still be held back; this sends
            // them before the stream is hashed.
            screen.before_wait();
            Digest d;
            d.text(rec.sent);
            put(name, "utf8_stream", d.hex());
            Digest m;
            model(m, screen.model());
            put(name, "utf8_model", m.hex());
            put(name, "utf8_local_screen", local);
        }
        // The drivers used above are gone by now, so the fixture's own is put back in place of a
        // dangling pointer.
        door_platform.fossil = &fossil;
    }
};

TEST_F(Recorded, EveryPathGivesWhatTheRecordedBuildGave) {
    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    unsigned seed = 1;
    // The seed counts on through the files and then the made-up streams. The piece lengths of each
    // depend on its place in that order, so a recording holds for the same order only.
    for (const auto& f : files) all(f.filename().string(), std::string(shown_part(read_file(f))), seed++);
    for (const auto& [name, art] : made_up()) all(name, art, seed++);

    if (const char* out = std::getenv("ADSHOW_RECORD")) {
        std::ofstream o(out, std::ios::binary);
        for (const auto& [k, v] : got) o << k << '\t' << v << '\n';
        // Leaves the test here, so a run that only records is reported as skipped and not as
        // passed.
        GTEST_SKIP() << "recorded " << got.size() << " digests in " << out;
    }
    std::ifstream in(recording, std::ios::binary);
    ASSERT_TRUE(in) << "no recording at " << recording;
    std::map<std::string, std::string> want;
    for (std::string line; std::getline(in, line);) {
        // The last tab, because the key has one of its own: name, tab, emu_whole, tab, digest
        // splits before the digest.
        const auto tab = line.rfind('\t');
        want[line.substr(0, tab)] = line.substr(tab + 1);
    }
    // Only files the recording holds are compared: a corpus that grew has nothing to compare with.
    std::size_t compared = 0;
    for (const auto& [k, v] : got) {
        const auto w = want.find(k);
        if (w == want.end()) continue;
        ++compared;
        EXPECT_EQ(v, w->second) << k;
    }
    // Without this, an empty recording or one of other files would pass with nothing compared.
    EXPECT_GT(compared, 0u);
}

}  // namespace
