// SPDX-License-Identifier: MIT
#include "support/fakes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <fstream>

#include "door/local_screen.h"
#include "door/log.h"
#include "platform/link.h"

// Runs the door without real time, keys or line: input comes from scripted queues, calls are
// recorded, and waits are sums on a clock. SetUp clears the globals and points door_platform at
// the fixture's own fakes; keyboard and multitask share one clock, so a delay or an idle moves the
// time the door reads. The program's end is an exception, which run_to_end turns back into an exit
// code. An exhausted script throws another type, which run_to_end lets through, so the test fails
// instead of hanging.
ClockTime FakeClock::now() {
    constexpr std::int64_t day = 24LL * 3600 * 1000;
    // The second remainder keeps t in the day when ms is negative: -1 gives 86,399,999, read as
    // 23:59:59.99.
    const std::int64_t t = (ms % day + day) % day;
    ClockTime c;
    c.hour = static_cast<std::uint16_t>(t / 3600000);
    c.minute = static_cast<std::uint16_t>(t / 60000 % 60);
    c.second = static_cast<std::uint16_t>(t / 1000 % 60);
    c.hundredths = static_cast<std::uint16_t>(t / 10 % 100);
    return c;
}

void FakeClock::set(int hour, int minute, int second, int hundredths) {
    constexpr std::int64_t day = 24LL * 3600 * 1000;
    const std::int64_t target = ((hour * 60LL + minute) * 60 + second) * 1000 + hundredths * 10;
    // Goes forward only, so mono never runs back: from 12:00 to 11:00 is 23 hours, and to the time
    // it already reads is 0.
    advance_ms(((target - ms) % day + day) % day);
}

bool FakeConsole::key_waiting() {
    if (keys.empty() && on_empty) on_empty();
    return !keys.empty();
}

std::uint8_t FakeConsole::read_key() {
    if (keys.empty() && on_empty) on_empty();
    // Checked again because on_empty may have pushed keys.
    if (keys.empty()) throw std::runtime_error("FakeConsole: read_key with no key scripted");
    std::uint8_t k = keys.front();
    keys.pop_front();
    return k;
}

void FakeConsole::delay(unsigned ms) {
    sounds.push_back("delay " + std::to_string(ms));
    if (clock) clock->advance_ms(ms);
}

std::uint16_t RecordingFossil::set_line(std::int16_t port, std::uint8_t line) {
    calls.push_back({0x00, port, line});
    return 0;
}

std::uint16_t RecordingFossil::transmit(std::int16_t port, std::uint8_t ch) {
    calls.push_back({0x01, port, ch});
    sent.push_back(static_cast<char>(ch));
    return 0;
}

std::uint8_t RecordingFossil::receive(std::int16_t port) {
    calls.push_back({0x02, port, 0});
    if (input.empty()) throw std::runtime_error("RecordingFossil: receive with nothing waiting");
    std::uint8_t b = input.front();
    input.pop_front();
    return b;
}

std::uint16_t RecordingFossil::status(std::int16_t port) {
    calls.push_back({0x03, port, 0});
    std::uint16_t s = 0;
    if (!input.empty()) s |= status_data_ready;
    if (carrier) s |= status_carrier;
    return s;
}

std::uint16_t RecordingFossil::initialise(std::int16_t port) {
    calls.push_back({0x04, port, 0});
    return present ? fossil_signature : 0;
}

void RecordingFossil::deinitialise(std::int16_t port) { calls.push_back({0x05, port, 0}); }
void RecordingFossil::flush_output(std::int16_t port) { calls.push_back({0x08, port, 0}); }

std::vector<std::uint8_t> RecordingFossil::functions() const {
    std::vector<std::uint8_t> f;
    for (const auto& c : calls) f.push_back(c.function);
    return f;
}

// With until_due, mono at 1000, a due moment of 1500 and input at 1200, the clock moves 200 ms and
// one wake-up is counted.
void FakeMultitask::idle(std::uint64_t due_ms) {
    ++idles;
    dues.push_back(due_ms);
    if (!clock) return;
    if (!until_due) {
        clock->advance_ms(idle_ms);
        return;
    }
    const std::uint64_t until = std::min(due_ms, input_at_ms);
    if (until == ~std::uint64_t{0}) throw std::runtime_error("FakeMultitask: a wait with nothing ever due");
    // Also keeps the unsigned subtraction below from wrapping. Once input_at_ms has passed, each
    // such idle returns here until a test moves it.
    if (until <= clock->mono) return;  // due already: the wait does not block
    ++wakeups;
    clock->advance_ms(static_cast<std::int64_t>(until - clock->mono));
}

void ObservableEnd::finish(int code) {
    codes.push_back(code);
    // The throw keeps the caller of finish from running on; the code is stored first, so it
    // survives the unwinding.
    throw DoorHalted{code};
}

void DoorTest::SetUp() {
    session = DoorSession{};
    ansi = AnsiState{};
    exit_proc = nullptr;
    door_break_pending = 0;
    door_log_reset();
    caller_terminal_forget();
    console_reset();
    keyboard.clock = &clock;
    multitask.clock = &clock;
    clock.set(12, 0, 0);
    door_limits = DoorLimits{};
    // Must follow clock.set, which moves mono from 0 to 43,200,000; moments taken earlier would
    // make the session twelve hours old.
    door_limits.start_ms = door_limits.active_ms = clock.mono;  // as if the session began now
    door_platform = DoorPlatform{};
    door_platform.console = &keyboard;
    door_platform.fossil = &fossil;
    door_platform.clock = &clock;
    door_platform.multitask = &multitask;
    door_platform.end = &end;
    // Comes after door_platform is replaced, since it writes argc and argv there.
    set_args({});
}

void DoorTest::TearDown() {
    ansi_lag_drop();
    // The fakes die with the fixture, so their pointers must not stay in the global.
    door_platform = DoorPlatform{};
    exit_proc = nullptr;
}

void DoorTest::set_args(std::vector<std::string> a) {
    args.resize(1);
    for (auto& s : a) args.push_back(std::move(s));
    // Pointers are taken only once args has stopped growing, as growth can move the strings. Two
    // arguments give argc 3 and four entries, the last null.
    argv.clear();
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    door_platform.argc = static_cast<int>(args.size());
    door_platform.argv = argv.data();
}

int DoorTest::run_to_end(const std::function<void()>& f) {
    try {
        f();
    } catch (const DoorHalted& h) {
        return h.code;
    }
    return -1;
}

std::string DoorTest::row_text(int row) {
    std::string s;
    for (int c = 0; c < screen_cols; ++c) s.push_back(static_cast<char>(console_screen().cells[row - 1][c].ch));
    return s;
}

std::uint8_t DoorTest::attr_at(int column, int row) {
    // Callers pass the column first, counted from 1; cells is indexed by row first, from 0.
    return console_screen().cells[row - 1][column - 1].attr;
}
std::uint8_t DoorTest::char_at(int column, int row) {
    return console_screen().cells[row - 1][column - 1].ch;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "adshow-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
    old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Leaves the directory before removing it, so the process is not left in one that is gone. The
    // error_code forms keep the destructor from throwing.
    std::filesystem::current_path(old_cwd, ec);
    std::filesystem::remove_all(path, ec);
}

void TempDir::write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(std::filesystem::path(path) / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
