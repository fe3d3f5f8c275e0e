// SPDX-License-Identifier: MIT
#include "platform/caller_screen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/cp437.h"
#include "door/log.h"
#include "door/session.h"
#include "platform/link.h"

namespace {

struct CharsetName {
    std::string_view name;
    CallerCharset charset;
};
constexpr CharsetName charset_names[] = {
    {"cp437", CallerCharset::cp437},
    {"utf8", CallerCharset::utf8},
    {"auto", CallerCharset::automatic},
};

// Terminal types that say the charset beyond doubt. Names such as xterm or ansi are used by
// terminals in either charset: the probe decides those.
constexpr CharsetName terminal_charsets[] = {
    {"syncterm", CallerCharset::cp437},
    {"ansi-bbs", CallerCharset::cp437},
    {"pcansi", CallerCharset::cp437},
};

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// What the probe writes between its two questions: one character, two bytes in UTF-8.
constexpr std::string_view probe_glyph = "\xC3\xA9";  // e acute
constexpr std::string_view position_query = "\x1b[6n";

// The caller's terminal: 16 colours by SGR 30-37/40-47, bright as bold (SGR 1), which every
// ANSI terminal has; blink as SGR 5. No cursor-style sequences.
constexpr TerminalTraits caller_traits{BrightStyle::bold, false};

CallerScreen* the_caller_screen = nullptr;

}  // namespace

namespace {

template <std::size_t N>
bool charset_lookup(const CharsetName (&table)[N], std::string_view name, CallerCharset& out) {
    for (const CharsetName& n : table) {
        if (same_letters(name, n.name)) {
            out = n.charset;
            return true;
        }
    }
    return false;
}

}  // namespace

bool caller_charset_of_terminal(std::string_view type, CallerCharset& out) {
    return charset_lookup(terminal_charsets, type, out);
}

bool caller_charset_parse(std::string_view value, CallerCharset& out) { return charset_lookup(charset_names, value, out); }

std::string_view caller_charset_name(CallerCharset c) {
    for (const CharsetName& n : charset_names)
        if (n.charset == c) return n.name;
    return "cp437";
}

// ---- keys -----------------------------------------------------------------------------------

int Utf8KeyDecoder::feed(std::uint8_t b) {
    if (need > 0) {
        if ((b & 0xC0) == 0x80) {
            cp = (cp << 6) | (b & 0x3F);
            if (--need > 0) return -1;
            // Overlong forms and surrogates are not characters; code page 437 has nothing past
            // U+FFFF, so 4-byte forms are dropped by the lookup.
            constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
            const int byte = cp437_from_unicode(cp);
            return byte >= 0x80 || (byte > 0 && byte < 0x20) ? byte : -1;
        }
        need = 0;  // broken off: this byte starts afresh
    }
    if (b < 0x80) return b;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
    } else {
        return -1;  // a continuation byte alone, C0, C1, F5-FF
    }
    need = static_cast<std::uint8_t>(len - 1);
    cp = b & (0x7F >> len);
    return -1;
}

bool PositionAnswerScanner::feed(std::uint8_t b, std::string& keys, int& row, int& col) {
    auto give_back = [&] {
        keys.append(reinterpret_cast<const char*>(held), held_len);
        held_len = 0;
    };
    if (held_len == 0) {
        if (b == 0x1B)
            held[held_len++] = b;
        else
            keys += static_cast<char>(b);
        return false;
    }
    if (held_len == 1) {
        if (b == '[') {
            held[held_len++] = b;
            return false;
        }
        give_back();  // ESC and something else: both keys (a second ESC starts over)
        return feed(b, keys, row, col);
    }
    if (b >= 0x30 && b <= 0x3F) {  // parameter bytes
        if (held_len == sizeof held) {
            held_len = 0;  // longer than any answer: not one, not a key either
            return false;
        }
        held[held_len++] = b;
        return false;
    }
    if (b == 'R') {
        // ESC [ digits ; digits R, or ESC [ ? digits ; digits [; digits] R; nothing else.
        std::string_view p(reinterpret_cast<const char*>(held) + 2, held_len - 2U);
        held_len = 0;
        const bool marked = !p.empty() && p[0] == '?';
        if (marked) p.remove_prefix(1);
        int fields[3] = {};
        std::size_t count = 0;
        for (std::size_t at = 0; at <= p.size(); ++count) {
            const std::size_t end = std::min(p.find(';', at), p.size());
            if (end == at || count == std::size(fields)) return false;
            for (std::size_t i = at; i < end; ++i) {
                if (p[i] < '0' || p[i] > '9') return false;
                fields[count] = std::min(fields[count] * 10 + (p[i] - '0'), 100000);
            }
            at = end + 1;
        }
        if (count != 2 && !(marked && count == 3)) return false;
        row = fields[0];
        col = fields[1];
        return true;
    }
    held[held_len < sizeof held ? held_len++ : held_len - 1] = b;
    give_back();  // another sequence (an arrow key) or a stray byte: the caller typed it
    return false;
}

