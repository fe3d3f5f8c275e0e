// SPDX-License-Identifier: MIT
#include "door/local_screen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/console.h"
#include "door/console_put.h"
#include "door/fossil.h"
#include "door/session.h"
#include "door/spool.h"

ConsoleModel console_detail::local_model;
std::size_t console_put::unpainted = 0;

namespace {

ConsoleModel& model = console_detail::local_model;

struct Queued {
    LocalOutput what;
    std::uint8_t value;
    Text text;
};

// A prompt in rainbow colours is two entries a character; more than this draws what waits first.
constexpr std::size_t queue_max = 64;

// The file's bytes that wait to be drawn, in a ring: offset o of the file is kept_bytes[o % size].
// Its pages are touched only as far as files fill it. With the platform's spool they wait there
// instead, and the ring holds only the piece being read and sent.
constexpr std::size_t kept_size = ansi_lag_kept_max;
char kept_bytes[kept_size];
// Spooled bytes come back through this, a piece at a time.
constexpr std::size_t spool_piece = 16 * 1024;
char spool_bytes[spool_piece];

struct LocalScreen {
    bool file = false;               // a file's bytes are kept (from ansi_lag_file to a drop)
    bool read_all = false;           // it is read to its end: with a spool, the ring is free
    // Once it is read, the file's bytes from `cached_from` to `cached_to` are in the ring, from
    // its start: read back from the spool a ring's worth at a time, drawn in steps.
    std::uint64_t cached_from = 0, cached_to = 0;
    std::uint64_t from = 0, to = 0;  // the file's bytes kept, not drawn yet
    ByteSpool* spool = nullptr;      // where they wait; none: the ring
    std::uint64_t spool_base = 0;    // the file offset of the spool's offset 0
    HeldBytes* held = nullptr;       // the spool is the held file itself
    Queued queue[queue_max];         // the door's output behind them
    std::size_t queued = 0;
    AnsiParse parse = AnsiParse::text;  // the emulator's parse state once all that waits is drawn
    // Follows the kept bytes ahead of the local screen, far enough to answer each position query.
    AnsiCursor follower;
    std::uint64_t followed = 0;  // the file offset it stands at
    // After a jump (door/ansi_jump.cpp) the follower's saved position may be unknown: `known` is
    // where it last stood with all of it known.
    bool saved_known = true;
    AnsiCursor known;
    std::uint64_t known_at = 0;
    bool moved = false;          // something else drew since: the follower starts again from the screen
    bool waiting = false;        // anything above not drawn yet
    bool drawing = false;        // a drawing is under way (a halt while drawing must not start another)
    std::uint64_t trailing = 0;  // while set, a read of the screen draws at most this much of what waits
} screen;

// What the jumps need of the bytes kept that they cannot read back: where the ring holds them, the
// parse state at the start of each piece read, and the sequences that may set the window.
struct JumpNotes {
    std::uint64_t ring_from = 0;  // the ring holds the file's bytes from here to `to`
    struct Mark {
        std::uint64_t at;
        AnsiParse parse;
    };
    static constexpr int marks_max = 8;
    Mark marks[marks_max] = {};
    int marks_next = 0, marks_count = 0;
    // The barriers past the follower, in order: where each starts (0: not known) and ends; a
    // follower before `overflow` may have barriers ahead that are not listed.
    struct Barrier {
        std::uint64_t start, end;
    };
    static constexpr int barriers_max = 64;
    Barrier barriers[barriers_max] = {};
    int barrier_count = 0;
    std::uint64_t overflow = 0;
    AnsiParse scan_parse = AnsiParse::text;  // the state at `to`, as the barrier scan reads it
} notes;

// A follower this near its goal walks; and a jump lands at least this far past it.
constexpr std::uint64_t jump_least = 4 * 1024;

void notes_reset(AnsiParse parse) {
    notes = JumpNotes{};
    notes.scan_parse = parse;
}

// Notes the bytes just kept, at file offset `at`, the parse state before them `parse`.
void notes_add(std::string_view bytes, std::uint64_t at, AnsiParse parse) {
    notes.marks[notes.marks_next] = {at, parse};
    notes.marks_next = (notes.marks_next + 1) % JumpNotes::marks_max;
    notes.marks_count = std::min(notes.marks_count + 1, JumpNotes::marks_max);
    AnsiParse known = parse;  // the state at `from`
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = ansi_jump_barrier(notes.scan_parse, bytes.substr(i));
        if (n == 0) break;
        i += n;
        // Where it starts: at the last ESC "[" before its final entered from outside a sequence
        // (those after it lie among its parameters). A start found too late only costs the jump
        // over it: a jump never reads back past a sequence it cannot see whole.
        std::uint64_t start = 0;
        std::size_t before = i - 1;
        for (int looked = 0; looked < 64; ++looked) {
            const char* c = ansi_last_csi(bytes.substr(from, before - from));
            if (!c) break;
            const auto esc_at = static_cast<std::size_t>(c - 2 - bytes.data());
            if (ansi_parse_after(known, bytes.substr(from, esc_at - from)) != AnsiParse::control) {
                start = at + esc_at;
                break;
            }
            before = esc_at;
        }
        known = notes.scan_parse;
        from = i;
        if (notes.barrier_count == JumpNotes::barriers_max) notes.overflow = at + i;
        else notes.barriers[notes.barrier_count++] = {start, at + i};
    }
}

