// SPDX-License-Identifier: MIT
// The sysop's terminal: the view's bytes read back by a strict little screen that knows only the
// sequences a view may send (anything else, a raw control byte above all, fails the test), and
// the device on a pseudo-terminal: raw mode and its exact restore, paint rate, keys, the
// headless rule, the speaker.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "door/cp437.h"
#include "platform/terminal.h"
#include "support/fakes.h"

namespace {

// What a terminal shows after the view's bytes, in ANSI colour numbers.
struct ScreenReader {
    // A cell as drawn. Its colours are those in force when the character arrived, with bold
    // already folded into the foreground.
    struct Shown {
        char32_t ch = U' ';
        int fg = -1, bg = -1;  // -1: the terminal's default
        bool blink = false;
    };
    // The size of the terminal being played. Moves and characters beyond it are errors, and it
    // must stay within the 60 by 200 cells of the array below.
    int rows, cols;
    Shown cell[60][200];
    // Counted from 1, as in the cursor sequences, and turned into array indexes only where a cell
    // is written.
    int x = 1, y = 1;
    int fg = -1, bg = -1;
    bool bold = false, blink = false;
    bool cursor_visible = true;
    // Stays -1 until a cursor style sequence arrives.
    int cursor_style = -1;
    int bells = 0;
    // Counts each character written, repeats included, so a test can tell a repaint of the whole
    // screen from one of the changed cells.
    int cells_written = 0;
    bool alternate = false, autowrap = true;
    std::string error;

    ScreenReader(int r = screen_rows, int c = screen_cols) : rows(r), cols(c) {}

    // Keeps the first error only, since the later ones may be no more than its consequences.
    void fail(const std::string& what) {
        if (error.empty()) error = what;
    }

    // Parameters act in order, so a leading 0 clears what came before and the rest build on that:
    // 0;93;41 ends as foreground 11 on background 1. Codes outside these ranges are errors, the
    // ones for the default colours included.
    void sgr(const std::vector<int>& params) {
        for (int p : params) {
            if (p == 0) fg = bg = -1, bold = blink = false;
            else if (p == 1) bold = true;
            else if (p == 5) blink = true;
            else if (p >= 30 && p <= 37) fg = p - 30;
            else if (p >= 90 && p <= 97) fg = p - 90 + 8;
            else if (p >= 40 && p <= 47) bg = p - 40;
            else fail("SGR " + std::to_string(p));
        }
    }

