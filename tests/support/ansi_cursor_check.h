// SPDX-License-Identifier: MIT
// The cursor tracker against the emulator itself, for the unit tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi.h"
#include "door/ansi_cursor.h"
#include "door/ansi_machine.h"
#include "door/text.h"
#include "support/ansi_scan_check.h"

// Everything the tracker follows, as one line, from the emulator and from a tracker.
inline std::string ansi_cursor_line(AnsiParse parse, int col, int row, int left, int top, int right, int bottom,
                                    int saved_col, int saved_row, std::string_view params) {
    return std::string("parse ") + ansi_parse_name(parse) + ", cursor " + std::to_string(col) + "," +
           std::to_string(row) + ", window " + std::to_string(left) + "," + std::to_string(top) + "-" +
           std::to_string(right) + "," + std::to_string(bottom) + ", saved " + std::to_string(saved_col) + "," +
           std::to_string(saved_row) + ", parameters " + std::to_string(params.size()) + " bytes '" +
           std::string(params.substr(0, 40)) + "'";
}

inline std::string ansi_cursor_line(const AnsiState& st) {
    const ConsoleModel& m = *st.screen;
    return ansi_cursor_line(ansi_parse_state(st), console_column(m), console_row(m), m.win_left, m.win_top,
                            m.win_right, m.win_bottom, st.saved_col, st.saved_row, st.param_text.view());
}

inline std::string ansi_cursor_line(const AnsiCursor& c) {
    return ansi_cursor_line(ansi_cursor_parse(c), ansi_cursor_column(c), ansi_cursor_row(c), c.win_left, c.win_top,
                            c.win_right, c.win_bottom, c.saved_col, c.saved_row, c.param_text.view());
}

// An answer for a message, its ESC spelled out.
inline std::string ansi_cursor_shown(const Text& t) {
    std::string s;
    for (char ch : t.view()) s += ch == '\x1b' ? std::string("ESC") : std::string(1, ch);
    return s;
}

// The length of piece `k` at `at` of `size` bytes cut in `pieces` (0 taken as 1; the rest in one
// piece when they run out).
inline std::size_t ansi_piece_length(const std::vector<std::size_t>& pieces, std::size_t k, std::size_t at,
                                     std::size_t size) {
    return k < pieces.size() ? std::min(std::max<std::size_t>(pieces[k], 1), size - at) : size - at;
}

// Feeds `bytes` in pieces of the sizes given (0 taken as 1; the rest in one piece when they run
// out) both to the local emulator `ansi` through ansi_write_upto_answer and to a tracker made
// from it at the start, each stopping at every answer. Empty when both take the same bytes, give
// the same answers, and stand in the same place after every answer and every piece; otherwise
// what differs first.
inline std::string ansi_cursor_mismatch(std::string_view bytes, const std::vector<std::size_t>& pieces) {
    AnsiCursor c = ansi_cursor_of(ansi);
    if (ansi_cursor_line(c) != ansi_cursor_line(ansi))
        return "at the start: emulator " + ansi_cursor_line(ansi) + "; tracker " + ansi_cursor_line(c);
    std::size_t at = 0;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
        const std::size_t len = ansi_piece_length(pieces, k, at, bytes.size());
        const std::string_view piece = bytes.substr(at, len);
        for (std::size_t done = 0;;) {
            Text drawn_answer, tracked_answer;
            const std::size_t drawn = ansi_write_upto_answer(ansi, piece.substr(done), drawn_answer);
            const std::size_t tracked = ansi_cursor_upto_answer(c, piece.substr(done), tracked_answer);
            const std::string where = "piece at " + std::to_string(at) + ", from byte " + std::to_string(at + done);
            if (drawn != tracked || drawn_answer != tracked_answer) {
                return where + ": emulator takes " + std::to_string(drawn) + " bytes answering '" +
                       ansi_cursor_shown(drawn_answer) + "', tracker " + std::to_string(tracked) + " answering '" +
                       ansi_cursor_shown(tracked_answer) + "'";
            }
            done += drawn;
            if (ansi_cursor_line(c) != ansi_cursor_line(ansi))
                return where + ", after byte " + std::to_string(at + done - 1) + ": emulator " +
                       ansi_cursor_line(ansi) + "; tracker " + ansi_cursor_line(c);
            if (drawn_answer.empty()) break;
        }
        at += len;
    }
    return {};
}