void update_waiting() { screen.waiting = screen.from < screen.to || screen.queued > 0; }

using Draw = void (*)(const Text& text, std::uint8_t value);
constexpr std::array<Draw, static_cast<std::size_t>(LocalOutput::kinds)> draws = {
    [](const Text& t, std::uint8_t) { ansi_write(ansi, t.view()); },
    [](const Text& t, std::uint8_t) { console_write(model, t.view()); },
    [](const Text&, std::uint8_t) { console_line_end(model); },
    [](const Text&, std::uint8_t v) { console_text_color(model, v); },
    [](const Text&, std::uint8_t v) { console_text_background(model, v); },
    [](const Text&, std::uint8_t) { console_clear_window(model); },
};
static_assert(std::none_of(draws.begin(), draws.end(), [](Draw d) { return d == nullptr; }),
              "every kind of local output has its drawing");

void draw_now(LocalOutput what, const Text& text, std::uint8_t value) {
    screen.moved = true;
    draws[static_cast<std::size_t>(what)](text, value);
}

struct Drawing {
    Drawing() { screen.drawing = true; }
    ~Drawing() { screen.drawing = false; }
};

// The kept bytes from file offset `at` to `end`, in runs: each lies whole in the ring, or was
// read back from the spool. False when the spool could not give them all.
template <class Run>
bool kept_runs(std::uint64_t at, std::uint64_t end, Run run) {
    while (at < end) {
        const char* bytes = nullptr;
        std::size_t n = 0;
        if (screen.spool && screen.read_all) {
            // Once the file is read, the ring takes a bigger piece (fewer reads, no more memory).
            if (at < screen.cached_from || at >= screen.cached_to) {
                const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(screen.to - at, kept_size));
                const std::size_t got = screen.spool->read(at - screen.spool_base, {kept_bytes, most});
                if (got == 0) return false;
                screen.cached_from = at;
                screen.cached_to = at + got;
            }
            bytes = kept_bytes + (at - screen.cached_from);
            n = static_cast<std::size_t>(std::min(end, screen.cached_to) - at);
        } else if (screen.spool) {
            n = screen.spool->read(at - screen.spool_base, {spool_bytes, static_cast<std::size_t>(std::min<std::uint64_t>(end - at, spool_piece))});
            if (n == 0) return false;
            bytes = spool_bytes;
        } else {
            const auto i = static_cast<std::size_t>(at % kept_size);
            n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kept_size - i));
            bytes = kept_bytes + i;
        }
        run(std::string_view(bytes, n));
        at += n;
    }
    return true;
}

