// SPDX-License-Identifier: MIT
// The local screen of an ANSI session at the moment the menu shows an ad, built with the kit
// itself: for adpreview and for the tests and benchmarks that compare the emulator's screens.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "door/ansi.h"
#include "door/console.h"
#include "door/output.h"
#include "door/session.h"

// A console with nothing behind it: the model is all there is to see.
struct PreviewDevice : ConsoleDevice {
    void refresh(const ConsoleModel&, bool) override {}
    bool key_waiting() override { return false; }
    std::uint8_t read_key() override { return 13; }
    void tone(unsigned) override {}
    void no_tone() override {}
    void delay(unsigned) override {}
    void cursor_shape(int, int) override {}
};

struct PreviewClock : Clock {
    ClockTime now() override { return {}; }
};

struct PreviewEnd : ProgramEnd {
    void finish(int code) override { std::exit(code); }
};

// Binds the preview's platform: no caller, no multitasker, no terminal.
inline void preview_bind() {
    static PreviewDevice device;
    static PreviewClock clock;
    static PreviewEnd end;
    door_platform = DoorPlatform{};
    door_platform.console = &device;
    door_platform.clock = &clock;
    door_platform.end = &end;
}

// From program start: door_defaults, the screen steps of door_start for a local ANSI caller and
// the menu's clear screen. Window rows 1-24 blank in 0Eh with the cursor at their top-left, row 25
// blank in 0Fh, the emulator's colours as door_defaults leaves them. door_platform must be bound.
inline void preview_start_screen() {
    session = DoorSession{};
    ansi = AnsiState{};
    console_reset();
    door_defaults();

    console_set_window(1, 1, screen_cols, screen_rows);
    console_clear_window();
    console_set_window(1, 1, screen_cols, screen_rows - 1);
    console_text_color(7);
    console_text_background(0);
    session.local_mode = true;
    session.graphics_mode = 3;
    session.fore_color = 7;
    session.back_color = 0;
    session.ansi_enabled = true;
    set_fore(session.status_fore);
    set_back(0);

    door_clear_screen();
}

// What show_file passes to the emulator: the bytes up to the first Ctrl-Z.
inline std::string_view preview_shown_part(std::string_view file) {
    return file.substr(0, file.find('\x1a'));
}

// Streams a file's shown part as show_file does (the emulator sees it, then the colours are set
// back as they were).
inline void preview_show(std::string_view file) {
    const std::uint8_t fore = session.fore_color, back = session.back_color;
    ansi_write(preview_shown_part(file));
    set_colors(fore, back);
}

// Opens a display file to be streamed. nullptr with `error` set ("name: reason") when it cannot be
// opened or is a directory.
inline std::FILE* preview_open_file(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        error = path + ": " + std::strerror(EISDIR);
        return nullptr;
    }
    return f;
}

// preview_show for an open file, read in blocks up to its first Ctrl-Z: a file of any size takes
// one block of memory. False with `error` set on a read error (the screen then holds what came).
inline bool preview_show_stream(std::FILE* f, const std::string& path, std::string& error) {
    const std::uint8_t fore = session.fore_color, back = session.back_color;
    static char block[256 * 1024];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, f);
        const void* z = std::memchr(block, '\x1a', n);
        ansi_write(std::string_view(block, z ? static_cast<std::size_t>(static_cast<const char*>(z) - block) : n));
        if (z) break;
        if (n < sizeof block) {
            if (std::ferror(f)) {
                error = path + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
    }
    set_colors(fore, back);
    return ok;
}

// Reads a whole file. False with `error` set ("name: reason") when it cannot be read.
inline bool preview_read_file(const std::string& path, std::string& out, std::string& error) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, n);
        if (n < sizeof buf) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        error = path + ": " + std::strerror(err);
        return false;
    }
    return true;
}