    // Colours, cursor and cells last from one call to the next, but a sequence may not be split
    // between calls: one that is cut short counts as an error. A return on failure leaves the rest
    // of the bytes unread.
    void feed(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b == 0x1b) {
                if (i + 1 >= s.size() || s[i + 1] != '[') return fail("ESC not starting a CSI");
                std::size_t j = i + 2;
                bool priv = false;
                if (j < s.size() && s[j] == '?') priv = true, ++j;
                std::vector<int> params;
                std::string num;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
                    // An empty parameter counts as 0, and the commands below turn that into their
                    // own default where they have one.
                    if (s[j] == ';') params.push_back(num.empty() ? 0 : std::stoi(num)), num.clear();
                    else num += s[j];
                    ++j;
                }
                // The last number has no semicolon after it and is stored here. This also means
                // the list has at least one entry, so params[0] can be read for a sequence without
                // numbers.
                params.push_back(num.empty() ? 0 : std::stoi(num));
                bool space = false;
                // The space belongs to the cursor style sequence, which ends in a space and q.
                if (j < s.size() && s[j] == ' ') space = true, ++j;
                if (j >= s.size()) return fail("CSI cut short");
                const char f = s[j];
                // Moved on before the command is looked at, because the branches below all end in
                // the same continue.
                i = j + 1;
                if (space && f == 'q') cursor_style = params[0];
                else if (priv && (f == 'h' || f == 'l')) {
                    const bool on = f == 'h';
                    if (params[0] == 25) cursor_visible = on;
                    else if (params[0] == 1049) alternate = on;
                    else if (params[0] == 7) autowrap = on;
                    else fail("private mode " + std::to_string(params[0]));
                } else if (f == 'H') {
                    // Row and column 0, or none given, mean 1, so a bare CSI H goes to the top
                    // left corner.
                    y = params[0] ? params[0] : 1;
                    x = params.size() > 1 && params[1] ? params[1] : 1;
                    if (y > rows || x > cols) fail("cursor moved off the terminal");
                } else if (f == 'C') {
                    x += params[0] ? params[0] : 1;
                    if (x > cols) fail("cursor moved off the terminal");
                } else if (f == 'm') {
                    sgr(params);
                } else if (f == 'J' && params[0] == 2) {
                    // Clears the cells to the default colours and leaves the cursor where it is.
                    for (auto& row : cell)
                        for (auto& c : row) c = Shown{};
                } else {
                    fail(std::string("CSI final ") + f);
                }
                continue;
            }
            // BEL is the one control byte that may stand alone. It is counted, and it moves
            // nothing.
            if (b == 0x07) {
                ++bells;
                ++i;
                continue;
            }
            // CR, LF, backspace and tab fail here as well, so a view has to place text with cursor
            // sequences only.
            if (b < 0x20 || b == 0x7f) return fail("raw control byte " + std::to_string(b));
            char32_t cp = b;
            int len = 1;
            if (b >= 0xf0) cp = b & 0x07, len = 4;
            else if (b >= 0xe0) cp = b & 0x0f, len = 3;
            else if (b >= 0xc0) cp = b & 0x1f, len = 2;
            else if (b >= 0x80) return fail("stray UTF-8 continuation");
            // Each further byte adds six bits. For the double corner E2 95 94 the value goes from
            // 2 to 95h and then to 2554h.
            for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
            i += len;
            if (x > cols || y > rows) return fail("character written off the terminal");
            Shown& c = cell[y - 1][x - 1];
            c.ch = cp;
            // Bold raises a set foreground by 8, so bold black becomes dark grey. The default
            // colour is left alone, as -1 has no bright form.
            c.fg = fg >= 0 && bold ? (fg | 8) : fg;
            c.bg = bg;
            c.blink = blink;
            ++cells_written;
            // The cursor stops in the last column and does not wrap. A view that relied on
            // wrapping would write over that cell, and the row below would stay blank.
            if (x < cols) ++x;
        }
    }
};

// PC colour numbers in ANSI order: PC blue (1) is ANSI 4, PC red (4) is ANSI 1.
constexpr int ansi_of_pc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The codes run through all 256 glyphs. Because 7 and 256 share no factor, any 256 cells in a row
// also hold every attribute once, and neighbours differ in both.
ConsoleModel all_glyphs_model() {
    ConsoleModel m;
    for (int y = 0; y < screen_rows; ++y)
        for (int x = 0; x < screen_cols; ++x) {
            const int i = y * screen_cols + x;
            m.cells[y][x] = Cell{static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>((i * 7) % 256)};
        }
    // Away from the last cell painted, so the cursor has to be placed by a move of its own.
    m.cur_x = 10;
    m.cur_y = 5;
    return m;
}

// Compares the top left part of the model with what was drawn. The low four bits of an attribute
// are the foreground, the next three the background and the top bit blink: 0x9f is 15 on 1,
// blinking. The assertions end only this helper, so the calling test runs on after a failure.
void expect_shows(const ScreenReader& r, const ConsoleModel& m, int rows, int cols) {
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const Cell c = m.cells[y][x];
            const auto& s = r.cell[y][x];
            ASSERT_EQ(s.ch, cp437_unicode[c.ch]) << "cell " << x + 1 << "," << y + 1;
            ASSERT_EQ(s.fg, ansi_of_pc[c.attr & 15]) << "cell " << x + 1 << "," << y + 1;
            ASSERT_EQ(s.bg, ansi_of_pc[(c.attr >> 4) & 7]) << "cell " << x + 1 << "," << y + 1;
            ASSERT_EQ(s.blink, (c.attr & 0x80) != 0) << "cell " << x + 1 << "," << y + 1;
        }
}

