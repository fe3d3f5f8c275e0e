// SPDX-License-Identifier: MIT
// adpreview: shows how display files will look on the door's local screen. Each file goes through
// the kit's own emulator onto the 80x25 screen an ANSI session has when the menu shows an ad, and
// the resulting screen is printed.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/console.h"
#include "door/cp437.h"
#include "tools/preview_screen.h"

namespace {

enum class Format { colour, text, cells };

constexpr std::string_view usage =
    "usage: adpreview [--text|--cells] [--each] FILE...\n"
    "Streams each display file (up to its first Ctrl-Z) through the door's local ANSI emulator\n"
    "onto a fresh 80x25 screen and prints the result.\n"
    "  (default)  UTF-8 with colours\n"
    "  --text     plain UTF-8 text\n"
    "  --cells    25 lines of 80 cells, each four hex digits (character, attribute), then the\n"
    "             cursor's column and row within the window and the window\n"
    "  --each     a fresh screen for every file instead of one file after another\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

constexpr std::string_view version =
    "adpreview " ADSHOW_VERSION "\n"
    "Copyright (c) 2026 the adshow authors\n"
    "MIT License: free to use, change and share; there is no warranty.\n";

// PC colour -> ANSI colour digit (the inverse of the emulator's mapping).
constexpr int ansi_digit[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void out(std::string& s, std::string_view v) { s.append(v); }

std::string sgr(std::uint8_t attr) {
    const int fore = attr & 0x0F, back = (attr >> 4) & 0x07;
    std::string s = "\x1b[0;";
    s += std::to_string(fore < 8 ? 30 + ansi_digit[fore] : 90 + ansi_digit[fore - 8]);
    s += ';';
    s += std::to_string(40 + ansi_digit[back]);
    if (attr & 0x80) s += ";5";
    s += 'm';
    return s;
}

std::string render(Format format) {
    std::string s;
    const ConsoleModel& m = console_screen();
    for (int r = 0; r < screen_rows; ++r) {
        const Cell* row = m.cells[r];
        switch (format) {
        case Format::cells: {
            char hex[8];
            for (int c = 0; c < screen_cols; ++c) {
                std::snprintf(hex, sizeof hex, c ? " %02X%02X" : "%02X%02X", row[c].ch, row[c].attr);
                out(s, hex);
            }
            break;
        }
        case Format::text: {
            int last = screen_cols;
            while (last > 0 && (row[last - 1].ch == ' ' || row[last - 1].ch == 0)) --last;
            for (int c = 0; c < last; ++c) out(s, cp437_utf8(row[c].ch));
            break;
        }
        case Format::colour: {
            int attr = -1;
            for (int c = 0; c < screen_cols; ++c) {
                if (row[c].attr != attr) {
                    attr = row[c].attr;
                    out(s, sgr(row[c].attr));
                }
                out(s, cp437_utf8(row[c].ch));
            }
            out(s, "\x1b[0m");
            break;
        }
        }
        s += '\n';
    }
    if (format == Format::cells) {
        s += "cursor " + std::to_string(console_column()) + ' ' + std::to_string(console_row()) +
             " window " + std::to_string(m.win_left) + ' ' + std::to_string(m.win_top) +
             ' ' + std::to_string(m.win_right) + ' ' + std::to_string(m.win_bottom) + '\n';
    }
    return s;
}

bool print(const std::string& s) { return std::fwrite(s.data(), 1, s.size(), stdout) == s.size(); }

}  // namespace

int main(int argc, char** argv) {
    Format format = Format::colour;
    bool each = false;
    std::vector<std::string> names;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--text") {
            format = Format::text;
        } else if (options && a == "--cells") {
            format = Format::cells;
        } else if (options && a == "--each") {
            each = true;
        } else if (options && (a == "-h" || a == "--help" || a == "--version")) {
            std::fputs(a == "--version" ? version.data() : usage.data(), stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "adpreview: unknown option %s\n%s", argv[i], usage.data());
            return 2;
        } else {
            names.emplace_back(a);
        }
    }
    if (names.empty()) {
        std::fputs(usage.data(), stderr);
        return 2;
    }

    // Every file is opened before anything is shown, so a bad name gives no half result; each is
    // then opened again and streamed, so that neither its size nor the number of files costs
    // memory or descriptors.
    bool ok = true;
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
        if (each && i > 0) preview_start_screen();
        std::string error;
        std::FILE* f = preview_open_file(names[i], error);
        const bool read = f && preview_show_stream(f, names[i], error);
        if (f) std::fclose(f);
        if (!read) {
            std::fprintf(stderr, "adpreview: %s\n", error.c_str());
            return 1;
        }
        if (each) {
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
