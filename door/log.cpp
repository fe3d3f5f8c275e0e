// SPDX-License-Identifier: MIT
#include "door/log.h"

#include <vector>

#include "door/dropfile.h"
#include "door/folder.h"
#include "door/session.h"

namespace {

// Turns the door's session events into lines for the platform's log sink. The door_log_ functions
// gather their fields and hand them to emit, which stamps them with the sink's time, the node and
// the process id. One file-wide state carries what spans several calls: notes waiting for the
// start line, the ad and the chat now open, and the first end reason given. Ads and chats are
// logged when they close, with their length, so a begin call must come before its end call. Notes
// have to arrive before door_log_start to be part of the start line, and door_log_end closes
// whatever is still open before it writes the last line.
struct GraphicsWord {
    std::uint8_t mode;
    std::string_view word;
};
constexpr GraphicsWord graphics_words[] = {{1, "ascii"}, {3, "ansi"}, {5, "rip"}};

// Indexed by drop_type: 1 LOCAL, 2 DOOR.SYS, 3 DORINFO.DEF, 4 DOOR32.SYS.
constexpr std::string_view drop_words[] = {"", "LOCAL", "DOOR.SYS", "DORINFO", "DOOR32.SYS"};

// A span being timed. since_ms means something only while active is true.
struct Pending {
    bool active = false;
    std::int64_t since_ms = 0;
};

struct LogState {
    bool begun = false;
    bool start_logged = false;
    std::int64_t begin_ms = 0;
    EndReason reason = EndReason::unknown;
    bool ended = false;
    // Key and value pairs in the order in which their keys first came, which is their order in the
    // start line.
    std::vector<std::pair<std::string, std::string>> notes;
    Pending ad;
    int ad_number = 0;
    std::string ad_file;
    Pending chat;
};

LogState state;

LogSink* sink() { return door_platform.log; }

// Without a sink the time is 0, so spans begun and ended without one measure 0 seconds.
std::int64_t now_ms() { return sink() ? sink()->stamp().monotonic_ms : 0; }

std::string seconds_since(std::int64_t since_ms) {
    const std::int64_t ms = now_ms() - since_ms;
    // Rounds to the nearest second, halves up: 1499 ms gives 1 and 1500 ms gives 2. A span of zero
    // or negative length gives 0.
    return std::to_string(ms > 0 ? (ms + 500) / 1000 : 0);
}

void emit(std::string_view event, const LogField* fields, std::size_t count) {
    LogSink* s = sink();
    if (!s) return;
    s->write_line(log_format_line(s->stamp(), session.node, s->process_id(), event, {fields, count}));
}

void emit_ad(LogUntil until) {
    if (!state.ad.active) return;
    // Cleared before the line is written, so that closing the same ad again writes nothing.
    state.ad.active = false;
    // The number and the seconds are named locals, so that their text outlives the fields built
    // from them until emit returns.
    const std::string number = std::to_string(state.ad_number);
    const std::string seconds = seconds_since(state.ad.since_ms);
    const LogField f[] = {{log_word(LogKey::ad), number},
                          {log_word(LogKey::file), state.ad_file},
                          {log_word(LogKey::seconds), seconds},
                          {log_word(LogKey::until), log_word(until)}};
    emit(log_word(LogEvent::ad), f, std::size(f));
}

void emit_chat_end(LogUntil until) {
    if (!state.chat.active) return;
    state.chat.active = false;
    const std::string seconds = seconds_since(state.chat.since_ms);
    const LogField f[] = {{log_word(LogKey::seconds), seconds}, {log_word(LogKey::until), log_word(until)}};
    emit(log_word(LogEvent::chat_end), f, std::size(f));
}

std::string graphics_word(std::uint8_t mode) {
    for (const GraphicsWord& g : graphics_words)
        if (g.mode == mode) return std::string(g.word);
    // A mode outside the table is logged as its number: 3 gives "ansi", 4 gives "4".
    return std::to_string(mode);
}

// The drop file the readers opened (the first of the names they try that exists).
std::string drop_path() {
    // Stays empty for drop types other than 2, 3 and 4; the path is then empty and the start line
    // leaves the field out.
    std::vector<Text> names;
    if (session.drop_type == 2) names.push_back("DOOR.SYS");
    if (session.drop_type == 3) names = dorinfo_names(session.node);
    if (session.drop_type == 4) names.push_back("DOOR32.SYS");
    if (names.empty()) return {};
    std::string found;
    for (const Text& n : names)
        if (found.empty()) found = dos_path((session.drop_dir + n).view());
    // When none of the names is found, the path is built from the first one, so the log still
    // tells where the file was looked for.
    return door_absolute_path(found.empty() ? std::string((session.drop_dir + names[0]).view()) : found);
}

}  // namespace

void door_end_reason(EndReason r) {
    // The first reason given wins; later calls change nothing until door_log_reset.
    if (state.reason == EndReason::unknown) state.reason = r;
}

void door_log_event(std::string_view event, std::initializer_list<LogField> fields) {
    emit(event, fields.begin(), fields.size());
}

void door_log_begin() {
    state.begun = true;
    state.begin_ms = now_ms();
}