TEST(TerminalView, PaintsEveryGlyphAndColourThenOnlyWhatChanged) {
    // Bright colours can be sent as their own codes or as bold plus the plain colour. Both have to
    // look the same to the reader.
    for (BrightStyle style : {BrightStyle::aixterm, BrightStyle::bold}) {
        TerminalView view(TerminalTraits{style, true});
        ScreenReader r;
        ConsoleModel m = all_glyphs_model();
        std::string out;
        view.paint(m, out);
        r.feed(out);
        ASSERT_EQ(r.error, "");
        expect_shows(r, m, screen_rows, screen_cols);
        // Each cell is written exactly once, with no second pass over any of them.
        EXPECT_EQ(r.cells_written, screen_rows * screen_cols);
        EXPECT_EQ(r.x, 10);
        EXPECT_EQ(r.y, 5);

        out.clear();
        view.paint(m, out);
        EXPECT_EQ(out, "") << "nothing changed, nothing sent";

        m.cells[0][0] = Cell{'A', 0x1e};
        m.cells[12][40] = Cell{0xdb, 0x0c};
        // The bottom right corner, where a terminal that wraps could scroll the screen.
        m.cells[24][79] = Cell{'z', 0x70};
        m.cur_x = 3;
        m.cur_y = 3;
        out.clear();
        view.paint(m, out);
        r.feed(out);
        ASSERT_EQ(r.error, "");
        // The reader's count goes on from the first paint, so the three changed cells are added to
        // the full screen.
        EXPECT_EQ(r.cells_written, screen_rows * screen_cols + 3);
        EXPECT_LT(out.size(), 100u) << "three cells and a cursor move";
        expect_shows(r, m, screen_rows, screen_cols);
        EXPECT_EQ(r.x, 3);
        EXPECT_EQ(r.y, 3);
    }
}

TEST(TerminalView, SpecificColoursAndGlyphs) {
    TerminalView view;
    ConsoleModel m;
    m.cells[0][0] = Cell{0x01, 0x01};  // smiley, blue on black
    m.cells[0][1] = Cell{0xc9, 0x4e};  // double corner, yellow on red
    m.cells[0][2] = Cell{0x00, 0x07};  // NUL shows blank
    m.cells[0][3] = Cell{'x', 0x9f};   // white on blue, blinking
    std::string out;
    view.paint(m, out);
    // The view starts each colour change with a reset, then foreground, background and blink. PC
    // colours change number on the way: 1, blue, becomes 34, and yellow on red, 0x4e, becomes 93
    // and 41.
    EXPECT_NE(out.find("\x1b[0;34;40m\u263a"), std::string::npos);
    EXPECT_NE(out.find("\x1b[0;93;41m\u2554"), std::string::npos);
    EXPECT_NE(out.find("\x1b[0;37;40m "), std::string::npos);
    EXPECT_NE(out.find("\x1b[0;97;44;5mx"), std::string::npos);
}

TEST(TerminalView, CallerBytesNeverReachTheTerminalRaw) {
    // What a caller might try: OSC title, clear screen, CSI as a C1 byte, CR LF, BEL, DEL.
    const std::string attack = "\x1b]0;owned\x07\x1b[2J\r\n\x9b" "6n\x7f\b\t\x0e\x0f";
    TerminalView view;
    ConsoleModel m;
    // Each byte becomes one cell of row 4, as it would after the console had stored it as a
    // character, so the view has to draw it as a glyph.
    for (std::size_t i = 0; i < attack.size(); ++i)
        m.cells[3][i] = Cell{static_cast<std::uint8_t>(attack[i]), 0x07};
    std::string out;
    view.paint(m, out);
    ScreenReader r;
    r.feed(out);
    // The reader rejects any raw control byte and any sequence outside its list, so an empty error
    // already covers most of what the searches below look for.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    EXPECT_EQ(r.bells, 0);
    EXPECT_EQ(r.cell[3][0].ch, U'\u2190');  // ESC's glyph
    EXPECT_EQ(r.cell[3][9].ch, U'\u2022');  // BEL's glyph
    EXPECT_EQ(r.cell[3][10].ch, U'\u2190');
}