// The rest of the file waits in the ring. Nothing may wait in the spool by then: the ring holds
// only the piece after them.
void leave_spool() {
    screen.spool->reset();
    screen.spool = nullptr;
    screen.held = nullptr;
}

// The spool could not give back what it kept (a read error): the local screen cannot draw it.
void spool_lost() {
    screen.from = screen.to;
    update_waiting();
    leave_spool();
}

bool draw_kept(std::uint64_t most);

// The held file is about to change: someone waits to write it, and waits until the door lets go.
// What waits of it is copied into the platform's spool first, or drawn where that cannot keep it.
void unhold() {
    HeldBytes* held = std::exchange(screen.held, nullptr);
    ByteSpool* memory = door_platform.spool;
    bool copied = memory != nullptr;
    if (memory) {
        memory->reset();
        copied = kept_runs(screen.from, screen.to,
                           [&](std::string_view run) { copied = copied && memory->append(run); }) &&
                 copied;
    }
    if (copied) {
        screen.spool = memory;
        screen.spool_base = screen.from;
    } else {
        if (memory) memory->reset();
        draw_kept(screen.to - screen.from);
        screen.spool = nullptr;
    }
    held->reset();
}

void look_at_hold() {
    if (screen.held && !screen.held->intact()) unhold();
}

// Draws up to `most` of the file's bytes that wait, oldest first; false when none were waiting.
// They are drawn without answering: every query among them was answered when it was sent.
bool draw_kept(std::uint64_t most) {
    look_at_hold();
    const std::uint64_t at = screen.from;
    const std::uint64_t end = at + std::min(most, screen.to - at);
    if (end == at) return false;
    // Taken before they are drawn: a halt while drawing must not draw them twice.
    screen.from = end;
    update_waiting();
    struct Quiet {
        AnsiAnswerSink* saved = ansi.answer;
        Quiet() { ansi.answer = nullptr; }
        ~Quiet() { ansi.answer = saved; }
    } quiet;
    const bool read = kept_runs(at, end, [](std::string_view run) { ansi_write(ansi, run); });
    if (screen.spool) {
        if (read) screen.spool->forget(end - screen.spool_base);
        else spool_lost();
    }
    return true;
}

// Drawing what waits goes in steps of this much (about 0.3 ms of drawing); between them, what the
// link holds for the caller goes out, so that a long drawing never holds the caller's bytes back.
constexpr std::uint64_t settle_step = 64 * 1024;

void settle() {
    if (screen.drawing) return;
    const Drawing drawing;
    do port_push();
    while (draw_kept(settle_step));
    // Taken off before they are drawn, as the file's bytes are.
    const std::size_t n = screen.queued;
    screen.queued = 0;
    update_waiting();
    for (std::size_t i = 0; i < n; ++i) draw_now(screen.queue[i].what, screen.queue[i].text, screen.queue[i].value);
}

// Every use of the local screen comes through here.
inline void settled() {
    if (screen.waiting) settle();
}

AnsiState& emulator() {
    settled();
    screen.moved = true;
    return ansi;
}

ConsoleDevice* device() { return door_platform.console; }

}  // namespace

// --- The local screen for reading and drawing -------------------------------------------------

ConsoleModel& console_local() {
    settled();
    screen.moved = true;
    return model;
}

const ConsoleModel& console_screen() {
    if (screen.trailing > 0 && screen.waiting && !screen.drawing) {
        const Drawing drawing;
        draw_kept(screen.trailing);
        return model;
    }
    settled();
    return model;
}

AnsiTrailingReads::AnsiTrailingReads(std::size_t most) : saved_(screen.trailing) { screen.trailing = most; }
AnsiTrailingReads::~AnsiTrailingReads() { screen.trailing = saved_; }

void console_reset() {
    ansi_lag_drop();
    console_reset(model);
}

