// SPDX-License-Identifier: MIT
// adpreview: shows how display files will look on the door's local screen. Each file goes through
// the kit's own emulator onto the 80x25 screen an ANSI session has when the menu shows an ad, and
// the resulting screen is printed, or drawn as a PNG picture or an HTML page; a door folder's ads
// become a gallery page.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/version.h"
#include "door/console.h"
#include "door/cp437.h"
#include "tools/preview_screen.h"
#include "tools/web/canvas.h"
#include "tools/web/font.h"
#include "tools/web/gallery.h"
#include "tools/web/html.h"
#include "tools/web/output.h"
#include "tools/web/png.h"
#include "tools/web/sauce.h"

namespace {

// Picks what render() writes for each cell: glyph with colour codes, bare glyph, or raw character
// and attribute in hex.
enum class Format { colour, text, cells };

constexpr std::string_view usage =
    "usage: adpreview [--text|--cells] [--each] FILE...\n"
    "       adpreview [--png=OUT] [--html=OUT] [--screen|--full] [--cell-width=9|8] [--font=PSF] FILE\n"
    "       adpreview --info FILE...\n"
    "       adpreview --gallery=DIR [--cell-width=9|8] [--font=PSF] [FOLDER]\n"
    "Streams each display file (up to its first Ctrl-Z) through the door's local ANSI emulator\n"
    "onto a fresh 80x25 screen and prints the result.\n"
    "  (default)        UTF-8 with colours\n"
    "  --text           plain UTF-8 text\n"
    "  --cells          25 lines of 80 cells, each four hex digits (character, attribute), then the\n"
    "                   cursor's column and row within the window and the window\n"
    "  --each           a fresh screen for every file instead of one file after another\n"
    "  --png=OUT        the screen as a PNG picture in the VGA font and colours\n"
    "  --html=OUT       the screen as an HTML page of coloured text\n"
    "  --screen         the 80x25 screen when the file ends (the default)\n"
    "  --full           the whole file, every row that scrolls away kept (at most 5000 rows)\n"
    "  --cell-width=N   9 pixels a cell, as a VGA draws text (default), or 8\n"
    "  --font=PSF       an 8x16 console font (default: default8x16 of console-data or kbd)\n"
    "  --info           each file's SAUCE record: title, author, group, date, width, iCE colours\n"
    "  --gallery=DIR    DIR/index.html with MAIN.ANS and the numbered ads of the door folder\n"
    "                   FOLDER (default: the working directory), each as a thumbnail that opens\n"
    "                   its whole picture, and pages for them\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n";

// The options: one row each, and the id that main's switch acts on.
enum PreviewOption : int {
    // These ids also index preview_options in main (preview_options[o.id]), so they must start at
    // 0, stay contiguous and follow the order of the table's rows. preview_option_count stays last
    // so that it equals the number of real options.
    preview_text, preview_cells, preview_each, preview_screen, preview_full, preview_info,
    preview_png, preview_html, preview_gallery, preview_font, preview_cell_width, preview_option_count,
};
constexpr OptionSpec preview_options[] = {
    {"text", false, preview_text},        {"cells", false, preview_cells},
    {"each", false, preview_each},        {"screen", false, preview_screen},
    {"full", false, preview_full},        {"info", false, preview_info},
    {"png", true, preview_png},           {"html", true, preview_html},
    {"gallery", true, preview_gallery},   {"font", true, preview_font},
    {"cell-width", true, preview_cell_width},
};
// Catches an option added to the enum but not to the table, or the reverse. It compares counts
// alone, so two swapped rows would still compile and the index by id would read the wrong row.
static_assert(std::size(preview_options) == preview_option_count);
constexpr CommandLineRules preview_rules = {
    .program = "adpreview", .options = preview_options, .dash_words_are_operands = false, .help_operand = {}};

// PC colour -> ANSI colour digit (the inverse of the emulator's mapping).
constexpr int ansi_digit[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void out(std::string& s, std::string_view v) { s.append(v); }

// Turns a text-mode attribute byte into one escape sequence. The low four bits are the foreground,
// bits 4 to 6 the background and bit 7 becomes blink. For example 0x9E has foreground 14, digit 3
// after taking off 8, so 93; background 1, digit 4, so 44; and blink: "\x1b[0;93;44;5m".
std::string sgr(std::uint8_t attr) {
    const int fore = attr & 0x0F, back = (attr >> 4) & 0x07;
    // The leading 0 resets whatever the previous cell set. Without it a blink would carry over
    // into the next attribute, since nothing here switches blink off.
    std::string s = "\x1b[0;";
    s += std::to_string(fore < 8 ? 30 + ansi_digit[fore] : 90 + ansi_digit[fore - 8]);
    s += ';';
    s += std::to_string(40 + ansi_digit[back]);
    if (attr & 0x80) s += ";5";
    s += 'm';
    return s;
}

// Writes the canvas row by row, each row ending in a newline. The row count comes from the canvas,
// so a canvas taller than the screen prints in full, while the width is fixed at screen_cols.
std::string render(Format format, const Canvas& canvas) {
    std::string s;
    for (int r = 0; r < canvas.rows; ++r) {
        const Cell* row = canvas.row(r);
        switch (format) {
        case Format::cells: {
            char hex[8];
            for (int c = 0; c < screen_cols; ++c) {
                // The separating space goes before each cell but the first, so a row has no
                // trailing blank. The longest piece is five characters and its terminator, within
                // the eight bytes of hex.
                std::snprintf(hex, sizeof hex, c ? " %02X%02X" : "%02X%02X", row[c].ch, row[c].attr);
                out(s, hex);
            }
            break;
        }
        case Format::text: {
            // Drops the spaces and NUL characters at the end of the row whatever their attribute,
            // so a coloured but empty tail leaves no trace in plain text. A blank row becomes an
            // empty line.
            int last = screen_cols;
            while (last > 0 && (row[last - 1].ch == ' ' || row[last - 1].ch == 0)) --last;
            for (int c = 0; c < last; ++c) out(s, cp437_utf8(row[c].ch));
            break;
        }
        case Format::colour: {
            // No attribute byte equals -1, so the first cell of each row emits its colours. That
            // is needed because the reset at the end of the row above has cleared them; after that
            // a code is written just when the attribute changes.
            int attr = -1;
            for (int c = 0; c < screen_cols; ++c) {
                if (row[c].attr != attr) {
                    attr = row[c].attr;
                    out(s, sgr(row[c].attr));
                }
                out(s, cp437_utf8(row[c].ch));
            }
            // The reset comes before the newline so that the last cell's background does not spill
            // over into the rest of the terminal line or the shell prompt.
            out(s, "\x1b[0m");
            break;
        }
        }
        s += '\n';
    }
    if (format == Format::cells) {
        // The cursor and window come from the live console state and not from the canvas passed
        // in.
        const ConsoleModel& m = console_screen();
        s += "cursor " + std::to_string(console_column()) + ' ' + std::to_string(console_row()) +
             " window " + std::to_string(m.win_left) + ' ' + std::to_string(m.win_top) +
             ' ' + std::to_string(m.win_right) + ' ' + std::to_string(m.win_bottom) + '\n';
    }
    return s;
}

std::string render(Format format) { return render(format, canvas_of_screen(console_screen())); }

// False on a short write. Since stdout is buffered, true does not yet mean the bytes have arrived;
// main's fflush check settles that.
bool print(const std::string& s) { return std::fwrite(s.data(), 1, s.size(), stdout) == s.size(); }

// What main collected for web(). An empty png, html or gallery means that output was not asked
// for.
struct WebOptions {
    std::string png, html, gallery, font;
    View view = View::screen;
    int cell_width = 9;
    bool info = false;
};

// Returns the exit code 1 so that callers can report and leave in one statement.
int fail(const std::string& why) {
    std::fprintf(stderr, "adpreview: %s\n", why.c_str());
    return 1;
}

// One line per file: its SAUCE record's fields, or that it has none.
int show_info(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& name : names) {
        // Not opened to be read: a FIFO would wait for its writer. Only a regular file's end is read.
        struct stat st {};
        // When stat fails, st is still all zeros, so S_ISDIR is false and errno gives the reason.
        // A directory passes stat without an error, hence the explicit EISDIR.
        if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return fail(name + ": " + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno));
        const Sauce r = sauce_read(name);
        if (!r.present) {
            s += name + ": no SAUCE record\n";
            continue;
        }
        // An empty date and a width of 0 stand for a field without a value and are shown as "-".
        s += name + ": title \"" + r.title + "\", author \"" + r.author + "\", group \"" + r.group +
             "\", date " + (r.date.empty() ? "-" : r.date) + ", width " +
             (r.width ? std::to_string(r.width) : std::string("-")) + ", iCE colours " + (r.ice ? "yes" : "no") + "\n";
        for (const std::string& c : r.comments) s += "  " + c + "\n";
    }
    // The text is gathered first and printed here in one go, so a bad name among the files ends in
    // an error without a partial listing.
    return print(s) ? 0 : 1;
}