TEST(TerminalView, BellWrittenBeforeTheFirstPaintRings) {
    TerminalView view;
    ConsoleModel m;
    // The view must compare with zero on its first paint. If it took the model's count as already
    // known, this bell would be lost.
    m.bells = 1;  // a bad AD.CFG: BEL, then the report, then the first paint
    std::string out;
    view.paint(m, out);
    ScreenReader r;
    r.feed(out);
    EXPECT_EQ(r.bells, 1);
    out.clear();
    view.paint(m, out);
    r.feed(out);
    EXPECT_EQ(r.bells, 1) << "rung once";
}

TEST(TerminalView, SmallerTerminalGetsWhatFitsAndTheCursorNearest) {
    TerminalView view;
    view.set_size(20, 60);
    ScreenReader r(20, 60);
    // The reader gets the same size as the view, so a move or a character outside 20 by 60 would
    // be an error.
    ConsoleModel m = all_glyphs_model();
    m.cur_x = 70;
    m.cur_y = 25;
    std::string out;
    view.paint(m, out);
    r.feed(out);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.cells_written, 20 * 60);
    expect_shows(r, m, 20, 60);
    // Column 70 and row 25 are both outside, so the cursor is held at the last column and the last
    // row.
    EXPECT_EQ(r.x, 60);
    EXPECT_EQ(r.y, 20);

    // Changes off the terminal send nothing at all.
    m.cells[22][10] = Cell{'Q', 0x0f};
    m.cells[5][70] = Cell{'Q', 0x0f};
    out.clear();
    view.paint(m, out);
    EXPECT_EQ(out, "");
}

// The sysop's and admon's terminals say in one line that they are too small; a caller's screen
// (no note) shows what fits and nothing else.
TEST(TerminalView, SmallTerminalSaysSoInOneLine) {
    // The note takes the terminal's last row. At 24 by 80 that costs a row of the model, so 23 are
    // shown and two are lost. At 26 by 79 there is a spare row below the screen, so all 25 stay
    // and only column 80 is missing.
    const struct {
        int rows, cols;
        int note_row;      // 0: no note
        int model_rows;    // rows of the model shown
        const char* lost;  // the note's end
    } rows[] = {
        {25, 80, 0, 25, ""},
        {30, 100, 0, 25, ""},
        {24, 80, 24, 23, "; not shown: rows 24-25"},
        {26, 79, 26, 25, "; not shown: column 80"},
        {25, 79, 25, 24, "; not shown: row 25, column 80"},
        {1, 40, 1, 0, "; not shown: rows 1-25, columns 41-80"},
    };
    const ConsoleModel m = all_glyphs_model();
    for (const auto& r : rows) {
        TerminalView view;
        view.set_small_note("adshow");
        view.set_size(r.rows, r.cols);
        ScreenReader s(r.rows, r.cols);
        std::string out;
        view.paint(m, out);
        s.feed(out);
        ASSERT_EQ(s.error, "") << r.rows << "x" << r.cols;
        const std::string note = view.small_note();
        EXPECT_EQ(note.empty(), r.note_row == 0) << r.rows << "x" << r.cols;
        // For the one-row terminal model_rows is 0 and nothing is compared, since the note fills
        // the only row.
        expect_shows(s, m, r.model_rows, std::min(r.cols, screen_cols));
        if (r.note_row) {
            EXPECT_NE(note.find(std::to_string(r.cols) + "x" + std::to_string(r.rows)), std::string::npos) << note;
            EXPECT_TRUE(note.ends_with(r.lost)) << note;
            // A terminal of full width must get the whole note. On a narrower one it may be cut at
            // the right edge, which the comparison below allows for.
            if (r.cols >= screen_cols) {
                EXPECT_LE(note.size(), static_cast<std::size_t>(r.cols)) << "whole: " << note;
            }
            // Puts the text together again from the cells of the note's row, so it checks what is
            // on the screen and not just what small_note returns.
            std::string shown;
            for (int x = 0; x < r.cols && x < static_cast<int>(note.size()); ++x)
                shown += static_cast<char>(s.cell[r.note_row - 1][x].ch);
            EXPECT_EQ(shown, note.substr(0, static_cast<std::size_t>(r.cols))) << r.rows << "x" << r.cols;
        }
        // Painted once: the next paint of the same screen sends nothing.
        out.clear();
        view.paint(m, out);
        EXPECT_EQ(out.find("not shown"), std::string::npos);
    }
}