void PositionAnswerScanner::flush(std::string& keys) {
    keys.append(reinterpret_cast<const char*>(held), held_len);
    held_len = 0;
}

namespace {

enum QueryClass : std::uint8_t { q_other, q_esc, q_open, q_digit, q_separator, q_question, q_marker,
                                 q_intermediate, q_n, q_final, q_cancel, q_c0, q_class_count };

constexpr std::array<QueryClass, 256> query_classes = [] {
    std::array<QueryClass, 256> c{};
    c.fill(q_other);  // printable text, DEL, and bytes from 80h (code page 437 glyphs)
    for (int b = 0x00; b < 0x20; ++b) c[b] = q_c0;
    for (int b = 0x20; b < 0x30; ++b) c[b] = q_intermediate;
    for (int b = '0'; b <= '9'; ++b) c[b] = q_digit;
    c[':'] = c[';'] = q_separator;
    c['<'] = c['='] = c['>'] = q_marker;
    c['?'] = q_question;
    for (int b = 0x40; b < 0x7F; ++b) c[b] = q_final;
    c['['] = q_open;
    c['n'] = q_n;
    c[0x1B] = q_esc;
    c[0x18] = c[0x1A] = q_cancel;
    return c;
}();

enum QueryAction : std::uint8_t { qa_none, qa_begin, qa_digit, qa_separator, qa_question, qa_spoil, qa_final };
struct QueryStep {
    QueryAction action;
    CallerQueryCounter::State next;
};
using QS = CallerQueryCounter::State;

// [state][class of the byte].
constexpr QueryStep query_table[QS::state_count][q_class_count] = {
    // other              ESC                    [                          digit                        ; :                              ?                              < = >                      20h-2Fh                    n                          other final                CAN SUB                 other C0
    {{qa_none, QS::text}, {qa_none, QS::escape}, {qa_none, QS::text},       {qa_none, QS::text},         {qa_none, QS::text},             {qa_none, QS::text},           {qa_none, QS::text},       {qa_none, QS::text},       {qa_none, QS::text},       {qa_none, QS::text},       {qa_none, QS::text},    {qa_none, QS::text}},     // text
    {{qa_none, QS::text}, {qa_none, QS::escape}, {qa_begin, QS::control},   {qa_none, QS::text},         {qa_none, QS::text},             {qa_none, QS::text},           {qa_none, QS::text},       {qa_none, QS::text},       {qa_none, QS::text},       {qa_none, QS::text},       {qa_none, QS::text},    {qa_none, QS::escape}},   // escape
    {{qa_none, QS::text}, {qa_none, QS::escape}, {qa_none, QS::text},       {qa_digit, QS::control},     {qa_separator, QS::control},     {qa_question, QS::control},    {qa_spoil, QS::control},   {qa_spoil, QS::control},   {qa_final, QS::text},      {qa_none, QS::text},       {qa_none, QS::text},    {qa_none, QS::control}},  // control
};

}  // namespace

bool CallerQueryCounter::step(std::uint8_t b) {
    const QueryStep next = query_table[state][query_classes[b]];
    bool query = false;
    switch (next.action) {
    case qa_none: break;
    case qa_begin:
        first = 0;
        past_first = params = not_a_query = false;
        break;
    case qa_digit:
        if (!past_first) first = static_cast<std::uint16_t>(std::min(first * 10 + (b - '0'), 999));
        params = true;
        break;
    case qa_separator:
        past_first = params = true;
        break;
    case qa_question:
        not_a_query = not_a_query || params;  // a marker leads, or it is none
        params = true;
        break;
    case qa_spoil: not_a_query = true; break;
    case qa_final: query = !not_a_query && first == 6; break;
    }
    state = next.next;
    return query;
}

