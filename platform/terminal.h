// SPDX-License-Identifier: MIT
// The sysop's terminal: a view that paints the console model in UTF-8 and colour, and the console
// device around it (raw mode, alternate screen, keyboard, speaker, the headless rule).
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/console.h"
#include "platform/platform.h"

// How bright foregrounds (8-15) are asked for.
enum class BrightStyle : std::uint8_t {
    aixterm,  // SGR 90-97: bright colours without a bold font
    bold,     // SGR 1 with 30-37: consoles where bold is the bright colour (linux console)
};

struct TerminalTraits {
    BrightStyle bright = BrightStyle::aixterm;
    bool cursor_style = true;  // DECSCUSR (CSI Ps SP q) understood
};
// From the terminal type (TERM).
TerminalTraits terminal_traits_for(std::string_view term);

// A message line for the sysop's terminal (standard error): valid UTF-8 as it is, anything else
// read as code page 437; control characters (C0, DEL, C1) shown as '?'.
std::string terminal_printable_line(std::string_view line);

// A terminal descriptor opened once more through /proc/self/fd, non-blocking, as a file description
// of our own, so the one shared with the shell keeps its flags. Gives `fd` itself when that fails or
// `fd` is not a terminal.
int terminal_reopen_nonblocking(int fd);

// Paints a ConsoleModel as the difference to what the terminal shows (its shadow).
class TerminalView {
public:
    explicit TerminalView(TerminalTraits traits = {}) : traits_(traits) {}

    // The terminal's size; 0 means unknown (taken as 80x25). Forgets what the terminal shows.
    void set_size(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The screen was cleared (or is unknown): the next paint paints every visible cell.
    void invalidate();
    // On a terminal smaller than the door's screen, one line (for `who`, the program) says so
    // instead of a status bar that silently is not there: below the screen where the terminal
    // has the rows, else on its last row in place of the model's. Empty (the default): none, the
    // model's rows and columns that fit are all there is (a caller's screen).
    void set_small_note(std::string_view who) { note_who_ = who; }
    // The line that says so, for the terminal's size (empty when the door's screen fits).
    std::string small_note() const;
    // Appends the bytes that make the terminal show `model`: changed cells, cursor, shape, bell.
    void paint(const ConsoleModel& model, std::string& out);
    // Bytes that take the terminal into the door's screen, and back out again.
    void enter_sequence(std::string& out) const;
    void leave_sequence(std::string& out) const;

private:
    void move_to(int x, int y, std::string& out);  // 1-based terminal coordinates

    TerminalTraits traits_;
    int rows_ = screen_rows, cols_ = screen_cols;
    std::string note_who_;
    bool note_shown_ = false;
    Cell shadow_[screen_rows][screen_cols];
    bool known_[screen_rows][screen_cols] = {};
    int at_x_ = 0, at_y_ = 0;  // the terminal's cursor, 0 when unknown
    int sgr_ = -1;             // the attribute in effect, -1 when unknown
    int visible_ = -1;         // cursor shown (1) or hidden (0); -1 unknown
    int style_ = -1;           // the DECSCUSR style last sent; -1 unknown
    std::uint32_t bells_ = 0;  // the model's bell count at the last paint (a model starts at 0)
};

// The sysop's terminal as the console device. One instance drives the door; tests make their own
// on a pseudo-terminal.
class TerminalConsole final : public ConsoleDevice, public Pollable {
public:
    enum class Mode : std::uint8_t {
        unknown,   // the caller may own standard input/output: nothing painted or read yet
        active,    // the sysop's screen: raw mode, alternate screen, painted
        headless,  // no sysop terminal: the model runs, nothing is painted or read
    };