// The skipping follower against the full walk, both from tracker `start`, over `bytes` in pieces
// of the sizes given (as ansi_cursor_mismatch cuts them): the same bytes taken, the same answers and
// the same state after every answer and piece. Empty when so; otherwise what differs first. The
// skip's counts are added to `stats`.
inline std::string ansi_skip_mismatch(const AnsiCursor& start, std::string_view bytes,
                                      const std::vector<std::size_t>& pieces, AnsiSkip* stats = nullptr) {
    AnsiCursor walk = start, skip = start;
    std::size_t at = 0;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
        const std::size_t len = ansi_piece_length(pieces, k, at, bytes.size());
        const std::string_view piece = bytes.substr(at, len);
        for (std::size_t done = 0;;) {
            Text walked_answer, skipped_answer;
            const std::size_t walked = ansi_cursor_upto_answer(walk, piece.substr(done), walked_answer);
            const std::size_t skipped = ansi_cursor_skip_upto_answer(skip, piece.substr(done), skipped_answer, stats);
            const std::string where = "piece at " + std::to_string(at) + ", from byte " + std::to_string(at + done);
            if (walked != skipped || walked_answer != skipped_answer)
                return where + ": the walk takes " + std::to_string(walked) + " bytes answering '" +
                       ansi_cursor_shown(walked_answer) + "', the skip " + std::to_string(skipped) + " answering '" +
                       ansi_cursor_shown(skipped_answer) + "'";
            done += walked;
            if (ansi_cursor_line(walk) != ansi_cursor_line(skip))
                return where + ", after byte " + std::to_string(at + done - 1) + ": the walk " + ansi_cursor_line(walk) +
                       "; the skip " + ansi_cursor_line(skip);
            if (walked_answer.empty()) break;
        }
        at += len;
    }
    return {};
}

// The same with the scan carried from piece to piece, as the local screen runs it (walks reach
// back into earlier pieces): every answer of the stream, in order, and the state at its end.
inline std::string ansi_skip_runs_mismatch(const AnsiCursor& start, std::string_view bytes,
                                           const std::vector<std::size_t>& pieces, AnsiSkip* stats = nullptr) {
    AnsiCursor walk = start;
    std::string walked_answers;
    for (std::string_view rest = bytes; !rest.empty();) {
        Text got;
        rest.remove_prefix(ansi_cursor_upto_answer(walk, rest, got));
        walked_answers += std::string(got.view());
    }
    struct Follower final : AnsiSkipFollower {
        AnsiCursor c;
        std::string_view bytes;
        std::uint64_t pos = 0;
        std::string answers;
        const AnsiCursor& cursor() const override { return c; }
        std::uint64_t at() const override { return pos; }
        bool walk_to(std::uint64_t to) override {
            while (pos < to) {
                Text got;
                pos += ansi_cursor_upto_answer(c, bytes.substr(pos, to - pos), got);
                answers += std::string(got.view());
            }
            return true;
        }
        void jump(const AnsiCursor& n, std::uint64_t to) override {
            c = n;
            pos = to;
        }
    } f;
    f.c = start;
    f.bytes = bytes;
    AnsiSkip k = ansi_skip_of(start);
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t len = ansi_piece_length(pieces, i, at, bytes.size());
        ansi_skip_scan(k, bytes.substr(at, len), at, f);
        at += len;
    }
    if (k.parse != ansi_parse_after(start.parse, bytes)) return "the scan's parse state at the end is not the grammar's";
    ansi_skip_finish(k, f, bytes.size());
    if (stats) {
        stats->walked += k.walked;
        stats->jumped += k.jumped;
    }
    if (f.answers != walked_answers)
        return "answers: the walk '" + ansi_cursor_shown(Text(walked_answers.substr(0, 200))) + "', the skip '" +
               ansi_cursor_shown(Text(f.answers.substr(0, 200))) + "'";
    if (ansi_cursor_line(walk) != ansi_cursor_line(f.c))
        return "at the end: the walk " + ansi_cursor_line(walk) + "; the skip " + ansi_cursor_line(f.c);
    return {};
}

// The end of every barrier in `bytes` fed from state `s`, in order.
inline std::vector<std::size_t> ansi_jump_barrier_ends(AnsiParse s, std::string_view bytes) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = ansi_jump_barrier(s, bytes.substr(at));
        if (n == 0) break;
        at += n;
        ends.push_back(at);
    }
    return ends;
}