// Only an 'n' can end a query, and ESC puts every state in Escape: so the bytes up to the next 'n'
// are stepped only from the last ESC before it (or, with none, only while a sequence is open).
std::size_t CallerQueryCounter::count(const std::uint8_t* p, std::size_t n) {
    std::size_t queries = 0;
    const std::uint8_t* const end = p + n;
    for (const std::uint8_t* known = p;;) {
        const auto* q = static_cast<const std::uint8_t*>(std::memchr(known, 'n', static_cast<std::size_t>(end - known)));
        const std::uint8_t* const to = q ? q : end;
        const void* e = to > known ? memrchr(known, 0x1B, static_cast<std::size_t>(to - known)) : nullptr;
        if (e)
            known = static_cast<const std::uint8_t*>(e);
        else if (state == text)
            known = to;
        // From here the bytes up to `to` hold no ESC but a first one: once in Text, the state stays.
        for (; known < to && !(state == text && *known != 0x1B); ++known) step(*known);
        if (!q) return queries;
        queries += step(*q);
        known = q + 1;
    }
}

// ---- the driver -----------------------------------------------------------------------------

std::uint64_t CallerWaiter::now_ms() { return monotonic_ms(); }
void CallerWaiter::wait(int ms) { idle_wait(ms); }

CallerScreen::CallerScreen(FossilDriver* inner, CallerCharset wanted, CallerWaiter* waiter)
    : inner_(inner), wanted_(wanted), waiter_(waiter ? waiter : &default_waiter_), view_(caller_traits) {
    // A fresh terminal: light grey on black, as the model starts.
    ansi_.ansi_fore = 7;
    ansi_.ansi_back = 0;
    ansi_.screen = &model_;
    ansi_.answer = nullptr;  // only the local emulator answers the caller
    if (const char* dump = std::getenv("ADSHOW_CALLER_SCREEN_DUMP")) dump_path_ = dump;
}

std::uint16_t CallerScreen::set_line(std::int16_t port, std::uint8_t line) { return inner_->set_line(port, line); }

std::uint16_t CallerScreen::initialise(std::int16_t port) {
    port_ = port;
    const std::uint16_t answer = inner_->initialise(port);
    // An ASCII session is never probed: its charset is known now, in time for the start line.
    if (answer == fossil_signature && session.graphics_mode < 3) decide(port);
    return answer;
}

Text CallerScreen::failure_reason() { return inner_->failure_reason(); }

bool CallerScreen::carrier(std::int16_t port) { return (inner_->status(port) & status_carrier) != 0; }

std::uint16_t CallerScreen::transmit(std::int16_t port, std::uint8_t ch) {
    transmit_run(port, &ch, 1);
    return inner_->status(port);
}

void CallerScreen::note_sent(const std::uint8_t* bytes, std::size_t n) {
    outstanding_ += queries_.count(bytes, n);
}

void CallerScreen::transmit_run(std::int16_t port, const std::uint8_t* bytes, std::size_t n) {
    decide(port);
    if (mode_ != CallerCharset::utf8) {
        note_sent(bytes, n);
        inner_->transmit_run(port, bytes, n);
        return;
    }
    if (!session.ansi_enabled) {
        // ESC and the rest of ASCII go as they are: the terminal sees the sequences as sent.
        note_sent(bytes, n);
        // A plain-text session has no screen to paint: the characters as UTF-8, in order.
        std::string run;
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] < 0x80)
                run += static_cast<char>(bytes[i]);
            else
                run += cp437_utf8(bytes[i]);
        }
        inner_->transmit_run(port, reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
        return;
    }
    // A UTF-8 caller's terminal never saw the query that answer is for (the art asked the door's
    // emulator), and the caller-side model must not take it as art.
    if (ansi_is_position_answer(std::string_view(reinterpret_cast<const char*>(bytes), n))) return;
    feed_model(bytes, n);
    paint(port, false);
}

std::size_t CallerScreen::transmit_some(std::int16_t port, const std::uint8_t* bytes, std::size_t n) {
    decide(port);
    if (decided_ && mode_ == CallerCharset::cp437) {
        const std::size_t taken = inner_->transmit_some(port, bytes, n);
        note_sent(bytes, taken);
        return taken;
    }
    return FossilDriver::transmit_some(port, bytes, n);
}

