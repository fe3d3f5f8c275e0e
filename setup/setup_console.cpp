// SPDX-License-Identifier: MIT
// adsetup's console: prompts written straight to stdout (it may be a pipe), answers read
// from stdin as lines of any length and any bytes.

#include "setup.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

unsigned char in_buf[65536];
std::size_t in_len = 0;
std::size_t in_pos = 0;
bool in_ended = false;

// Next byte of standard input, or -1 at its end.
int in_byte() {
    if (in_pos == in_len) {
        if (in_ended) return -1;
        ssize_t n;
        do {
            n = read(STDIN_FILENO, in_buf, sizeof in_buf);
        } while (n < 0 && errno == EINTR);
        if (n < 0) setup_fail("standard input", "read", errno);
        if (n == 0) {
            in_ended = true;
            return -1;
        }
        in_len = static_cast<std::size_t>(n);
        in_pos = 0;
    }
    return in_buf[in_pos++];
}

}  // namespace

void console_prompt(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            setup_fail("standard output", "write", errno);
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// A line ends at LF; a CR right before the LF belongs to the line end. Only the first
// 255 bytes are kept, the rest of the line is read and dropped. A last line without
// its LF still counts.
bool console_read_answer(Answer& answer) {
    char raw[answer_max + 1];   // one more, so that a CR after 255 bytes can still be dropped
    std::size_t kept = 0;
    std::size_t total = 0;
    int last = -1;
    for (;;) {
        const int c = in_byte();
        if (c < 0) {
            if (total == 0) return false;
            break;
        }
        if (c == '\n') break;
        if (kept < sizeof raw) raw[kept++] = static_cast<char>(c);
        ++total;
        last = c;
    }
    if (last == '\r' && total <= sizeof raw) --kept;
    answer.len = kept < answer_max ? kept : answer_max;
    std::memcpy(answer.data, raw, answer.len);
    return true;
}