void door_log_note(std::string_view key, std::string_view value) {
    if (state.start_logged) {
        // Learnt after the start: an event of its own.
        const LogField f[] = {{key, value}};
        emit(key, f, std::size(f));
    }
    // A key noted again takes the new value in its old place, so the start line carries it once.
    for (auto& n : state.notes) {
        if (n.first == key) {
            n.second = value;
            return;
        }
    }
    state.notes.emplace_back(key, value);
}

void door_log_start() {
    // A type past the end of the table falls back to index 0, which makes the next line log the
    // number itself: type 7 is logged as "7", type 2 as "DOOR.SYS".
    const std::size_t type = session.drop_type < std::size(drop_words) ? session.drop_type : 0;
    const std::string drop = type ? std::string(drop_words[type]) : std::to_string(session.drop_type);
    const std::string path = drop_path();
    const std::string minutes = std::to_string(session.time_limit);
    const std::string rate = std::to_string(session.baud_rate);
    const std::string graphics = graphics_word(session.graphics_mode);
    std::vector<LogField> f = {{log_word(LogKey::drop), drop}};
    if (!path.empty()) f.push_back({log_word(LogKey::path), path});
    f.push_back({log_word(LogKey::name), session.user_name.view()});
    f.push_back({log_word(LogKey::minutes), minutes});
    f.push_back({log_word(LogKey::rate), rate});
    f.push_back({log_word(LogKey::graphics), graphics});
    f.push_back({log_word(LogKey::local), session.local_mode ? "yes" : "no"});
    bool link_noted = false;
    for (const auto& n : state.notes) {
        f.push_back({n.first, n.second});
        // Remembers a link that came as a note, so that the drop file's link is not added as a
        // second field.
        link_noted = link_noted || n.first == log_word(LogKey::link);
    }
    // Without a link named on the command line or in the environment, the drop file chose it.
    if (!link_noted && !door_platform.link_explicit)
        f.push_back({log_word(LogKey::link), session.drop_link.kind == DropLink::on_socket ? "socket"
                             : session.drop_link.kind == DropLink::on_serial ? "serial"
                                                                              : "stdio"});
    emit(log_word(LogEvent::start), f.data(), f.size());
    state.start_logged = true;
}

void door_log_menu_choice(const Text& answer) {
    const LogField f[] = {{log_word(LogKey::choice), answer.view()}};
    emit(log_word(LogEvent::menu), f, std::size(f));
}

void door_log_ad_begin(int ad, const Text& file) {
    // An ad still open is closed first, while its number and file name are still in the state; the
    // lines below overwrite them.
    emit_ad(LogUntil::key);
    state.ad.active = true;
    state.ad.since_ms = now_ms();
    state.ad_number = ad;
    state.ad_file = std::string(file.view());
}

void door_log_ad_end() { emit_ad(LogUntil::key); }

void door_log_missing(const Text& file) {
    std::string number;
    // Only a missing file that is the open ad's own file cancels that ad; for another name the ad
    // stays open and the line carries no ad number.
    if (state.ad.active && state.ad_file == file.view()) {
        // Nothing of the ad was shown: it is not counted as seen.
        state.ad.active = false;
        number = std::to_string(state.ad_number);
    }
    if (number.empty()) {
        const LogField f[] = {{log_word(LogKey::file), file.view()}};
        emit(log_word(LogEvent::missing), f, std::size(f));
    } else {
        const LogField f[] = {{log_word(LogKey::file), file.view()}, {log_word(LogKey::ad), number}};
        emit(log_word(LogEvent::missing), f, std::size(f));
    }
}

void door_log_chat_begin() {
    // Beginning a chat while one is open ends the first, so that its end line comes before the new
    // start line.
    emit_chat_end(LogUntil::key);
    state.chat.active = true;
    state.chat.since_ms = now_ms();
    emit(log_word(LogEvent::chat_start), nullptr, 0);
}

void door_log_chat_end() { emit_chat_end(LogUntil::key); }

void door_log_idle_warning(std::uint64_t ms_left) {
    // Rounded as in seconds_since: 59600 ms left is logged as 60.
    const std::string seconds = std::to_string((ms_left + 500) / 1000);
    const LogField f[] = {{log_word(LogKey::seconds), seconds}};
    emit(log_word(LogEvent::idle_warning), f, std::size(f));
}

void door_log_message(std::string_view text) {
    const LogField f[] = {{log_word(LogKey::text), text}};
    emit(log_word(LogEvent::message), f, std::size(f));
}

void door_log_end(int code) {
    // Only the first call writes, so several exit paths may call this and the log still gets one
    // end line with the first code.
    if (state.ended) return;
    state.ended = true;
    emit_ad(LogUntil::end);
    emit_chat_end(LogUntil::end);
    EndReason reason = state.reason;
    // The exit code decides only when no reason was recorded; one given through door_end_reason
    // stands even with exit_break.
    if (reason == EndReason::unknown && code == exit_break) reason = EndReason::break_key;
    const std::string code_text = std::to_string(code);
    const std::string seconds = state.begun ? seconds_since(state.begin_ms) : "0";
    const LogField f[] = {{log_word(LogKey::reason), log_word(reason)},
                          {log_word(LogKey::code), code_text},
                          {log_word(LogKey::seconds), seconds}};
    emit(log_word(LogEvent::end), f, std::size(f));
}

// Forgets an open ad or chat without logging it, and clears the started and ended marks so that a
// new session can be logged.
void door_log_reset() { state = LogState{}; }