    TerminalConsole(int in_fd, int out_fd, TerminalTraits traits = {});
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // The caller's link uses standard input/output: the terminal waits for the session to turn
    // out local (or the link to claim it). Otherwise it is the console from the start, if it is a
    // terminal at all.
    void start(bool link_on_stdio);
    void set_headless();
    // The caller is elsewhere after all: a terminal still waiting to know becomes the console.
    void claim();
    Mode mode() const { return mode_; }
    bool active() const { return mode_ == Mode::active; }
    // Set when the door's read_key blocks through the idle wait (registered there).
    void set_uses_idle(bool on) { uses_idle_ = on; }
    // Long output (refresh not urgent) paints at most this often.
    void set_paint_interval_ms(unsigned ms) { paint_interval_ms_ = ms; }

    // ConsoleDevice
    void refresh(const ConsoleModel& model, bool urgent) override;
    bool key_waiting() override;
    std::uint8_t read_key() override;
    void tone(unsigned hz) override;
    void no_tone() override;
    void delay(unsigned ms) override;
    void cursor_shape(int start, int end) override;
    bool has_keyboard() override;

    // Pollable
    int poll_fd() const override;
    short poll_events() const override;
    void on_ready(short revents) override;
    void before_wait() override;
    std::uint64_t wake_at_ms() const override;

    // The last paint, then the terminal as it was found. Idempotent.
    void finish();
    // Async-signal-safe: leaves the door's screen and restores the modes now.
    void restore_now();
    // Async-signal-safe: after a stop (SIGTSTP/SIGCONT), takes the terminal again.
    void resume_now();
    // Async-signal-safe: the size may have changed.
    void note_resize() { resized_ = 1; }

private:
    bool activate();
    void update_mode();
    void repaint_all();
    void paint(bool urgent);
    enum class ReadResult : std::uint8_t { some, none, failed };
    ReadResult read_input();
    void poll_input_now();
    // Sends out_ without blocking; true once all of it has gone. What the terminal does not take
    // now stays for the next paint, so a terminal that stops reading never holds up the door.
    bool send_out();
    void lose_terminal();
    void read_size();

    int in_fd_, out_fd_;
    int write_fd_ = -1;  // out_fd_ reopened non-blocking (its own file description), else out_fd_
    TerminalTraits traits_;
    TerminalView view_;
    KeyDecoder decoder_;
    Mode mode_ = Mode::unknown;
    bool uses_idle_ = false;
    // The model the door last gave to paint; until then the local screen.
    const ConsoleModel* model_ = nullptr;
    const ConsoleModel& model() const { return model_ ? *model_ : console_screen(); }
    std::uint64_t last_paint_ms_ = 0;
    std::uint64_t paint_interval_ms_ = 50;
    std::uint64_t painted_changes_ = ~std::uint64_t{0};
    unsigned key_checks_ = 0;
    bool in_beep_ = false;
    std::string out_;
    std::size_t out_sent_ = 0;  // the part of out_ the terminal has taken

    // Shared with signal handlers.
    termios saved_{};
    termios raw_{};
    char leave_[64] = {};
    std::size_t leave_len_ = 0;
    char enter_[64] = {};
    std::size_t enter_len_ = 0;
    volatile std::sig_atomic_t taken_ = 0;    // raw mode and the alternate screen are on
    volatile std::sig_atomic_t resized_ = 0;
    volatile std::sig_atomic_t repaint_ = 0;  // after a resume: the screen is not what we painted
};

// The door's terminal (null before platform_start): for console_headless and the signal handlers.
TerminalConsole* main_terminal();
// The last screen at the end found the sysop's terminal taking nothing (it stopped reading).
bool terminal_stopped_reading();
void set_main_terminal(TerminalConsole* t);

// Async-signal-safe: puts the sysop's terminal back, then runs the restores of platform_at_exit.
void platform_restore_now();

// Signals: SIGINT/SIGTERM break, SIGHUP hang-up, SIGPIPE ignored, stops and resizes handled, and
// the terminal put back before a fatal signal ends the process.
void signals_install();
// door_platform.hung_up: a SIGHUP has come (the link may not be open yet).
bool platform_hung_up();
