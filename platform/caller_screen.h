// SPDX-License-Identifier: MIT
// The caller's terminal kind. A code page 437 caller (a BBS terminal) gets the door's bytes as they
// are. A UTF-8 caller (a desktop or web terminal) gets a screen drawn from a caller-side model: the
// door's own emulator fed exactly what a code page 437 caller would receive, painted as UTF-8 and
// SGR, changed cells only; its keys come back as code page 437 bytes. `auto` asks the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/ansi.h"
#include "door/console.h"
#include "door/fossil.h"
#include "platform/platform.h"
#include "platform/terminal.h"

enum class CallerCharset : std::uint8_t { cp437, utf8, automatic };

// The charset a terminal type (telnet's TTYPE) names beyond doubt, in any case; false for every
// other name (those the probe decides).
bool caller_charset_of_terminal(std::string_view type, CallerCharset& out);

// "cp437", "utf8" or "auto", in any case; false for anything else.
bool caller_charset_parse(std::string_view value, CallerCharset& out);
std::string_view caller_charset_name(CallerCharset c);

// UTF-8 from a caller's keyboard to code page 437 bytes. ASCII passes; a character code page 437
// has is its byte; anything else (no such glyph, 4-byte forms, overlong forms, surrogates, stray
// bytes) is dropped. A broken sequence drops only itself: the byte that broke it starts afresh.
struct Utf8KeyDecoder {
    char32_t cp = 0;
    std::uint8_t need = 0;  // continuation bytes still to come
    std::uint8_t len = 0;   // length of the sequence being read
    // The key for this byte, or -1 when it makes none (yet).
    int feed(std::uint8_t b);
};

// Splits what a terminal sends into cursor-position answers (ESC [ row ; col R, also the
// ESC [ ? row ; col [; page] R of the private query) and keys, whatever the pieces it comes in. A
// report-shaped sequence that is not a proper answer is dropped; any other sequence (an arrow key)
// and every other byte is a key.
struct PositionAnswerScanner {
    std::uint8_t held[16] = {};
    std::uint8_t held_len = 0;
    // Bytes to keep as keys (at most 17 per call) go to `keys`; true when an answer completed.
    bool feed(std::uint8_t b, std::string& keys, int& row, int& col);
    // Nothing more will come: what is held becomes keys.
    void flush(std::string& keys);
};

// Counts the cursor-position queries in what goes to the caller's terminal, read as a terminal
// reads control sequences (ESC [, parameter bytes 30h-3Fh, intermediates 20h-2Fh, a final byte
// 40h-7Eh; CAN and SUB cut a sequence, other controls inside it act and leave it open): a final 'n'
// whose first parameter is 6, plain or after '?', is a query the terminal answers with a report.
struct CallerQueryCounter {
    enum State : std::uint8_t { text, escape, control, state_count };
    State state = text;
    std::uint16_t first = 0;     // the first parameter so far (kept below 1000)
    bool past_first = false;     // a ';' or ':' came: later digits are other parameters
    bool params = false;         // a parameter byte came
    bool not_a_query = false;    // a marker other than a leading '?', or an intermediate
    // The queries that `bytes` hold, from the state the bytes before them left.
    std::size_t count(const std::uint8_t* bytes, std::size_t n);
    // One byte through the table; true when it ended a query.
    bool step(std::uint8_t b);
};

// Time and waiting for the probe; the default is the monotonic clock and the idle wait.
struct CallerWaiter {
    virtual ~CallerWaiter() = default;
    virtual std::uint64_t now_ms();
    virtual void wait(int ms);
};

// The FOSSIL driver the door talks to: the real link underneath, with the caller's charset on top.
class CallerScreen final : public FossilDriver, public Pollable {
public:
    CallerScreen(FossilDriver* inner, CallerCharset wanted, CallerWaiter* waiter = nullptr);

