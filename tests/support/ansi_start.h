// SPDX-License-Identifier: MIT
// Where the emulator stands before a stream, for the tracker's tests: what it was fed on a fresh
// preview screen in remote mode, and for some a text window set on the model directly (the
// emulator itself only sets full-width ones).
#pragma once

#include <string>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/console.h"
#include "door/session.h"
#include "tools/preview_screen.h"

struct AnsiStart {
    const char* name;
    std::string prefix;
    int left = 0, top = 0, right = 0, bottom = 0;  // 0: the window the prefix leaves
};

// Brings the local emulator to `s` on a fresh screen; the tracker standing where it stands.
inline AnsiCursor ansi_start(const AnsiStart& s) {
    preview_start_screen();
    session.local_mode = false;
    if (s.left) console_set_window(s.left, s.top, s.right, s.bottom);
    ansi_write(s.prefix);
    return ansi_cursor_of(ansi);
}