void ansi_write(std::string_view bytes) { ansi_write(emulator(), bytes); }
void ansi_write(const Text& s) { ansi_write(s.view()); }
void ansi_put_char(std::uint8_t b) { ansi_put_char(emulator(), b); }
void ansi_csi(std::uint8_t final_byte) { ansi_csi(emulator(), final_byte); }

std::size_t ansi_write_upto_answer(std::string_view bytes, Text& answer) {
    return ansi_write_upto_answer(emulator(), bytes, answer);
}

// --- The device behind it ---------------------------------------------------------------------

void console_put::progress_paint(ConsoleModel& m) {
    unpainted = 0;
    if (device()) device()->refresh(m, false);
}

void console_cursor_shape(int start, int end) {
    ConsoleModel& m = console_local();
    m.cursor_start = static_cast<std::uint8_t>(start);
    m.cursor_end = static_cast<std::uint8_t>(end);
    ++m.changes;
    if (device()) device()->cursor_shape(start, end);
}

// Without a device (tools) there is no keyboard: nothing is ever waiting, and a read that would
// wait for ever gives Enter instead, so line input ends at once.
bool console_has_keyboard() { return device() && device()->has_keyboard(); }

bool console_key_waiting() {
    console_put::check_break(console_local());
    return device() && device()->key_waiting();
}

std::uint8_t console_read_key() {
    console_put::check_break(console_local());
    if (!device()) return 13;
    device()->refresh(model, true);
    const std::uint8_t key = device()->read_key();
    console_put::check_break(model);
    return key;
}

void console_read_line(Text& line) {
    constexpr std::size_t line_max = 126;
    line.clear();
    for (;;) {
        const std::uint8_t key = console_read_key();
        if (key == 0) {
            console_read_key();  // the scan code of an extended key: not part of a line
        } else if (key == 13) {
            console_line_end();
            return;
        } else if (key == 8) {
            if (!line.empty()) {
                line.pop_back();
                console_write("\b \b");
            }
        } else if (key >= 32 && line.size() < line_max) {
            line += static_cast<char>(key);
            console_write_byte(key);
        }
    }
}

// What the speaker and a delay accompany is on the screen first.
void console_tone(unsigned hz) {
    settled();
    if (device()) device()->tone(hz);
}

void console_no_tone() {
    settled();
    if (device()) device()->no_tone();
}

void console_delay(unsigned ms) {
    settled();
    if (!device()) return;
    device()->refresh(model, true);
    device()->delay(ms);
}

void console_refresh() {
    settled();
    console_put::unpainted = 0;
    if (device()) device()->refresh(model, true);
}

// --- What waits to be drawn -------------------------------------------------------------------

void ansi_settle() { settled(); }

bool ansi_lagging() { return screen.waiting; }

void ansi_local_output(LocalOutput what, const Text& text, std::uint8_t value) {
    if (screen.waiting && !screen.drawing) {
        AnsiParse after = screen.parse;
        const bool may_answer = what == LocalOutput::ansi_text && ansi_next_query(after, text.view()) < text.size();
        if (!may_answer && screen.queued < queue_max) {
            screen.queue[screen.queued++] = Queued{what, value, text};
            screen.parse = after;
            return;
        }
        settle();
    }
    draw_now(what, text, value);
}

AnsiParse ansi_lag_file(HeldBytes* held) {
    settled();
    screen.file = true;
    screen.read_all = false;
    screen.from = screen.to = screen.followed = 0;
    screen.spool_base = 0;
    screen.held = held;
    screen.spool = held ? held : door_platform.spool;
    if (screen.spool && !held) screen.spool->reset();
    screen.parse = ansi_parse_state(ansi);
    screen.follower = ansi_cursor_of(ansi);
    screen.saved_known = true;
    screen.moved = false;
    notes_reset(screen.parse);
    update_waiting();
    return screen.parse;
}