bool CallerScreen::takes_file_runs(std::int16_t port) {
    decide(port);
    return decided_ && mode_ == CallerCharset::cp437 && inner_->takes_file_runs(port);
}

FileSent CallerScreen::transmit_file_some(std::int16_t port, const FileRun& run) {
    decide(port);
    if (!decided_ || mode_ != CallerCharset::cp437 || !run.bytes) return FossilDriver::transmit_file_some(port, run);
    const FileSent r = inner_->transmit_file_some(port, run);
    note_sent(run.bytes, static_cast<std::size_t>(std::min(r.taken, run.size())));
    return r;
}

void CallerScreen::push(std::int16_t port) { inner_->push(port); }

bool CallerScreen::terminal_sees_queries(std::int16_t port) {
    return !(decided_ && painted()) && inner_->terminal_sees_queries(port);
}

std::uint16_t CallerScreen::status(std::int16_t port) {
    decide(port);
    pump(port);
    if (mode_ == CallerCharset::utf8) paint(port, false);
    const std::uint16_t st = inner_->status(port);
    if (keys_head_ < keys_.size()) return st | status_data_ready;
    // A cp437 caller's bytes are its keys; a UTF-8 caller's wait in the decoder until they make one.
    // Without carrier the link's own answer stands (it reports a byte to wake the door).
    if ((mode_ != CallerCharset::utf8 && outstanding_ == 0) || !(st & status_carrier)) return st;
    return static_cast<std::uint16_t>(st & ~status_data_ready);
}

std::uint8_t CallerScreen::receive(std::int16_t port) {
    decide(port);
    pump(port);
    if (keys_head_ < keys_.size()) {
        const auto k = static_cast<std::uint8_t>(keys_[keys_head_++]);
        if (keys_head_ == keys_.size()) {
            keys_.clear();
            keys_head_ = 0;
        }
        return k;
    }
    return inner_->receive(port);
}

void CallerScreen::deinitialise(std::int16_t port) {
    if (mode_ == CallerCharset::utf8) paint(port, true);
    inner_->deinitialise(port);
}

void CallerScreen::flush_output(std::int16_t port) {
    if (painted()) {
        paint(port, true);
        // The terminal as the door found it: colours reset, wrap back on.
        constexpr std::string_view leave = "\x1b[0m\x1b[?7h";
        inner_->transmit_run(port, reinterpret_cast<const std::uint8_t*>(leave.data()), leave.size());
    }
    inner_->flush_output(port);
}

void CallerScreen::before_wait() {
    if (!decided_ || mode_ != CallerCharset::utf8) return;
    paint(port_, true);
    if (!dump_path_.empty() && dumped_changes_ != model_.changes) {
        dumped_changes_ = model_.changes;
        dump_model();
    }
}

std::uint64_t CallerScreen::wake_at_ms() const {
    // Moments still to come only: one that has passed is dealt with at the door's next look at
    // the link, and must not keep a wait that does not look from blocking.
    const std::uint64_t now = waiter_->now_ms();
    const auto to_come = [now](std::uint64_t at) { return at > now ? at : idle_never; };
    std::uint64_t at = to_come(resting_until_ms_);
    if (outstanding_ > 0 && scanner_.held_len > 0) at = std::min(at, to_come(held_since_ms_ + key_escape_timeout_ms));
    return at;
}

// The caller-side screen as 25 lines of 80 cells (character and attribute, two hex digits each),
// then the cursor's column and row; replaced whole, so a reader never sees half of it.
void CallerScreen::dump_model() const {
    std::string text;
    text.reserve(screen_rows * (screen_cols * 5 + 1) + 16);
    constexpr char hex[] = "0123456789ABCDEF";
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_cols; ++x) {
            const Cell c = model_.cells[y][x];
            if (x) text += ' ';
            for (std::uint8_t b : {c.ch, c.attr}) {
                text += hex[b >> 4];
                text += hex[b & 15];
            }
        }
        text += '\n';
    }
    text += std::to_string(model_.cur_x) + ' ' + std::to_string(model_.cur_y) + '\n';
    const std::string tmp = dump_path_ + ".tmp";
    if (std::FILE* f = std::fopen(tmp.c_str(), "wb")) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) == 0 && ok) std::rename(tmp.c_str(), dump_path_.c_str());
    }
}