TEST(TerminalView, CursorShapeAndBell) {
    TerminalView view;
    ConsoleModel m;
    std::string out;
    view.paint(m, out);
    ScreenReader r;
    r.feed(out);
    EXPECT_EQ(r.cursor_style, 3) << "6-7 is the underline";
    EXPECT_TRUE(r.cursor_visible);
    EXPECT_EQ(r.bells, 0);

    m.cursor_start = 0x20;  // off
    // The model holds a running count, and the view rings once if it has grown, by however much.
    m.bells += 3;
    out.clear();
    view.paint(m, out);
    r.feed(out);
    EXPECT_FALSE(r.cursor_visible);
    EXPECT_EQ(r.bells, 1) << "one bell for a burst";

    m.cursor_start = 0;
    m.cursor_end = 7;
    out.clear();
    view.paint(m, out);
    r.feed(out);
    EXPECT_TRUE(r.cursor_visible);
    EXPECT_EQ(r.cursor_style, 1) << "0-7 is the block";

    // A console without cursor styles gets no DECSCUSR, in painting or leaving.
    TerminalView plain(terminal_traits_for("linux"));
    // Colour 8 on black. Without the bright codes it has to be sent as bold plus black.
    m.cells[0][0] = Cell{'x', 0x08};
    out.clear();
    plain.paint(m, out);
    plain.leave_sequence(out);
    EXPECT_EQ(out.find(" q"), std::string::npos);
    EXPECT_NE(out.find("\x1b[0;1;"), std::string::npos) << "dark grey is bold black there";
}

TEST(TerminalMessages, LinesForStandardErrorCarryNoControls) {
    // A valid UTF-8 sequence is kept as it is and other high bytes are read as code page 437, so
    // 82h becomes an accented e while a complete UTF-8 letter passes unchanged. Each control
    // becomes one question mark, even a C1 control that takes two bytes in UTF-8.
    EXPECT_EQ(terminal_printable_line("HEY! DOOR.SYS Can't be opened"), "HEY! DOOR.SYS Can't be opened");
    EXPECT_EQ(terminal_printable_line("Ren\x82 \x9b"), "Ren\u00e9 \u00a2") << "code page 437";
    EXPECT_EQ(terminal_printable_line("/home/bbs/n\u00f6de"), "/home/bbs/n\u00f6de") << "UTF-8 kept";
    EXPECT_EQ(terminal_printable_line("a\x1b[2J\x07\r\nb"), "a?[2J???b");
    EXPECT_EQ(terminal_printable_line("x\u009b" "6n"), "x?6n") << "C1 CSI as UTF-8";
    EXPECT_EQ(terminal_printable_line("\x7f\xc3"), "?\u251c") << "a cut UTF-8 sequence is code page 437";
}

// ---- the device on a pseudo-terminal --------------------------------------------------------

class TerminalDevice : public DoorTest {
protected:
    // The test plays the terminal on the master side, and the device under test works on the
    // slave. Both start at -1 so that an end not yet open can be told apart.
    int master = -1, slave = -1;
    termios before{};

    void SetUp() override {
        DoorTest::SetUp();
        // Cleared here and again in TearDown, so keys left over by one test do not reach the next.
        local_keys_clear();
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        // The mode taken before any device starts is what the restore is measured against.
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
    }
    void TearDown() override {
        // A test that closes the master itself sets it to -1. Closing the old number again could
        // hit a descriptor opened since.
        if (master >= 0) ::close(master);
        ::close(slave);
        local_keys_clear();
        DoorTest::TearDown();
    }

