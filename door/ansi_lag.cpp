// SPDX-License-Identifier: MIT
#include "door/ansi_lag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/console.h"
#include "door/fossil.h"

namespace ansi_lag_detail {
bool waiting = false;
}

namespace {

using ansi_lag_detail::waiting;

struct Queued {
    LocalOutput what;
    std::uint8_t value;
    Text text;
};

// A prompt in rainbow colours is two entries a character; more than this settles first.
constexpr std::size_t queue_max = 64;
constexpr std::size_t read_step = 16 * 1024;  // small: the door's peak memory counts it

struct Lag {
    int fd = -1;                     // our own descriptor of the file on display
    std::uint64_t from = 0, to = 0;  // its bytes still to draw
    Queued queue[queue_max];
    std::size_t queued = 0;
    AnsiParse parse = AnsiParse::text;  // the emulator's parse state once all that waits is drawn
    std::uint64_t followed = 0;         // how far the follower stands in the file
    bool drawing = false;  // a settle is under way (a halt while drawing must not start another)
} lag;

// Follows the file ahead of the local screen, far enough to answer each position query.
AnsiCursor follower;

void update_waiting() { waiting = (lag.fd >= 0 && lag.from < lag.to) || lag.queued > 0; }

using Draw = void (*)(const Text& text, std::uint8_t value);
// In the order of LocalOutput.
constexpr Draw draws[] = {
    [](const Text& t, std::uint8_t) { ansi_write(ansi, t.view()); },
    [](const Text& t, std::uint8_t) { console_write(console, t.view()); },
    [](const Text&, std::uint8_t) { console_line_end(console); },
    [](const Text&, std::uint8_t v) { console_text_color(console, v); },
    [](const Text&, std::uint8_t v) { console_text_background(console, v); },
    [](const Text&, std::uint8_t) { console_clear_window(console); },
};

static_assert(std::size(draws) == static_cast<std::size_t>(LocalOutput::kinds), "a LocalOutput without its draw");

void draw_now(LocalOutput what, const Text& text, std::uint8_t value) {
    draws[static_cast<std::size_t>(what)](text, value);
}

// Reads the file at `at`, at most `most` bytes; empty at its end or on an error.
std::string_view read_at(std::uint64_t at, std::size_t most) {
    static char buffer[read_step];
    const std::size_t want = std::min(most, read_step);
    ssize_t got;
    do {
        got = ::pread(lag.fd, buffer, want, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    return got > 0 ? std::string_view(buffer, static_cast<std::size_t>(got)) : std::string_view();
}

// The next piece of the file's waiting bytes, at most `most`; empty when none are left or the
// file can no longer give them (cut short since it was sent: the rest is dropped).
std::string_view next_piece(std::size_t most) {
    if (lag.fd < 0 || lag.from >= lag.to) return {};
    const std::string_view piece = read_at(lag.from, static_cast<std::size_t>(std::min<std::uint64_t>(lag.to - lag.from, most)));
    // Taken before it is drawn: a halt while drawing must not draw it twice.
    lag.from = piece.empty() ? lag.to : lag.from + piece.size();
    update_waiting();
    return piece;
}

// The file's bytes are drawn without answering: every query among them was answered when it
// was sent.
void draw_file_piece(std::string_view piece) {
    struct Quiet {
        AnsiAnswerSink* saved = ansi.answer;
        Quiet() { ansi.answer = nullptr; }
        ~Quiet() { ansi.answer = saved; }
    } quiet;
    ansi_write(ansi, piece);
}

struct Drawing {
    Drawing() { lag.drawing = true; }
    ~Drawing() { lag.drawing = false; }
};

void close_file() {
    if (lag.fd >= 0) ::close(lag.fd);
    lag.fd = -1;
    lag.from = lag.to = 0;
}

}  // namespace

void ansi_lag_detail::settle() {
    if (lag.drawing) return;
    const Drawing drawing;
    // What the caller was sent last (a prompt after the file) must not wait for the drawing.
    if (lag.fd >= 0 && lag.from < lag.to) port_push();
    for (std::string_view piece; !(piece = next_piece(read_step)).empty();) draw_file_piece(piece);
    // Taken off before they are drawn, as the file's bytes are.
    const std::size_t n = lag.queued;
    lag.queued = 0;
    update_waiting();
    for (std::size_t i = 0; i < n; ++i) draw_now(lag.queue[i].what, lag.queue[i].text, lag.queue[i].value);
}

bool ansi_lagging() { return waiting; }

void ansi_local_output(LocalOutput what, const Text& text, std::uint8_t value) {
    if (waiting && !lag.drawing) {
        AnsiParse after = lag.parse;
        const bool may_answer = what == LocalOutput::ansi_text && ansi_next_query(after, text.view()) < text.size();
        if (!may_answer && lag.queued < queue_max) {
            lag.queue[lag.queued++] = Queued{what, value, text};
            lag.parse = after;
            return;
        }
        ansi_settle();
    }
    draw_now(what, text, value);
}

bool ansi_lag_file(int fd) {
    ansi_settle();
    close_file();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    lag.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lag.fd < 0) return false;
    lag.from = lag.to = lag.followed = 0;
    lag.parse = ansi_parse_state(ansi);
    follower = ansi_cursor_of(ansi);
    update_waiting();
    return true;
}

void ansi_lag_extend(std::uint64_t to, AnsiParse parse) {
    if (lag.fd < 0) return;
    lag.to = std::max(lag.to, to);
    lag.parse = parse;
    update_waiting();
}

bool ansi_catch_up_some(std::size_t most) {
    if (lag.drawing) return false;
    const Drawing drawing;
    const std::string_view piece = next_piece(most);
    if (piece.empty()) return false;
    draw_file_piece(piece);
    return true;
}

Text ansi_lag_answer(std::uint64_t end, std::string_view near, std::uint64_t near_at) {
    Text answer;
    if (lag.fd < 0) return answer;
    while (lag.followed < end) {
        const bool at_hand = lag.followed >= near_at && end <= near_at + near.size();
        std::string_view piece =
            at_hand ? near.substr(static_cast<std::size_t>(lag.followed - near_at), static_cast<std::size_t>(end - lag.followed))
                    : read_at(lag.followed, static_cast<std::size_t>(end - lag.followed));
        if (piece.empty()) break;
        lag.followed += piece.size();
        while (!piece.empty()) {
            Text got;
            piece.remove_prefix(ansi_cursor_upto_answer(follower, piece, got));
            if (got.empty()) continue;
            // Only the last query's answer is held back; one before it goes where it came.
            if (!answer.empty()) port_send_text(answer);
            answer = got;
        }
    }
    return answer;
}

void ansi_lag_drop() {
    close_file();
    lag.queued = 0;
    update_waiting();
}
