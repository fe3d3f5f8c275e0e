// SPDX-License-Identifier: MIT
// The view: paints the console model onto a terminal as the difference to what it shows.
#include <algorithm>
#include <cstring>

#include "door/cp437.h"
#include "platform/terminal.h"

namespace {

// PC colour numbers (blue 1, red 4) in ANSI order (red 1, blue 4).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The SGR sequence that sets each attribute byte. Bit 7 (blink) is shown as SGR 5, as the PC
// shows it with blinking enabled; terminals that do not blink show the colours steadily.
struct SgrTable {
    struct Entry {
        char bytes[20] = {};
        std::uint8_t len = 0;
        constexpr void add(char c) { bytes[len++] = c; }
        constexpr void add_number(int n) {
            if (n >= 10) add(static_cast<char>('0' + n / 10));
            add(static_cast<char>('0' + n % 10));
        }
    };
    Entry of[256];
    constexpr explicit SgrTable(BrightStyle style) {
        for (int a = 0; a < 256; ++a) {
            Entry& e = of[a];
            const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
            e.add('\x1b');
            e.add('[');
            e.add('0');
            e.add(';');
            if (style == BrightStyle::bold) {
                if (fg >= 8) {
                    e.add('1');
                    e.add(';');
                }
                e.add_number(30 + ansi_colour[fg & 7]);
            } else {
                e.add_number((fg >= 8 ? 90 : 30) + ansi_colour[fg & 7]);
            }
            e.add(';');
            e.add_number(40 + ansi_colour[bg]);
            if (a & 0x80) {
                e.add(';');
                e.add('5');
            }
            e.add('m');
        }
    }
};

constexpr SgrTable sgr_aixterm{BrightStyle::aixterm};
constexpr SgrTable sgr_bold{BrightStyle::bold};

constexpr std::string_view sgr_of(BrightStyle style, std::uint8_t attr) {
    const SgrTable::Entry& e = (style == BrightStyle::bold ? sgr_bold : sgr_aixterm).of[attr];
    return {e.bytes, e.len};
}

static_assert(sgr_of(BrightStyle::aixterm, 0x07) == "\x1b[0;37;40m");
static_assert(sgr_of(BrightStyle::aixterm, 0x1E) == "\x1b[0;93;44m");
static_assert(sgr_of(BrightStyle::bold, 0x1E) == "\x1b[0;1;33;44m");
static_assert(sgr_of(BrightStyle::aixterm, 0xCF) == "\x1b[0;97;41;5m");

// DECSCUSR shapes: the PC's cursor (start and end scan line of 8) as a block or an underline.
constexpr int shape_hidden = 0;
constexpr int shape_block = 1;      // blinking block
constexpr int shape_underline = 3;  // blinking underline, the PC's normal 6-7

constexpr int shape_of(int start, int end) {
    // Bit 5 of the start line turns the PC's cursor off; so does a start below the end.
    if ((start & 0x60) == 0x20 || (start & 0x1F) > (end & 0x1F)) return shape_hidden;
    return (start & 0x1F) <= 2 ? shape_block : shape_underline;
}
static_assert(shape_of(6, 7) == shape_underline && shape_of(0, 7) == shape_block);
static_assert(shape_of(0x20, 0) == shape_hidden && shape_of(7, 6) == shape_hidden);

void add_number(std::string& out, int n) {
    char buf[12];
    int len = 0;
    do {
        buf[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) out += buf[--len];
}

}  // namespace

TerminalTraits terminal_traits_for(std::string_view term) {
    TerminalTraits t;
    // The linux console makes bold bright and would print the q of a cursor-style sequence.
    if (term == "linux" || term.starts_with("linux-") || term.starts_with("con")) {
        t.bright = BrightStyle::bold;
        t.cursor_style = false;
    }
    if (term.empty() || term == "dumb" || term.starts_with("vt1") || term.starts_with("vt2")) t.cursor_style = false;
    return t;
}

void TerminalView::set_size(int rows, int cols) {
    rows_ = rows > 0 ? rows : screen_rows;
    cols_ = cols > 0 ? cols : screen_cols;
    invalidate();
}

void TerminalView::invalidate() {
    std::memset(known_, 0, sizeof known_);
    note_shown_ = false;
    at_x_ = at_y_ = 0;
    sgr_ = -1;
    visible_ = -1;
    style_ = -1;
}

void TerminalView::move_to(int x, int y, std::string& out) {
    if (x == at_x_ && y == at_y_) return;
    if (y == at_y_ && at_x_ != 0 && x > at_x_) {
        out += "\x1b[";
        if (x - at_x_ > 1) add_number(out, x - at_x_);
        out += 'C';
    } else {
        out += "\x1b[";
        if (y != 1 || x != 1) {
            add_number(out, y);
            if (x != 1) {
                out += ';';
                add_number(out, x);
            }
        }
        out += 'H';
    }
    at_x_ = x;
    at_y_ = y;
}

std::string TerminalView::small_note() const {
    if (note_who_.empty() || (rows_ >= screen_rows && cols_ >= screen_cols)) return {};
    // What is lost, said within 80 columns: the note takes the terminal's last row when the screen
    // does not leave one below it.
    const auto span = [](const char* what, int from, int to) {
        return std::string(what) + (from < to ? "s " + std::to_string(from) + "-" : " ") + std::to_string(to);
    };
    const int first_lost_row = std::min(rows_, screen_rows + 1);
    std::string lost = first_lost_row <= screen_rows ? span("row", first_lost_row, screen_rows) : "";
    if (cols_ < screen_cols) lost += (lost.empty() ? "" : ", ") + span("column", cols_ + 1, screen_cols);
    return note_who_ + ": this terminal is " + std::to_string(cols_) + "x" + std::to_string(rows_) +
           ", the door's screen " + std::to_string(screen_cols) + "x" + std::to_string(screen_rows) +
           "; not shown: " + lost;
}

void TerminalView::paint(const ConsoleModel& model, std::string& out) {
    const std::string note = small_note();
    // The note's row: below the screen when there is one, else the terminal's last.
    const int note_row = note.empty() ? 0 : std::min(rows_, screen_rows + 1);
    const int visible_rows = std::min(note_row ? note_row - 1 : rows_, screen_rows);
    const int visible_cols = std::min(cols_, screen_cols);
    bool painting = false;
    for (int y = 0; y < visible_rows; ++y) {
        const Cell* row = model.cells[y];
        for (int x = 0; x < visible_cols; ++x) {
            const Cell c = row[x];
            if (known_[y][x] && shadow_[y][x] == c) continue;
            if (!painting) {
                painting = true;  // no cursor flicker across the screen while painting
                if (visible_ != 0) out += "\x1b[?25l";
                visible_ = 0;
            }
            move_to(x + 1, y + 1, out);
            if (sgr_ != c.attr) {
                out += sgr_of(traits_.bright, c.attr);
                sgr_ = c.attr;
            }
            out += cp437_utf8(c.ch);
            shadow_[y][x] = c;
            known_[y][x] = true;
            // In the terminal's last column the cursor stays put (auto-wrap is off): unknown.
            at_x_ = x + 2 <= cols_ ? x + 2 : 0;
        }
    }

    if (note_row && !note_shown_) {
        if (!painting && visible_ != 0) out += "\x1b[?25l";
        painting = true;
        visible_ = 0;
        move_to(1, note_row, out);
        constexpr std::uint8_t note_attr = 0x70;  // black on grey, as a status bar
        out += sgr_of(traits_.bright, note_attr);
        sgr_ = note_attr;
        const auto width = static_cast<std::size_t>(cols_);
        std::string line = note.substr(0, width);
        line.append(width - line.size(), ' ');
        out += line;
        at_x_ = 0;  // the last column: where the cursor stays is the terminal's own
        note_shown_ = true;
    }

    // Where the model has the cursor; on a smaller terminal, the nearest cell that is shown.
    const int cx = std::clamp(static_cast<int>(model.cur_x), 1, visible_cols);
    const int cy = std::clamp(static_cast<int>(model.cur_y), 1, std::max(visible_rows, 1));
    move_to(cx, cy, out);

    const int want = shape_of(model.cursor_start, model.cursor_end);
    if (want == shape_hidden) {
        if (visible_ != 0) out += "\x1b[?25l";
        visible_ = 0;
    } else {
        if (traits_.cursor_style && style_ != want) {
            out += "\x1b[";
            add_number(out, want);
            out += " q";
            style_ = want;
        }
        if (visible_ != 1) out += "\x1b[?25h";
        visible_ = 1;
    }

    // One bell for however many were written since the last paint, those before the first included
    // (the report of a bad AD.CFG rings before anything was painted).
    if (model.bells != bells_) out += '\a';
    bells_ = model.bells;
}

void TerminalView::enter_sequence(std::string& out) const {
    // Alternate screen, no auto-wrap (a cell in the last column never scrolls), cleared.
    out += "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
}

void TerminalView::leave_sequence(std::string& out) const {
    out += "\x1b[0m";
    if (traits_.cursor_style) out += "\x1b[0 q";  // the user's own cursor style
    out += "\x1b[?25h\x1b[?7h\x1b[?1049l";
}

// A line that is valid UTF-8 (the platform's own messages, Linux paths) goes as it is; any other
// is the door's code page 437. Control characters (C0, DEL, C1) become '?', so no text can send
// the sysop's terminal an escape sequence.
std::string terminal_printable_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 8);
    std::size_t i = 0;
    bool utf8 = true;
    for (; i < line.size() && utf8;) {
        const auto b = static_cast<std::uint8_t>(line[i]);
        const int len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > line.size()) {
            utf8 = false;
            break;
        }
        for (int k = 1; k < len; ++k)
            if ((static_cast<std::uint8_t>(line[i + k]) & 0xC0) != 0x80) utf8 = false;
        i += static_cast<std::size_t>(len);
    }
    for (i = 0; i < line.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(line[i]);
        const bool c1 = utf8 && b == 0xC2 && i + 1 < line.size() && static_cast<std::uint8_t>(line[i + 1]) < 0xA0;
        if (b < 0x20 || b == 0x7F || c1) {
            out += '?';
            if (c1) ++i;
        } else if (utf8 || b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += cp437_utf8(b);
        }
    }
    return out;
}
