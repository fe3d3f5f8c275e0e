// SPDX-License-Identifier: MIT
#include "door/display.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/folder.h"
#include "door/fossil.h"
#include "door/held_file.h"
#include "door/held_spool.h"
#include "door/limits.h"
#include "door/local_screen.h"
#include "door/log.h"
#include "door/multitask.h"
#include "door/output.h"
#include "door/pipe.h"
#include "door/session.h"

namespace {

// The grid of blocks where answers take their places (answer_place), whatever the reads' sizes.
constexpr std::size_t read_block = 64 * 1024;
constexpr char ctrl_z = 26;

// Closes the file if the display is cut short (a break, a halt in tests).
struct OpenFile {
    std::FILE* f = nullptr;
    ~OpenFile() {
        if (f) std::fclose(f);
    }
};

// One read of at most `size` bytes: how many came, and how many of them are shown (up to the
// first Ctrl-Z, which ends the file).
struct Read {
    std::size_t got, shown;
    bool ctrl_z;
};

Read piece_of(const char* buffer, std::size_t got) {
    const void* z = std::memchr(buffer, ctrl_z, got);
    return {got, z ? static_cast<std::size_t>(static_cast<const char*>(z) - buffer) : got, z != nullptr};
}

Read read_piece(OpenFile& file, const std::string& path, char* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, file.f);
    if (got < size && std::ferror(file.f)) io_error_stop(path, "read", errno);
    return piece_of(buffer, got);
}

// The display file the platform holds, whose bytes wait in it to be drawn (door/held_file.h).
HeldSpool held_spool;

// The file on display: read as it goes (`stdio`), or one the platform opened (`file`, read at its
// offsets), `held` while its hold stands.
struct Source {
    OpenFile* stdio = nullptr;
    HeldFile* file = nullptr;
    bool held = false;
    Read read(const std::string& path, std::uint64_t offset, std::span<char> room) const {
        if (stdio) return read_piece(*stdio, path, room.data(), room.size());
        int error = 0;
        const long got = file->read_at(offset, room, error);
        if (got < 0) io_error_stop(path, "read", error);
        return piece_of(room.data(), static_cast<std::size_t>(got));
    }
};

// Where the answer to a query goes: after the piece of text_max that holds its last byte, `drawn`
// bytes into its read block (counted from 1), and never past `block_end`.
std::uint64_t answer_place(std::uint64_t drawn, std::uint64_t block_end) {
    return std::min(block_end, ((drawn - 1) / text_max + 1) * text_max);
}

std::FILE* open_display_file(const std::string& path) {
    if (path.empty()) return nullptr;
    if (door_file_kind(path) == FileKind::directory) return nullptr;
    return std::fopen(path.c_str(), "rb");
}

// A file the local screen draws as it goes: each read block is drawn, then sent. The caller's
// stream is that of the block going out in pieces of one Text each, every piece followed by the
// position answers its bytes ended; between answers the pieces go out as one run.
void send_and_draw(std::string_view shown) {
    if (session.local_mode) {
        ansi_write(shown);
        return;
    }
    std::size_t sent = 0, drawn = 0;
    Text answer;
    while (drawn < shown.size()) {
        drawn += ansi_write_upto_answer(shown.substr(drawn), answer);
        if (answer.empty()) break;
        const auto piece_end = static_cast<std::size_t>(answer_place(drawn, shown.size()));
        if (piece_end > sent) {
            port_send_bytes(shown.substr(sent, piece_end - sent));
            sent = piece_end;
        }
        port_send_text(answer);
    }
    port_send_bytes(shown.substr(sent));
}

// Draws at most this much of what waits at a time while the link is slow, so the link is looked at
// again soon (about 50 us of drawing).
constexpr std::size_t catch_up_step = 16 * 1024;
// When the link has no room, this much is waited on; a wait this long makes the link slow.
constexpr std::size_t wait_step = 4 * 1024;
constexpr std::uint64_t slow_wait_ms = 10;  // a caller taking under 400 KB/s

// Sends the bytes. A fast caller frees room in microseconds: then nothing is drawn, the local
// screen catching up later. A slow one keeps the door waiting: then what the local screen owes is
// drawn while the link is full, so the sysop sees the file drawn as it reaches the caller.
void send_while_drawing(std::string_view bytes, bool& slow) {
    while (!bytes.empty()) {
        bytes.remove_prefix(port_send_some(bytes));
        if (bytes.empty()) break;
        if (slow && ansi_catch_up_some(catch_up_step)) continue;
        const std::string_view part = bytes.substr(0, wait_step);
        const std::uint64_t began = door_monotonic_ms();
        port_send_bytes(part);
        slow = door_monotonic_ms() - began >= slow_wait_ms;
        bytes.remove_prefix(part.size());
    }
}