// Handles the gallery, the pictures and pages, and --full as text. Unless a gallery is asked for,
// names must hold exactly one entry, because names[0] is read unchecked; main's misuse test
// ensures that.
int web(const WebOptions& w, Format format, const std::vector<std::string>& names) {
    VgaFont font;
    std::string error;
    // The font is loaded just for outputs drawn in pixels, so --html or --full text works on a
    // machine without a console font.
    if ((!w.png.empty() || !w.gallery.empty()) && !font_load(w.font, font, error)) return fail(error);
    if (!w.gallery.empty()) {
        GalleryResult result;
        const bool ok = gallery_write(names.empty() ? std::string() : names[0], w.gallery, font, w.cell_width, result, error);
        // Warnings are printed before the result is looked at, so they reach the user even when
        // the gallery fails.
        for (const std::string& line : result.warnings) std::fprintf(stderr, "adpreview: %s\n", line.c_str());
        if (!ok) return fail(error);
        std::fprintf(stderr, "adpreview: %d ad%s in %s/index.html\n", result.written, result.written == 1 ? "" : "s",
                     w.gallery.c_str());
        return 0;
    }
    const std::string& name = names[0];
    Canvas canvas;
    if (!canvas_from_file(name, w.view, canvas, error)) return fail(error);
    if (canvas.input_cut)
        std::fprintf(stderr, "adpreview: %s: drawn up to its first %llu MiB, or until it sent nothing for %d s\n",
                     name.c_str(), static_cast<unsigned long long>(input_bytes_max >> 20), input_wait_ms / 1000);
    if (canvas.cut)
        std::fprintf(stderr, "adpreview: %s: taller than %d rows; the rendering shows the first %d\n", name.c_str(),
                     full_rows_max, canvas.rows);
    const Sauce sauce = sauce_read(name);
    if (!w.png.empty()) {
        std::string png;
        // The picture is encoded in memory first, and the short circuit leaves the output file
        // alone if that fails. Either step puts its reason in error.
        if (!png_canvas(canvas, font, PngStyle{w.cell_width, sauce.ice}, png, error) ||
            !write_whole_file(w.png, png, error))
            return fail(error);
    }
    // Runs after the PNG, so with both outputs asked for, a failure here leaves the finished
    // picture in place.
    if (!w.html.empty() && !write_whole_file(w.html, html_page(canvas, sauce, name, sauce.ice), error)) return fail(error);
    // Reached without a picture or page when --full was given alone: the tall canvas then goes to
    // stdout in the chosen format.
    if (w.png.empty() && w.html.empty() && !print(render(format, canvas))) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Format format = Format::colour;
    WebOptions w;
    bool each = false;
    const CommandLine line = command_line_parse(preview_rules, argc, argv);
    if (!line.error.empty()) return command_line_fail(line.error);
    if (line.info == CommandLine::Info::help) return command_line_print(usage);
    if (line.info == CommandLine::Info::version) return command_line_print(version_text("adpreview"));
    // Options are applied in the order given, so the later of two that conflict wins: --text
    // --cells prints cells, and --full --screen goes back to the 80x25 screen.
    for (const GivenOption& o : line.options) {
        if (preview_options[o.id].takes_value && o.value.empty())
            return command_line_fail("adpreview: --" + std::string(preview_options[o.id].name) + " needs a file name");
        switch (o.id) {
        case preview_text: format = Format::text; break;
        case preview_cells: format = Format::cells; break;
        case preview_each: each = true; break;
        case preview_screen: w.view = View::screen; break;
        case preview_full: w.view = View::full; break;
        case preview_info: w.info = true; break;
        case preview_png: w.png = o.value; break;
        case preview_html: w.html = o.value; break;
        case preview_gallery: w.gallery = o.value; break;
        case preview_font: w.font = o.value; break;
        case preview_cell_width:
            // The exact comparison with "8" and "9" is what makes the one-digit conversion below
            // valid.
            if (o.value != "8" && o.value != "9") return command_line_fail("adpreview: --cell-width takes 8 or 9");
            w.cell_width = o.value[0] - '0';
            break;
        }
    }
    const std::vector<std::string> names(line.operands.begin(), line.operands.end());
    // View::full counts as a one-file output because web() draws it too. An explicit --screen
    // equals the default view and does not send the run there.
    const bool one_file = !w.png.empty() || !w.html.empty() || w.view == View::full;
    // The gallery test comes first, so --gallery with --png gets the gallery message. A null
    // result means the combination is accepted.
    const char* misuse = !w.gallery.empty() && (names.size() > 1 || one_file || w.info || each)
                             ? "--gallery takes one door folder and no other output"
                         : one_file && (names.size() != 1 || each || w.info)
                             ? "--png, --html and --full take one FILE"
                             : nullptr;
    // Having no operands is an error except for the gallery, which has a default folder; in that
    // case just the usage text is shown.
    if (misuse || (names.empty() && w.gallery.empty())) {
        if (misuse) std::fprintf(stderr, "adpreview: %s\n", misuse);
        std::fputs(usage.data(), stderr);
        return 2;
    }
    if (w.info) return show_info(names);
    if (one_file || !w.gallery.empty()) {
        const int code = web(w, format, names);
        // A full disk or a closed pipe may show up only when the buffer is flushed, so success is
        // not reported before this test.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::perror("adpreview: standard output");
            return 1;
        }
        return code;
    }

    // Every file is opened before anything is shown, so a bad name gives no half result; each is
    // then opened again and streamed, so that neither its size nor the number of files costs
    // memory or descriptors.
    bool ok = true;
    // The loop goes on after a bad name so that one run reports all of them.
    for (const std::string& name : names) {
        std::string error;
        if (std::FILE* f = preview_open_file(name, error)) {
            std::fclose(f);
        } else {
            std::fprintf(stderr, "adpreview: %s\n", error.c_str());
            ok = false;
        }
    }
    if (!ok) return 1;

    preview_bind();
    preview_start_screen();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first screen was started before the loop. Without --each no new one is started, so
        // every file draws over what the files before it left.
        if (each && i > 0) preview_start_screen();
        std::string error;
        std::FILE* f = preview_open_file(names[i], error);
        // If the open failed, the short circuit skips the stream and error still holds the reason
        // from preview_open_file.
        const bool read = f && preview_show_stream(f, names[i], error);
        if (f) std::fclose(f);
        if (!read) {
            std::fprintf(stderr, "adpreview: %s\n", error.c_str());
            return 1;
        }
        if (each) {
            // The heading appears just when there are several files, with a blank line before each
            // but the first. A failed write leaves the loop, and the check of stdout at the end
            // turns it into exit code 1.
            if (names.size() > 1 && !print((i ? "\n==> " : "==> ") + names[i] + " <==\n")) break;
            if (!print(render(format))) break;
        }
    }
    if (!each) print(render(format));

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("adpreview: standard output");
        return 1;
    }
    return 0;
}