void CallerScreen::queue_key(std::uint8_t k) {
    // Bounded: a flood beyond it waits in the link (or is dropped with it), never grows here.
    if (keys_.size() - keys_head_ < 4096) keys_ += static_cast<char>(k);
}

void CallerScreen::take_key(std::uint8_t b) {
    if (mode_ != CallerCharset::utf8) {
        queue_key(b);
        return;
    }
    const int k = decoder_.feed(b);
    if (k >= 0) queue_key(static_cast<std::uint8_t>(k));
}

void CallerScreen::pump(std::int16_t port) {
    if (deciding_) return;
    std::string keys;
    if (mode_ != CallerCharset::utf8 && outstanding_ == 0) return;
    if (resting_until_ms_ != 0) {
        if (waiter_->now_ms() < resting_until_ms_) return;
        resting_until_ms_ = 0;
    }
    // Decode what the link has; stop at the first key so the queue stays short.
    constexpr int budget_bytes = 64;
    int budget = 0;
    bool answered = false;  // an answer the terminal owed: no flood, however many come
    for (; budget < budget_bytes && keys_head_ == keys_.size(); ++budget) {
        const std::uint16_t st = inner_->status(port);
        if (!(st & status_carrier) || !(st & status_data_ready)) break;
        const std::uint8_t b = inner_->receive(port);
        if (outstanding_ == 0) {
            take_key(b);
            continue;
        }
        int row = 0, col = 0;
        keys.clear();
        if (scanner_.feed(b, keys, row, col)) {
            --outstanding_;  // and the scanner holds nothing now
            answered = true;
        }
        held_since_ms_ = waiter_->now_ms();
        for (char c : keys) take_key(static_cast<std::uint8_t>(c));
    }
    // A whole budget that made no key and answered nothing owed (bytes no character set has, a
    // flood of them): a short rest before the next, so such a caller is read at a bounded rate.
    if (budget == budget_bytes && keys_head_ == keys_.size() && !answered)
        resting_until_ms_ = waiter_->now_ms() + fruitless_input_pause_ms;
    // What the scanner holds is a key once nothing follows it soon (the ESC key alone).
    if (outstanding_ > 0 && scanner_.held_len > 0 &&
        waiter_->now_ms() - held_since_ms_ >= static_cast<std::uint64_t>(key_escape_timeout_ms)) {
        keys.clear();
        scanner_.flush(keys);
        for (char c : keys) take_key(static_cast<std::uint8_t>(c));
    }
}

void CallerScreen::decide(std::int16_t port) {
    if (decided_ || deciding_) return;
    deciding_ = true;
    port_ = port;
    switch (wanted_) {
    case CallerCharset::cp437:
        mode_ = CallerCharset::cp437;
        reason_ = "set";
        break;
    case CallerCharset::utf8:
        mode_ = CallerCharset::utf8;
        reason_ = "set";
        break;
    case CallerCharset::automatic:
        if (!session.ansi_enabled) {
            mode_ = CallerCharset::cp437;
            reason_ = "auto: an ASCII session";
        } else if (caller_charset_of_terminal(caller_terminal().type, mode_)) {
            reason_ = "auto: the terminal type " + caller_terminal().type;
        } else {
            probe(port);
        }
        break;
    }
    decided_ = true;
    deciding_ = false;
    if (painted()) {
        constexpr std::string_view enter = "\x1b[?7l";  // no auto-wrap: the last column never scrolls
        inner_->transmit_run(port, reinterpret_cast<const std::uint8_t*>(enter.data()), enter.size());
    }
    door_log_note(log_word(LogKey::charset), caller_charset_name(mode_));
    door_log_line("adshow: caller charset " + std::string(caller_charset_name(mode_)) + " (" + reason_ + ")");
}