// While the file is held, its bytes go to the caller as runs of the file. A wait for room is one of
// the idle wait, never the driver's own: someone who waits to write the file ends it, and the door
// lets go at once (the kernel lets the writer go on after a while anyway).
constexpr std::uint64_t room_wait_ms = 250;

// How many of `bytes` went meanwhile (without idle services the driver waits, sending a piece).
std::size_t wait_for_room(std::string_view bytes) {
    if (MultitaskServices* m = door_platform.multitask) {
        // The sysop's view paints before the wait: of what waits undrawn, it draws a step only.
        const AnsiTrailingReads trailing(catch_up_step);
        m->idle(door_monotonic_ms() + room_wait_ms);
        return 0;
    }
    const std::string_view part = bytes.substr(0, wait_step);
    port_send_bytes(part);
    return part.size();
}

// send_while_drawing for the file's bytes `bytes`, which start at offset `at` of the held file.
void send_file_while_drawing(std::string_view bytes, std::uint64_t at, int handle, bool& slow) {
    while (!bytes.empty() && ansi_lag_held()) {
        const FileRun run{handle, at, at + bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data())};
        const FileSent r = port_send_file_some(run);
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(r.taken, bytes.size()));
        bytes.remove_prefix(taken);
        at += taken;
        // The file ended before the bytes read from it did (cut short in spite of the hold):
        // the caller still gets what was read.
        if (r.ended || bytes.empty()) break;
        port_end_file_runs();  // drawing or a wait comes next
        if (slow && ansi_catch_up_some(catch_up_step)) continue;
        const std::uint64_t began = door_monotonic_ms();
        const std::size_t went = wait_for_room(bytes);
        slow = door_monotonic_ms() - began >= slow_wait_ms;
        bytes.remove_prefix(went);
        at += went;
    }
    if (bytes.empty()) return;
    port_end_file_runs();
    send_while_drawing(bytes, slow);
}

// A position answer while the file is held: the same waits as its bytes'.
void send_answer(const Text& answer, bool& slow) {
    std::string_view rest = answer.view();
    while (!rest.empty() && ansi_lag_held()) {
        rest.remove_prefix(port_send_some(rest));
        if (rest.empty()) return;
        const std::uint64_t began = door_monotonic_ms();
        rest.remove_prefix(wait_for_room(rest));
        slow = door_monotonic_ms() - began >= slow_wait_ms;
    }
    port_send_bytes(rest);
}

// A file whose drawing waits is read in smaller pieces (less memory touched), straight into the
// bytes the local screen keeps for it; its answers still take their places in the pieces of
// text_max of each read_block, as above.
constexpr std::size_t deferred_read = 16 * 1024;
// A held file is read a ring's worth at a time: fewer reads and sends, and the drawing afterwards
// reads back as much at once. Every read stays within whole blocks of the grid.
constexpr std::size_t held_read = ansi_lag_kept_max;
static_assert(read_block % deferred_read == 0 && held_read % read_block == 0);

// An answer and the file offset after which it goes.
struct Answer {
    std::uint64_t at;
    Text text;
};

// Sends the file's bytes from `sent` to the end of `piece` (which starts at file offset `piece_at`)
// and every waiting answer whose place is reached, in order; at the file's `last` piece, the
// answers whose place lies beyond its end go after its last byte.
void send_upto(const Source& source, std::string_view piece, std::uint64_t piece_at, std::uint64_t& sent, bool last,
               std::vector<Answer>& answers, std::size_t& next, bool& slow) {
    const auto send_to = [&](std::uint64_t end) {
        if (end <= sent) return;
        const std::string_view bytes =
            piece.substr(static_cast<std::size_t>(sent - piece_at), static_cast<std::size_t>(end - sent));
        if (source.held) send_file_while_drawing(bytes, sent, source.file->handle(), slow);
        else send_while_drawing(bytes, slow);
        sent = end;
    };
    const std::uint64_t to = piece_at + piece.size();
    for (; next < answers.size() && (last || answers[next].at <= to); ++next) {
        send_to(std::min(answers[next].at, to));
        if (answers[next].text.empty()) continue;
        if (source.held) send_answer(answers[next].text, slow);
        else port_send_text(answers[next].text);
    }
    send_to(to);
}