    // Everything the device wrote, once it has been quiet for `quiet_ms`.
    std::string output(int quiet_ms = 30) {
        std::string s;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        // The wait starts afresh after each read, so the loop ends only once nothing has come for
        // the whole interval. A test that expects silence therefore takes at least that long.
        while (::poll(&p, 1, quiet_ms) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            s.append(buf, static_cast<std::size_t>(n));
        }
        return s;
    }

    void type(std::string_view keys) { ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Compares the fields one by one, since padding inside the structure could differ between two
    // equal modes.
    static bool same_mode(const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
               cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
    }
    // The line as the caller's link leaves it (no echo, bytes at once), so the test sees what
    // stays unread.
    void caller_owns_the_line() {
        termios t = before;
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
        // From here on the raw line is the mode the device has to leave untouched or put back.
        before = mode_now();
    }
    termios mode_now() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
};

TEST_F(TerminalDevice, RawModeWhileActiveAndTheModeRestoredExactly) {
    {
        TerminalConsole t(slave, slave);
        // With false the device takes over the terminal at once. With true, as in the tests
        // further down, it first waits to learn whether the session is local.
        t.start(false);
        ASSERT_TRUE(t.active());
        const termios raw = mode_now();
        EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
        EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl-C must still be SIGINT";
        // Enter must arrive as CR, and Ctrl-S and Ctrl-Q must come through as keys instead of
        // stopping the output.
        EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
        const std::string entered = output();
        EXPECT_NE(entered.find("\x1b[?1049h"), std::string::npos);

        console_write("Hello");
        t.refresh(console_screen(), true);
        EXPECT_NE(output().find("Hello"), std::string::npos);
        t.finish();
        const std::string left = output();
        EXPECT_NE(left.find("\x1b[0m"), std::string::npos);
        EXPECT_NE(left.find("\x1b[?25h"), std::string::npos);
        // The eight bytes that leave the alternate screen have to be the last ones, so the colour
        // reset and the cursor come before them.
        EXPECT_EQ(left.substr(left.size() - 8), "\x1b[?1049l");
        EXPECT_TRUE(same_mode(mode_now(), before));
        t.finish();  // twice is harmless
        // After finish there is nothing left to restore, so this must not write a second farewell.
        t.restore_now();
        EXPECT_EQ(output(10), "");
    }
    EXPECT_TRUE(same_mode(mode_now(), before));
}

TEST_F(TerminalDevice, DestructorAndSignalPathRestoreToo) {
    {
        TerminalConsole t(slave, slave);
        t.start(false);
        ASSERT_FALSE(same_mode(mode_now(), before));
        t.restore_now();  // what a signal handler calls
        EXPECT_TRUE(same_mode(mode_now(), before));
        t.resume_now();   // back after a stop
        EXPECT_FALSE(same_mode(mode_now(), before));
    }
    // finish was not called in this test, so the destructor alone put the mode back after the
    // resume.
    EXPECT_TRUE(same_mode(mode_now(), before));
}

TEST_F(TerminalDevice, LongOutputPaintsAtABoundedRateWaitsPaintAtOnce) {
    TerminalConsole t(slave, slave);
    // A minute is far longer than the test runs, so no paint can happen just because the interval
    // has passed.
    t.set_paint_interval_ms(60'000);
    t.start(false);
    t.refresh(console_screen(), true);
    output();
    console_write("one");
    t.refresh(console_screen(), false);  // just painted: skipped
    EXPECT_EQ(output(), "");
    // The skipped change is not lost: the next paint that is asked for at once includes it.
    t.refresh(console_screen(), true);
    EXPECT_NE(output().find("one"), std::string::npos);
    t.refresh(console_screen(), true);  // nothing changed
    EXPECT_EQ(output(), "");

    t.set_paint_interval_ms(0);
    console_write("two");
    t.refresh(console_screen(), false);
    EXPECT_NE(output().find("two"), std::string::npos);
}

TEST_F(TerminalDevice, KeysDecodedFromTheTerminal) {
    TerminalConsole t(slave, slave);
    t.start(false);
    output();
    type("\x1b[Ax\xc3\xa9\x1b");
    std::string got;
    for (int i = 0; i < 5; ++i) got += static_cast<char>(t.read_key());
    // An arrow key gives two codes, 0 and then its scan code, the accented letter gives its code
    // page 437 byte and a lone escape gives itself: five codes in all. The length is passed
    // because the string starts with a NUL.
    EXPECT_EQ(got, std::string("\0\x48x\x82\x1b", 5));
    EXPECT_FALSE(t.key_waiting());

    // key_waiting alone (no idle wait, no read_key) finds keys too.
    type("\x1b[21~");
    bool seen = false;
    // The keys come through the pseudo-terminal and may need several calls. The deadline keeps a
    // failure from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen && std::chrono::steady_clock::now() < deadline) seen = t.key_waiting();
    ASSERT_TRUE(seen);
    EXPECT_EQ(t.read_key(), 0);
    EXPECT_EQ(t.read_key(), 68);
}

TEST_F(TerminalDevice, BlockedReadKeyEndsOnBreak) {
    TerminalConsole t(slave, slave);
    t.start(false);
    // No key is typed, so read_key can end only by noticing the pending break.
    door_break_pending = 1;
    EXPECT_EQ(run_to_end([&] { t.read_key(); }), exit_break);
}

TEST_F(TerminalDevice, StdioCallerKeepsTheTerminalUntouchedUntilTheSessionIsLocal) {
    // Needed for two reasons: an echoing line would send the typed bytes back into output(), and
    // in line mode they would not count as unread before a line end.
    caller_owns_the_line();
    TerminalConsole t(slave, slave);
    t.start(true);
    EXPECT_EQ(t.mode(), TerminalConsole::Mode::unknown);
    type("caller");
    console_write("not yet");
    t.refresh(console_screen(), true);
    t.before_wait();
    // Each call from refresh to tone is one that would touch an active terminal. None may write,
    // read or change the mode while it is unknown who owns the line.
    EXPECT_FALSE(t.key_waiting());
    EXPECT_EQ(t.poll_fd(), -1);
    t.tone(800);
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(same_mode(mode_now(), before));
    int unread = 0;
    ::ioctl(slave, FIONREAD, &unread);
    EXPECT_EQ(unread, 6) << "the caller's bytes are not ours to read";
    ::tcflush(slave, TCIFLUSH);

    // Once the session is known to be local the next refresh takes the terminal over, and the text
    // written before that point appears with it.
    session.local_mode = true;
    t.refresh(console_screen(), true);
    EXPECT_TRUE(t.active());
    EXPECT_NE(output().find("not yet"), std::string::npos);
    t.finish();
    EXPECT_TRUE(same_mode(mode_now(), before));
}

TEST_F(TerminalDevice, HeadlessPaintsAndReadsNothing) {
    caller_owns_the_line();
    TerminalConsole t(slave, slave);
    t.start(true);
    // Headless is final: set before the session turns local, it keeps the later refresh from
    // taking the terminal, unlike in the test above.
    t.set_headless();
    session.local_mode = true;  // too late: the link has taken standard input/output
    console_write("hidden");
    t.refresh(console_screen(), true);
    type("k");
    EXPECT_FALSE(t.key_waiting());
    t.finish();
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(same_mode(mode_now(), before));

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    TerminalConsole piped(p[0], p[1]);
    piped.start(false);
    EXPECT_EQ(piped.mode(), TerminalConsole::Mode::headless) << "a pipe is no terminal";
    piped.refresh(console_screen(), true);
    piped.finish();
    int queued = 0;
    ::ioctl(p[0], FIONREAD, &queued);
    // Anything painted into the write end would be waiting here at the read end.
    EXPECT_EQ(queued, 0);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(TerminalDevice, OneBellPerBeepSequenceAndDelaysKeepTheirLength) {
    TerminalConsole t(slave, slave);
    t.start(false);
    output();
    // Four tones without a no_tone between them are one beep and ring once. The tone after the
    // first no_tone begins a second one.
    for (unsigned hz : {800u, 1000u, 800u, 1000u}) {
        t.tone(hz);
        t.delay(5);
    }
    t.no_tone();
    t.tone(440);
    t.no_tone();
    const std::string s = output();
    int bells = 0;
    for (char c : s) bells += c == '\a';
    EXPECT_EQ(bells, 2);

    const auto start = std::chrono::steady_clock::now();
    t.delay(120);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

TEST_F(TerminalDevice, ATerminalThatGoesAwayEndsALocalSessionAndIsNotPolledAgain) {
    TerminalConsole t(slave, slave);
    t.start(false);
    session.local_mode = true;
    output();
    ::close(master);
    master = -1;
    // The loss is noticed while looking for keys. The limit of 100 calls keeps the test from
    // looping for good if it is not.
    for (int i = 0; i < 100 && t.active(); ++i) t.key_waiting();
    EXPECT_EQ(t.mode(), TerminalConsole::Mode::headless);
    EXPECT_EQ(t.poll_fd(), -1);
    EXPECT_EQ(door_break_pending, 1) << "nobody is left to end the local session";
    // The flag outlives this test and would end the next one that waits for a key.
    door_break_pending = 0;
    console_write("after");
    t.refresh(console_screen(), true);  // nothing to write to, and no error
    t.finish();
}

TEST_F(TerminalDevice, ATerminalThatStopsReadingNeverHoldsUpTheDoor) {
    TerminalConsole t(slave, slave);
    t.start(false);
    ASSERT_TRUE(t.active());
    std::string shown = output();
    // Whole screens of changes while nobody reads the terminal: far more than its buffer holds.
    auto painting = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; ++i) {
            // Colour and letter both change with each pass, so all 24 rows have to be sent again
            // every time.
            console_set_attr(static_cast<std::uint8_t>(1 + i % 15));
            console_write(std::string(screen_cols * 24, static_cast<char>('A' + i % 26)));
            t.refresh(console_screen(), true);
        }
    });
    // The result is stored before the loop below, which then reads the terminal until a blocked
    // painter can finish. Otherwise the future would wait for it for good when the test ends.
    const bool went_on = painting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (painting.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) output(5);
    ASSERT_TRUE(went_on) << "the door waited for a terminal that reads nothing";
    EXPECT_FALSE(::fcntl(slave, F_GETFL) & O_NONBLOCK) << "the description shared with the shell keeps its flags";

    // Once the terminal reads again it catches up to the screen as it is now.
    for (int quiet = 0; quiet < 3;) {
        // Each call gives the device a chance to send what it still owes. Three silent rounds in a
        // row are taken as the end.
        t.before_wait();
        const std::string s = output();
        quiet = s.empty() ? quiet + 1 : 0;
        shown += s;
    }
    ScreenReader r;
    // Everything since the start is fed in one piece and in order, because a single read may end
    // in the middle of a sequence.
    r.feed(shown);
    EXPECT_EQ(r.error, "");
    for (int y = 0; y < screen_rows; ++y)
        for (int x = 0; x < screen_cols; ++x)
            ASSERT_EQ(r.cell[y][x].ch, cp437_unicode[console_screen().cells[y][x].ch]) << "row " << y + 1 << " column " << x + 1;
    t.finish();
}

TEST_F(TerminalDevice, ResizeRepaintsForTheNewSize) {
    TerminalConsole t(slave, slave);
    t.start(false);
    console_write("top left");
    t.refresh(console_screen(), true);
    output();
    winsize ws{};
    ws.ws_row = 10;
    ws.ws_col = 40;
    ::ioctl(master, TIOCSWINSZ, &ws);
    // The test reports the resize itself, so it does not depend on the signal reaching this
    // process.
    t.note_resize();
    t.refresh(console_screen(), true);
    const std::string s = output();
    ScreenReader r(10, 40);
    r.feed(s);
    EXPECT_EQ(r.error, "");
    // All 400 cells are sent again although the text has not changed, since what the terminal
    // still shows after a resize is not known.
    EXPECT_EQ(r.cells_written, 10 * 40);
    EXPECT_EQ(r.cell[0][0].ch, U't');
}

}  // namespace