std::span<char> ansi_lag_room(std::size_t most) {
    const auto at = static_cast<std::size_t>(screen.to % kept_size);
    const std::size_t n = std::clamp<std::size_t>(most, 1, kept_size - at);
    // What the room overwrites is no longer in the ring.
    if (screen.to + n > kept_size) notes.ring_from = std::max(notes.ring_from, screen.to + n - kept_size);
    // Past the bound the oldest bytes are drawn now, as they would have been as they went.
    const std::uint64_t bound = screen.spool ? screen.spool->bound() : kept_size;
    if (screen.to + n - screen.from > bound && !screen.drawing) {
        const Drawing drawing;
        draw_kept(screen.to + n - screen.from - bound);
    }
    return {kept_bytes + at, n};
}

void ansi_lag_extend(std::size_t n, AnsiParse parse) {
    if (!screen.file) return;
    // Output queued behind the kept bytes went to the caller before these: it is drawn first.
    if (screen.queued > 0) settle();
    if (screen.spool && n > 0 && !screen.spool->append({kept_bytes + screen.to % kept_size, n})) {
        // No room left there: what waits is drawn now, in order, and the rest of the file is kept
        // in the ring as if there were no spool.
        const Drawing drawing;
        draw_kept(screen.to - screen.from);
        if (screen.spool) leave_spool();
    }
    const std::string_view kept(kept_bytes + screen.to % kept_size, n);
    if (ansi.answer && ansi.answer->takes()) notes_add(kept, screen.to, screen.parse);
    else notes.overflow = screen.to + n;  // not looked through: no jump passes them
    screen.to += n;
    screen.parse = parse;
    update_waiting();
}

void ansi_lag_read_all() {
    if (!screen.file) return;
    screen.read_all = true;
    screen.cached_from = screen.cached_to = 0;
    notes.ring_from = screen.to;  // what the ring held is no longer there
}

bool ansi_lag_held() {
    look_at_hold();
    return screen.held != nullptr;
}

namespace {

// Walks the follower over the kept bytes up to `end`, adding what it answers to `answer`; false
// when the spool could not give them back. With `blocked` and the saved position not known, each
// run is looked through first: once one would read that position before setting it, the walk
// stops there (`blocked` set) and walks nothing more.
bool follow_to(std::uint64_t end, Text& answer, bool* blocked = nullptr) {
    if (end <= screen.followed) return true;
    const auto walk = [&answer, blocked](std::string_view run) {
        if (blocked && *blocked) return;
        if (blocked && !screen.saved_known) {
            const AnsiSavedFirst f = ansi_first_saved_use(ansi_cursor_parse(screen.follower), run);
            if (f.use == AnsiSavedUse::restore) {
                *blocked = true;
                return;
            }
            if (f.use == AnsiSavedUse::save) screen.saved_known = true;
        }
        while (!run.empty()) {
            Text got;
            run.remove_prefix(ansi_cursor_upto_answer(screen.follower, run, got));
            answer += got;
        }
    };
    bool read = true;
    // What the ring no longer holds comes back from the spool; the rest is read in the ring.
    if (screen.followed < notes.ring_from) {
        const std::uint64_t upto = std::min(end, notes.ring_from);
        read = kept_runs(screen.followed, upto, walk);
        screen.followed = upto;
    }
    while (screen.followed < end) {
        const auto i = static_cast<std::size_t>(screen.followed % kept_size);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - screen.followed, kept_size - i));
        walk({kept_bytes + i, n});
        screen.followed += n;
    }
    return read;
}

// The kept bytes that lie whole in the ring up to `end`, from the start of a piece read (whose parse
// state is known); false when there are none.
bool ring_view(std::uint64_t end, AnsiJumpView& view) {
    const std::uint64_t in_ring = (end - 1) % kept_size + 1;  // the bytes before `end` in one run
    const std::uint64_t first = std::max(notes.ring_from, end - in_ring);
    const JumpNotes::Mark* best = nullptr;
    for (int i = 0; i < notes.marks_count; ++i) {
        const JumpNotes::Mark& m = notes.marks[i];
        if (m.at >= first && m.at < end && (!best || m.at < best->at)) best = &m;
    }
    if (!best) return false;
    view.at = best->at;
    view.parse = best->parse;
    view.bytes = {kept_bytes + best->at % kept_size, static_cast<std::size_t>(end - best->at)};
    return true;
}