// The stream of send_and_draw for a file whose drawing waits (see local_screen.h): the bytes go
// out first, each position query answered by following the bytes kept up to it. A held file is
// read a whole read block at a time (the bytes pass through memory only to be scanned), and its
// runs between answers go to the caller from the file itself, until the hold breaks.
void stream_then_draw(Source source, const std::string& path) {
    // The runs of one block follow those of the last as one series, however the display ends.
    struct FileRunsEnd {
        ~FileRunsEnd() { port_end_file_runs(); }
    } runs_end;
    static std::vector<Answer> answers;
    static std::vector<std::uint64_t> queries;  // the file offset after each query's last byte
    answers.clear();
    std::size_t next = 0;
    AnsiParse parse = ansi_lag_file(source.held ? &held_spool : nullptr);
    std::uint64_t offset = 0, sent = 0;
    bool slow = false;
    for (;;) {
        // The file read on once the hold is gone is read as without one: a piece at a time.
        if (source.held && !ansi_lag_held()) source.held = false;
        const std::span<char> room = ansi_lag_room(source.held ? held_read : deferred_read);
        const Read read = source.read(path, offset, room);
        const std::size_t shown = read.shown;
        const std::string_view piece(room.data(), shown);
        queries.clear();
        for (std::size_t at = 0;;) {
            const std::size_t query = at + ansi_next_query(parse, piece.substr(at));
            if (query == shown) break;
            queries.push_back(offset + query + 1);
            at = query + 1;
        }
        ansi_lag_extend(shown, parse);
        for (const std::uint64_t drawn : queries) {
            const std::uint64_t block_start = (drawn - 1) - (drawn - 1) % read_block;
            answers.push_back({block_start + answer_place(drawn - block_start, read_block), ansi_lag_answer(drawn)});
        }
        const bool last = read.ctrl_z || read.got < room.size();
        send_upto(source, piece, offset, sent, last, answers, next, slow);
        answers.erase(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(next));
        next = 0;
        if (last) {
            ansi_lag_read_all();
            return;
        }
        offset += read.got;
        door_check_break();
        // As send_and_draw, a hang-up is looked at after each whole block; what the local screen
        // has not drawn by then is dropped.
        if (offset % read_block == 0 && !port_carrier()) {
            ansi_drop_waiting();
            return;
        }
    }
}

// A held file's display (stream_then_draw). Once it is read, the file is let go as soon as nothing
// of it waits to be drawn: at the latest at the next key wait, which draws all that waits first.
// What the door sends before that (a prompt) fits the link's buffer, so the door does not wait in
// the driver with the file held.
void stream_held(HeldFile& file, const std::string& path) {
    stream_then_draw(Source{nullptr, &file, true}, path);
    held_spool.finish();
}

// The display file held for a remote session whose link takes runs of it; none: it is read as
// it goes.
std::unique_ptr<HeldFile> hold(const std::string& path) {
    if (session.local_mode || !door_platform.hold_file || path.empty() || !port_takes_file_runs()) return nullptr;
    ansi_settle();  // what the last file left to draw may wait in it
    return door_platform.hold_file(path);
}

// Streams the file up to its end or first Ctrl-Z. A file that is not a regular one (a pipe, a
// device) may keep a read waiting for its writer: it is drawn as it goes, so the sysop's screen
// never waits behind it.
void stream(OpenFile& file, const std::string& path) {
    if (!session.local_mode && door_file_kind(path) == FileKind::regular) {
        stream_then_draw(Source{&file}, path);
        return;
    }
    static char buffer[read_block];
    for (;;) {
        const Read read = read_piece(file, path, buffer, read_block);
        send_and_draw(std::string_view(buffer, read.shown));
        if (read.ctrl_z || read.got < read_block) return;
        door_check_break();
        // A caller who hung up gets nothing more: the rest of a long file would only hold off
        // the hang-up that the next key wait reports.
        if (!session.local_mode && !port_carrier()) return;
    }
}

}  // namespace

void show_file(const Text& name) {
    const bool saved_ansi = session.ansi_enabled;
    session.ansi_enabled = true;
    const std::uint8_t saved_fore = session.fore_color;
    const std::uint8_t saved_back = session.back_color;

    const std::string path = dos_path(door_file(name.view()));
    std::unique_ptr<HeldFile> held = hold(path);
    OpenFile file{held ? nullptr : open_display_file(path)};
    if (held) {
        HeldFile& f = *held;
        held_spool.take(std::move(held), door_platform.spool ? door_platform.spool->bound() : ansi_lag_kept_max);
        stream_held(f, path);
    } else if (!file.f) {
        door_log_missing(name);
        writeln_pipe(Text("|12File: |11") + name + " |12Missing! Please tell the SysOp.");
    } else {
        stream(file, path);
        std::FILE* f = file.f;
        file.f = nullptr;
        if (std::fclose(f) != 0) io_error_stop(path, "close", errno);
    }

    set_colors(saved_fore, saved_back);
    session.ansi_enabled = saved_ansi;
}