    std::uint16_t set_line(std::int16_t port, std::uint8_t line) override;
    std::uint16_t transmit(std::int16_t port, std::uint8_t ch) override;
    void transmit_run(std::int16_t port, const std::uint8_t* bytes, std::size_t n) override;
    // A cp437 caller's bytes pass as they are, so the link says how many it takes; a UTF-8
    // caller's go through the model and are all taken at once.
    std::size_t transmit_some(std::int16_t port, const std::uint8_t* bytes, std::size_t n) override;
    // The same for runs of a file: a cp437 caller's go from the file where the link takes them so.
    bool takes_file_runs(std::int16_t port) override;
    FileSent transmit_file_some(std::int16_t port, const FileRun& run) override;
    void end_file_runs(std::int16_t port) override { inner_->end_file_runs(port); }
    void push(std::int16_t port) override;
    // A UTF-8 caller's art is drawn here from the model, which drops the queries.
    bool terminal_sees_queries(std::int16_t port) override;
    std::uint8_t receive(std::int16_t port) override;
    std::uint16_t status(std::int16_t port) override;
    std::uint16_t initialise(std::int16_t port) override;
    void deinitialise(std::int16_t port) override;
    void flush_output(std::int16_t port) override;
    Text failure_reason() override;

    int poll_fd() const override { return -1; }
    short poll_events() const override { return 0; }
    void on_ready(short) override {}
    void before_wait() override;  // paints what changed before the door blocks
    bool feeds_caller() const override { return true; }
    // The end of a rest after input that made no key; a held ESC, while position reports are owed,
    // becoming a key.
    std::uint64_t wake_at_ms() const override;

    // cp437 until decided (at the first use of the port after start-up).
    CallerCharset charset() const { return decided_ ? mode_ : CallerCharset::cp437; }
    bool decided() const { return decided_; }
    // What was decided and why, for the log line.
    const std::string& reason() const { return reason_; }
    // The caller-side screen (utf8 mode).
    const ConsoleModel& model() const { return model_; }
    // Long output paints at most this often (ms).
    static constexpr int paint_interval_ms = 50;
    // How long the probe waits for the terminal's answers.
    static constexpr int probe_timeout_ms = 1000;
    // Queries sent to the caller's terminal (the probe's, a cp437 caller's art's) whose answers
    // have not come yet: that many position reports are taken out of the keys, whenever they come.
    std::uint64_t outstanding_queries() const { return outstanding_; }

private:
    // The caller's terminal is painted from the caller-side model (a UTF-8 caller in an ANSI
    // session): what the art sends goes to the model, which answers nothing, not to the terminal.
    bool painted() const { return mode_ == CallerCharset::utf8 && session.ansi_enabled; }
    void decide(std::int16_t port);
    void probe(std::int16_t port);
    void feed_model(const std::uint8_t* bytes, std::size_t n);
    void paint(std::int16_t port, bool urgent);
    void pump(std::int16_t port);
    void queue_key(std::uint8_t k);
    void take_key(std::uint8_t b);  // a byte the caller typed, in the charset chosen
    void note_sent(const std::uint8_t* bytes, std::size_t n);  // raw bytes the caller's terminal reads
    bool carrier(std::int16_t port);

    void dump_model() const;
    // Follows the window size the caller's client reports; true when it changed.
    bool follow_size();

    FossilDriver* inner_;
    CallerCharset wanted_;
    CallerWaiter default_waiter_;
    CallerWaiter* waiter_;
    bool decided_ = false;
    bool deciding_ = false;
    CallerCharset mode_ = CallerCharset::cp437;
    std::string reason_;
    std::int16_t port_ = 0;

    ConsoleModel model_;
    AnsiState ansi_;
    TerminalView view_;
    std::uint64_t painted_changes_ = ~std::uint64_t{0};
    std::uint64_t last_paint_ms_ = 0;
    bool started_painting_ = false;
    std::uint32_t terminal_seen_ = 0;  // caller_terminal_changes() when the size was last taken
    std::string out_;
    std::string dump_path_;  // ADSHOW_CALLER_SCREEN_DUMP
    std::uint64_t dumped_changes_ = ~std::uint64_t{0};

    Utf8KeyDecoder decoder_;
    PositionAnswerScanner scanner_;
    CallerQueryCounter queries_;
    std::uint64_t outstanding_ = 0;  // position reports still to come
    std::uint64_t held_since_ms_ = 0;
    std::uint64_t resting_until_ms_ = 0;  // a full pump made no key: the link is read again then
    std::string keys_;          // keys ready for the door (after the probe, or decoded)
    std::size_t keys_head_ = 0;
};

// The door's caller screen (null before platform_start wraps the link).
CallerScreen* caller_screen();
// Wraps `link` in the caller screen for the charset wanted (--charset, ADSHOW_CHARSET), and
// returns the driver the door should use.
FossilDriver* caller_screen_wrap(FossilDriver* link, CallerCharset wanted);
