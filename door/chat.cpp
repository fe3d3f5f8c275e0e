// SPDX-License-Identifier: MIT
#include "door/chat.h"

#include <cstdint>

#include "door/console.h"
#include "door/input.h"
#include "door/log.h"
#include "door/output.h"
#include "door/pipe.h"
#include "door/session.h"

namespace {

constexpr std::uint8_t sysop_color = 9;    // light blue
constexpr std::uint8_t caller_color = 12;  // light red
constexpr std::uint8_t key_bs = 8;
constexpr std::uint8_t key_cr = 13;
constexpr std::uint8_t key_esc = 27;
constexpr int wrap_after_column = 78;
constexpr std::size_t longest_wrapped_word = 20;

// A backspace byte moves the cursor without erasing, so a space blanks the cell and a second
// backspace returns to it.
constexpr std::string_view erase_left = "\b \b";

}  // namespace

// Both sides share one loop: each key is echoed first, then used to update the current word, and
// session.key_from_remote says who typed it. Escape or session.chat_exit ends the chat before the
// key is echoed.
void sysop_chat() {
    door_log_chat_begin();
    set_back(0);
    door_newline();
    writeln_pipe("|01[|09You are now in CHAT, ALT-C quits|01]");
    set_fore(sysop_color);

    bool last_side = false;  // false: the sysop
    int space_column = 0;    // just after the last space on this line, 0 when none
    Text word;               // typed since the last space or line end

    for (;;) {
        std::uint8_t key = 0;
        wait_key(key);
        if (key == key_esc || session.chat_exit) break;

        // The colour is sent again just when the typing side changes, not for each key.
        if (session.key_from_remote != last_side) {
            set_fore(session.key_from_remote ? caller_color : sysop_color);
            last_side = session.key_from_remote;
        }
        const char ch = static_cast<char>(key);
        door_write(Text(std::string_view(&ch, 1)));

        if (key == key_bs) {
            // The echo above has already moved left, so the first backspace of erase_left is
            // skipped.
            door_write(Text(erase_left.substr(1)));
            word.pop_back();
        } else if (key == key_cr) {
            // The carriage return itself was echoed above; this adds the line feed.
            door_write("\n");
            space_column = 0;
            word.clear();
        } else if (key == ' ') {
            // Read after the echo, so it is the column where the next word starts.
            space_column = console_column();
            word.clear();
        } else {
            word += ch;
        }

        // A space at column 70 sets space_column to 71. Eight letters then bring the cursor to 79,
        // so they are erased back to 71 and written again on the next line. A word of over 20
        // characters is not moved.
        if (console_column() > wrap_after_column && word.size() <= longest_wrapped_word) {
            if (space_column == 0) {
                door_newline();
                word.clear();
            } else {
                // Bounded by the line width, should the cursor ever fail to move left.
                for (int i = 0; i < screen_cols && console_column() > space_column; ++i)
                    door_write(erase_left);
                door_newline();
                door_write(word);
            }
        }
    }

    door_log_chat_end();
    // Left set, the flag would end the next chat at its first key.
    session.chat_exit = false;
    if (!word.empty()) door_newline();
    writeln_pipe("|13Chat with ya later..");
}
