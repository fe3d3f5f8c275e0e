// SPDX-License-Identifier: MIT
// Fakes of the platform interfaces, and a fixture that binds them and resets the kit's globals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/console.h"
#include "door/fossil.h"
#include "door/limits.h"
#include "door/multitask.h"
#include "door/session.h"

// Thrown by the observable program end instead of ending the test process.
struct DoorHalted {
    int code;
};

// The wall clock and the monotonic clock, running together; the wall clock alone can be stepped.
struct FakeClock : Clock {
    std::int64_t ms = 0;     // the wall clock: since midnight (any day, either way)
    std::uint64_t mono = 0;  // the monotonic clock
    ClockTime now() override;
    std::uint64_t monotonic_ms() override { return mono; }
    // Time passes (across midnight if need be) until the wall clock reads this.
    void set(int hour, int minute, int second, int hundredths = 0);
    void advance_ms(std::int64_t d) {
        ms += d;
        mono += static_cast<std::uint64_t>(d);
    }
    // The wall clock is put forward or back (an NTP step, daylight saving); no time passes.
    void step_wall_ms(std::int64_t d) { ms += d; }
};

// Scripted keyboard, recorded speaker; delays advance the fake clock.
struct FakeConsole : ConsoleDevice {
    std::deque<std::uint8_t> keys;
    FakeClock* clock = nullptr;
    std::vector<std::string> sounds;  // "tone 800", "no_tone", "delay 100"
    int refreshes = 0;
    int cursor_start = -1, cursor_end = -1;
    // Called when a key is read and the script is empty; may push keys or throw.
    std::function<void()> on_empty;

    void type(std::string_view s) { for (char c : s) keys.push_back(static_cast<std::uint8_t>(c)); }
    void alt(std::uint8_t scan) { keys.push_back(0); keys.push_back(scan); }

    void refresh(const ConsoleModel&, bool) override { ++refreshes; }
    bool key_waiting() override;
    std::uint8_t read_key() override;
    void tone(unsigned hz) override { sounds.push_back("tone " + std::to_string(hz)); }
    void no_tone() override { sounds.push_back("no_tone"); }
    void delay(unsigned ms) override;
    void cursor_shape(int s, int e) override { cursor_start = s; cursor_end = e; }
    bool keyboard = true;  // false: no sysop's terminal
    bool has_keyboard() override { return keyboard; }
};

// Records every driver call; the caller's bytes are scripted in `input`.
struct RecordingFossil : FossilDriver {
    struct Call {
        std::uint8_t function;  // 0x00 .. 0x08
        std::int16_t port;
        std::uint8_t arg;       // byte sent or line setting
    };
    std::vector<Call> calls;
    std::deque<std::uint8_t> input;
    bool present = true;
    bool carrier = true;
    std::string sent;  // bytes given to transmit
    bool sees_queries = true;  // the caller's terminal reads the position queries itself

    std::uint16_t set_line(std::int16_t port, std::uint8_t line) override;
    std::uint16_t transmit(std::int16_t port, std::uint8_t ch) override;
    std::uint8_t receive(std::int16_t port) override;
    std::uint16_t status(std::int16_t port) override;
    std::uint16_t initialise(std::int16_t port) override;
    void deinitialise(std::int16_t port) override;
    void flush_output(std::int16_t port) override;
    bool terminal_sees_queries(std::int16_t) override { return sees_queries; }

    std::vector<std::uint8_t> functions() const;  // the function numbers, in order
};

struct FakeMultitask : MultitaskServices {
    bool desqview = false;
    std::uint8_t windows_al = 0;
    std::uint16_t dos = 0x1606;  // DOS 6.22: AL 6, AH 22
    int pauses = 0, releases = 0, idles = 0;
    FakeClock* clock = nullptr;
    int idle_ms = 0;  // how far the clock moves per idle
    // Instead of idle_ms: each idle blocks as the platform's does with no input, until its due
    // moment or `input_at_ms`, whichever is first; a wait that blocked is a wake-up.
    bool until_due = false;
    std::uint64_t input_at_ms = ~std::uint64_t{0};
    int wakeups = 0;
    std::vector<std::uint64_t> dues;  // the due moment of every idle

    bool desqview_check() override { return desqview; }
    std::uint8_t windows_check() override { return windows_al; }
    std::uint16_t dos_get_version() override { return dos; }
    void desqview_pause() override { ++pauses; }
    void windows_release() override { ++releases; }
    void idle(std::uint64_t due_ms) override;
};

struct ObservableEnd : ProgramEnd {
    std::vector<int> codes;
    std::vector<std::string> logged;
    void finish(int code) override;
    void log_line(std::string_view s) override { logged.emplace_back(s); }
};

// Resets DoorSession, AnsiState, the console model and the exit chain, and binds the fakes.
class DoorTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeConsole keyboard;
    RecordingFossil fossil;
    FakeMultitask multitask;
    ObservableEnd end;
    std::vector<std::string> args{"adshow"};
    std::vector<char*> argv;

    void SetUp() override;
    void TearDown() override;
    // Replaces the command line (argv[0] kept).
    void set_args(std::vector<std::string> a);
    // Runs f and returns the exit code it ended with, or -1 when it returned.
    int run_to_end(const std::function<void()>& f);

    // Row `row` (1..25) of the model as text, trailing blanks kept.
    static std::string row_text(int row);
    static std::uint8_t attr_at(int column, int row);
    static std::uint8_t char_at(int column, int row);
};

// A temporary directory that is the current directory while it lives.
struct TempDir {
    std::string path;
    std::string old_cwd;
    TempDir();
    ~TempDir();
    void write(const std::string& name, std::string_view bytes) const;
};
