// SPDX-License-Identifier: MIT
// The ANSI emulator: draws what the caller's terminal draws onto a console model. The global `ansi`
// is the local emulator (the sysop's screen); another instance (a caller-side screen model) names
// its own model and never answers. The language itself is door/ansi_machine.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/ansi_machine.h"
#include "door/console.h"
#include "door/text.h"

// Where the answers to cursor-position queries (ESC [6n) go.
struct AnsiAnswerSink {
    virtual ~AnsiAnswerSink() = default;
    // Whether an answer now goes anywhere (one that does not is not given at all).
    virtual bool takes() const = 0;
    virtual void take(std::string_view answer) = 0;
};
// The caller's port, in a remote session only (door/fossil.cpp).
extern AnsiAnswerSink& ansi_port_answers;

// The answer to a position query at `row`, `column` (within the window): ESC [ row ; column R.
Text ansi_position_answer(int row, int column);
// Whether `bytes` are exactly such an answer.
bool ansi_is_position_answer(std::string_view bytes);

struct AnsiState {
    bool esc_seen = false;
    bool csi_seen = false;
    Text param_text;
    bool bold = false;
    std::uint8_t ansi_fore = 0;
    std::uint8_t ansi_back = 0;
    std::uint8_t saved_col = 0;
    std::uint8_t saved_row = 0;
    std::uint8_t saved_attr = 0;
    ConsoleModel* screen = &console_detail::local_model;  // the model drawn on
    AnsiAnswerSink* answer = &ansi_port_answers;  // nullptr: never answered
};

extern AnsiState ansi;

void ansi_write(AnsiState& st, std::string_view bytes);
void ansi_put_char(AnsiState& st, std::uint8_t b);
void ansi_csi(AnsiState& st, std::uint8_t final_byte);

// The local emulator.
void ansi_write(const Text& s);
// The same for a run of bytes of any length (file display, previews).
void ansi_write(std::string_view bytes);
void ansi_put_char(std::uint8_t b);
void ansi_csi(std::uint8_t final_byte);

// Emulates bytes up to and including the first ESC [6n that gets an answer, and returns how many
// it consumed; that answer is left in `answer` (empty when none came), not sent. A sender keeps the
// caller's byte order by sending the consumed bytes, then the answer, then going on.
std::size_t ansi_write_upto_answer(AnsiState& st, std::string_view bytes, Text& answer);

// The emulator's parse state without the screen: what a sender needs to find position queries
// in bytes it has not drawn yet.
AnsiParse ansi_parse_state(const AnsiState& st);
// The state after byte `b` in state `s`, by the emulator's own grammar.
inline AnsiParse ansi_parse_step(AnsiParse s, std::uint8_t b) {
    return ansi_machine::transitions[static_cast<std::size_t>(s)][b];
}
// The index in `bytes` of the next byte that ends a control sequence with final byte 'n' (which
// the emulator answers with the cursor position), fed from state `s`; `s` becomes the state after
// that byte. bytes.size() when there is none, `s` then being the state after all of `bytes`.
std::size_t ansi_next_query(AnsiParse& s, std::string_view bytes);
// The same for any final byte `final_byte`.
std::size_t ansi_next_final(AnsiParse& s, std::string_view bytes, char final_byte);
// The state after `bytes` fed from state `s`, by the same grammar, without stepping through every
// byte (the state after the last ESC "[" is Control whatever came before it).
AnsiParse ansi_parse_after(AnsiParse s, std::string_view bytes);
// The byte after the last ESC "[" lying wholly in `bytes`, or nullptr when there is none.
const char* ansi_last_csi(std::string_view bytes);