void CallerScreen::probe(std::int16_t port) {
    auto send = [&](std::string_view s) {
        inner_->transmit_run(port, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    send(position_query);
    send(probe_glyph);
    send(position_query);

    PositionAnswerScanner& scanner = scanner_;
    std::string typed;
    int first_row = -1, first_col = -1, moved = 0, answers = 0;
    bool have_second = false;
    const std::uint64_t start = waiter_->now_ms();
    while (!have_second && waiter_->now_ms() - start < static_cast<std::uint64_t>(probe_timeout_ms)) {
        waiter_->wait(idle_slice_ms);
        for (;;) {
            const std::uint16_t st = inner_->status(port);
            if (!(st & status_carrier)) break;
            if (!(st & status_data_ready)) break;
            int row = 0, col = 0;
            if (!scanner.feed(inner_->receive(port), typed, row, col)) continue;
            ++answers;
            if (first_row < 0) {
                first_row = row;
                first_col = col;
            } else if (row != first_row || col != first_col) {
                // The same answer again (a terminal that answers twice) is no movement.
                moved = row == first_row ? col - first_col : 0;
                have_second = true;
                break;
            }
        }
        if (!carrier(port)) break;
    }
    // Answers still on their way are consumed for the rest of the second.
    while (have_second && waiter_->now_ms() - start < static_cast<std::uint64_t>(probe_timeout_ms) && carrier(port)) {
        const std::uint16_t st = inner_->status(port);
        if (!(st & status_data_ready)) {
            if (scanner.held_len == 0) break;
            waiter_->wait(idle_slice_ms);
            continue;
        }
        int row = 0, col = 0;
        scanner.feed(inner_->receive(port), typed, row, col);
    }
    if (have_second || answers >= 2) {
        scanner.flush(typed);
    } else {
        // Answers later than the second (a slow line, a client that holds them until Enter) are
        // still no keys when they come.
        outstanding_ += static_cast<std::uint64_t>(2 - answers);
        held_since_ms_ = waiter_->now_ms();
    }

    // Take the glyph off the screen again: blanks over the cells it used, the cursor back.
    if (first_row > 0) {
        const std::string at = "\x1b[" + std::to_string(first_row) + ";" + std::to_string(first_col) + "H";
        send(at + (moved == 1 ? " " : "  ") + at);
    } else {
        send("\b\b  \b\b");
    }

    if (!have_second) {
        mode_ = CallerCharset::cp437;
        reason_ = first_row < 0 ? "auto: no answer from the terminal" : "auto: the cursor did not move";
    } else if (moved == 1) {
        mode_ = CallerCharset::utf8;
        reason_ = "auto: the terminal took two bytes as one character";
    } else {
        mode_ = CallerCharset::cp437;
        reason_ = "auto: the cursor moved by " + std::to_string(moved);
    }
    // Keys typed meanwhile are kept, read as the charset now chosen.
    for (char c : typed) take_key(static_cast<std::uint8_t>(c));
}

void CallerScreen::feed_model(const std::uint8_t* bytes, std::size_t n) {
    ansi_write(ansi_, std::string_view(reinterpret_cast<const char*>(bytes), n));
}

bool CallerScreen::follow_size() {
    if (terminal_seen_ == caller_terminal_changes()) return false;
    terminal_seen_ = caller_terminal_changes();
    const TelnetTerminal& t = caller_terminal();
    // 0 (not told): the model's own size.
    const int rows = t.rows ? t.rows : screen_rows, cols = t.cols ? t.cols : screen_cols;
    if (rows == view_.rows() && cols == view_.cols()) return false;
    view_.set_size(rows, cols);
    return true;
}

// Within the rows and columns the caller reported: a smaller window loses the model's last rows
// and columns, never has them painted over the ones it shows.
void CallerScreen::paint(std::int16_t port, bool urgent) {
    if (!session.ansi_enabled) return;
    if (follow_size() && started_painting_) {
        // A resized window holds what its terminal made of the old screen: start from clean.
        painted_changes_ = ~std::uint64_t{0};
        out_ = "\x1b[0m\x1b[2J";
        inner_->transmit_run(port, reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size());
    }
    if (model_.changes == painted_changes_ && started_painting_) return;
    const std::uint64_t now = waiter_->now_ms();
    if (!urgent && now - last_paint_ms_ < static_cast<std::uint64_t>(paint_interval_ms)) return;
    started_painting_ = true;
    last_paint_ms_ = now;
    painted_changes_ = model_.changes;
    out_.clear();
    view_.paint(model_, out_);
    if (!out_.empty()) inner_->transmit_run(port, reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size());
}

CallerScreen* caller_screen() { return the_caller_screen; }

FossilDriver* caller_screen_wrap(FossilDriver* link, CallerCharset wanted) {
    auto* screen = new CallerScreen(link, wanted);
    the_caller_screen = screen;
    idle_register(screen);  // before the link registers at port open: paint, then the link sends
    return screen;
}