// Where the ring holds too little before a goal, the bytes before it are read back (from the spool
// into its piece, or looked at in the ring), a piece's worth with a little before, where the parse
// state at their start is found (from an ESC "[" there).
constexpr std::size_t back_lead = 256;

bool back_view_of(std::uint64_t end, AnsiJumpView& view) {
    const std::uint64_t at = std::max(screen.followed, end - std::min<std::uint64_t>(end, spool_piece - back_lead));
    const std::uint64_t lead_at = at == screen.followed ? at : std::max(screen.from, at - std::min<std::uint64_t>(at, back_lead));
    if (lead_at < screen.from || end - lead_at > spool_piece) return false;
    const auto n = static_cast<std::size_t>(end - lead_at);
    const char* bytes = nullptr;
    if (screen.spool) {
        if (screen.spool->read(lead_at - screen.spool_base, {spool_bytes, n}) != n) return false;
        bytes = spool_bytes;
    } else {
        const auto i = static_cast<std::size_t>(lead_at % kept_size);
        if (lead_at < notes.ring_from || i + n > kept_size) return false;
        bytes = kept_bytes + i;
    }
    const std::string_view lead(bytes, static_cast<std::size_t>(at - lead_at));
    if (at == screen.followed) {
        view.parse = screen.follower.parse;
    } else {
        if (!ansi_last_csi(lead)) return false;
        view.parse = ansi_parse_after(AnsiParse::text, lead);
    }
    view.at = at;
    view.bytes = {bytes + lead.size(), static_cast<std::size_t>(end - at)};
    return true;
}

// The follower walked over `view`'s bytes up to `to`, adding what it answers.
void walk_view(const AnsiJumpView& view, std::uint64_t to, Text& answer) {
    std::string_view run = view.bytes.substr(static_cast<std::size_t>(screen.followed - view.at),
                                             static_cast<std::size_t>(to - screen.followed));
    while (!run.empty()) {
        Text got;
        run.remove_prefix(ansi_cursor_upto_answer(screen.follower, run, got));
        answer += got;
    }
    screen.followed = to;
}

// The follower brought to `goal` through a view reaching `view_end`: a jump to the last point
// before the goal, then a walk. False when no jump was found or it would read a saved position not
// known; the follower is then where it was.
bool leap(std::uint64_t goal, std::uint64_t view_end, Text& answer) {
    // The ring first; where it holds too little, what was read before it is read back.
    AnsiJumpView view;
    AnsiJump jump;
    const auto found = [&] {
        return ansi_cursor_jump(screen.follower, screen.followed, view, goal, jump_least, jump) &&
               jump.first != AnsiSavedUse::restore;
    };
    const bool in_ring = view_end > notes.ring_from && ring_view(view_end, view) && view.at < goal;
    if (!(in_ring && found()) && !(view.at > screen.followed && back_view_of(view_end, view) && found()))
        return false;
    if (screen.saved_known) {
        screen.known = screen.follower;
        screen.known_at = screen.followed;
    }
    screen.follower = jump.cursor;
    screen.followed = jump.at;
    screen.saved_known = jump.first == AnsiSavedUse::save;  // known again once the save is walked
    walk_view(view, goal, answer);
    // The bytes on to the view's end (a barrier's) are walked too.
    if (view_end > goal) {
        const AnsiSavedFirst f = ansi_first_saved_use(ansi_cursor_parse(screen.follower),
                                                      view.bytes.substr(static_cast<std::size_t>(goal - view.at)));
        if (f.use == AnsiSavedUse::save) screen.saved_known = true;
        if (f.use == AnsiSavedUse::restore && !screen.saved_known) return false;
        walk_view(view, view_end, answer);
    }
    return true;
}