// The jumping follower against the full walk, both from tracker `start` over `bytes`, chained as
// the local screen chains them: at every answered query the follower (standing at the last query or
// barrier) jumps through a view of the bytes from `view_from` and walks on, and must give the walk's
// answer and state, its saved position only where the jump leaves it known. Where it cannot jump,
// or its walk would read an unknown saved position, it takes the walk's state. Empty when so;
// otherwise what differs first. The bytes passed over are added to `jumped`.
inline std::string ansi_jump_mismatch(const AnsiCursor& start, std::string_view bytes, std::size_t view_from = 0,
                                      std::uint64_t* jumped = nullptr) {
    const std::vector<std::size_t> barriers = ansi_jump_barrier_ends(start.parse, bytes);
    const AnsiParse view_parse = ansi_parse_after(start.parse, bytes.substr(0, view_from));
    AnsiCursor walk = start, from = start;
    std::size_t pos = 0, from_at = 0, next_barrier = 0;
    while (pos < bytes.size()) {
        const std::size_t limit = next_barrier < barriers.size() ? barriers[next_barrier] : bytes.size();
        Text answer;
        pos += ansi_cursor_upto_answer(walk, bytes.substr(pos, limit - pos), answer);
        if (answer.empty()) {
            if (pos == limit && next_barrier < barriers.size()) ++next_barrier;
            from = walk;
            from_at = pos;
            continue;
        }
        AnsiJump j;
        const AnsiJumpView view{bytes.substr(view_from, pos > view_from ? pos - view_from : 0), view_from, view_parse};
        const bool jumps = pos > view_from && ansi_cursor_jump(from, from_at, view, pos, 0, j) &&
                           (j.first != AnsiSavedUse::restore);
        if (jumps) {
            if (j.at < from_at || j.at > pos) return "a jump to " + std::to_string(j.at) + " outside its bytes";
            if (jumped) *jumped += j.at - from_at;
            AnsiCursor c = j.cursor;
            Text got;
            const std::size_t n = ansi_cursor_upto_answer(c, bytes.substr(j.at, pos - j.at), got);
            const bool known = j.first == AnsiSavedUse::save;
            if (!known) {
                c.saved_col = walk.saved_col;
                c.saved_row = walk.saved_row;
            }
            const std::string where = "query ending at " + std::to_string(pos) + ", jumped from " +
                                      std::to_string(from_at) + " to " + std::to_string(j.at);
            if (j.at + n != pos || got != answer)
                return where + ": the walk answers '" + ansi_cursor_shown(answer) + "', the jump '" +
                       ansi_cursor_shown(got) + "' after " + std::to_string(n) + " bytes";
            if (ansi_cursor_line(c) != ansi_cursor_line(walk))
                return where + ": the walk " + ansi_cursor_line(walk) + "; the jump " + ansi_cursor_line(c);
            from = c;
            if (!known) from.saved_col = from.saved_row = 0;  // what it holds is not known
        } else {
            from = walk;
        }
        from_at = pos;
    }
    return {};
}

// The first save or restore by the grammar, byte by byte, against the scan's: empty when they agree.
inline std::string ansi_saved_use_mismatch(AnsiParse start, std::string_view bytes) {
    namespace am = ansi_machine;
    AnsiSavedFirst want{AnsiSavedUse::none, bytes.size()};
    AnsiParse s = start;
    for (std::size_t i = 0; i < bytes.size() && want.use == AnsiSavedUse::none; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        const AnsiParse before = s;
        s = ansi_parse_step(s, b);
        if (s != AnsiParse::text) continue;
        const bool control = before == AnsiParse::control, escape = before == AnsiParse::escape;
        if ((control && am::csi_table[b] == am::Csi::save) || (escape && am::esc_table[b] == am::Esc::save))
            want = {AnsiSavedUse::save, i};
        if ((control && am::csi_table[b] == am::Csi::restore) || (escape && am::esc_table[b] == am::Esc::restore))
            want = {AnsiSavedUse::restore, i};
    }
    const AnsiSavedFirst got = ansi_first_saved_use(start, bytes);
    if (got.use == want.use && got.at == want.at) return {};
    const auto name = [](AnsiSavedUse u) { return u == AnsiSavedUse::save ? "save" : u == AnsiSavedUse::restore ? "restore" : "none"; };
    return std::string("from ") + ansi_parse_name(start) + ": the grammar finds " + name(want.use) + " at " +
           std::to_string(want.at) + ", the scan " + name(got.use) + " at " + std::to_string(got.at);
}