// Brings the follower towards `end` without walking what lies far before it, where it can: over each
// barrier on the way (a leap to where it starts and a walk over it, or else a walk to its end), then
// by a leap to `end`. Whatever it leaves undone is walked by the caller.
void jump_towards(std::uint64_t end, Text& answer, bool& read) {
    if (screen.followed < notes.overflow || end <= notes.overflow) return;
    int passed = 0;
    bool stuck = false;
    for (; passed < notes.barrier_count && notes.barriers[passed].end <= end; ++passed) {
        const JumpNotes::Barrier b = notes.barriers[passed];
        if (stuck || b.end <= screen.followed) continue;
        if (b.start >= screen.followed + jump_least && leap(b.start, b.end, answer)) continue;
        const AnsiCursor was = screen.follower;
        const std::uint64_t was_at = screen.followed;
        bool blocked = false;
        read = follow_to(b.end, answer, &blocked) && read;
        if (blocked) {
            screen.follower = was;
            screen.followed = was_at;
            stuck = true;  // the caller walks on from the last state known
        }
    }
    std::copy(notes.barriers + passed, notes.barriers + notes.barrier_count, notes.barriers);
    notes.barrier_count -= passed;
    if (!stuck && end - screen.followed >= jump_least) leap(end, end, answer);
}

}  // namespace

Text ansi_lag_answer(std::uint64_t end) {
    Text answer;
    if (!screen.file) return answer;
    look_at_hold();
    // A caller whose terminal never sees the queries is given no answers: none is worked out.
    if (!ansi.answer || !ansi.answer->takes()) return answer;
    // The answers of the bytes before this went out with them: a follower that starts again
    // before it walks up to it without answering.
    const std::uint64_t answered = screen.followed;
    Text again;
    // The emulator has drawn the file's bytes up to `from` and nothing of it after: when it drew
    // further than the follower went, or drew anything else since, the follower starts from it.
    if (screen.followed < screen.from || screen.moved) {
        screen.follower = ansi_cursor_of(ansi);
        screen.followed = screen.from;
        screen.saved_known = true;
        screen.moved = false;
    }
    end = std::min(end, screen.to);
    bool read = true;
    if (screen.followed < answered) read = follow_to(std::min(answered, end), again);
    if (end > screen.followed) jump_towards(end, answer, read);
    if (!screen.saved_known && end > screen.followed) {
        // No jump, and the saved position is not known: the walk goes on from the follower unless
        // it would read that position; then it goes from where the follower last knew it (or from
        // the local screen if that drew past it).
        Text got;
        bool blocked = false;
        const AnsiCursor was = screen.follower;
        const std::uint64_t was_at = screen.followed;
        read = follow_to(end, got, &blocked) && read;
        if (!blocked) {
            answer += got;
            if (!read) spool_lost();
            return answer;
        }
        screen.follower = was;
        screen.followed = was_at;
        screen.saved_known = false;
        if (screen.known_at < screen.from) {
            screen.follower = ansi_cursor_of(ansi);
            screen.followed = screen.from;
        } else {
            screen.follower = screen.known;
            screen.followed = screen.known_at;
        }
        screen.saved_known = true;
        read = follow_to(std::max(screen.followed, was_at), again) && read;
    }
    read = follow_to(end, answer) && read;
    if (!read) spool_lost();
    return answer;
}

bool ansi_catch_up_some(std::size_t most) {
    if (screen.drawing) return false;
    const Drawing drawing;
    return draw_kept(most);
}

void ansi_lag_drop() {
    screen.file = false;
    screen.read_all = false;
    screen.from = screen.to = 0;
    screen.queued = 0;
    if (screen.spool) leave_spool();
    update_waiting();
}

void ansi_drop_waiting() { ansi_lag_drop(); }
