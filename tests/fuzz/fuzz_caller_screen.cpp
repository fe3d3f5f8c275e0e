// SPDX-License-Identifier: MIT
// The caller screen over arbitrary bytes: the first byte picks the charset, the rest is split into
// what the caller's terminal sends (probe answers, keys, UTF-8) and what the door writes (art for
// the caller-side model and its paint), while the caller's window changes size: a UTF-8 caller's
// screen is never painted below the rows it reported. Also the key decoder, the answer scanner and
// the query counter on their own.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>

#include "door/session.h"
#include "platform/caller_screen.h"
#include "platform/link.h"

namespace {

struct ScriptLink : FossilDriver {
    std::deque<std::uint8_t> input;
    std::size_t sent = 0;
    bool carrier = true;
    int row_limit = 0;  // > 0: no cursor movement in what is sent may go below this row

    // ESC [ row ; col H and ESC [ row H in a run the screen painted.
    void check_rows(const std::uint8_t* p, std::size_t n) const {
        for (std::size_t i = 0; i + 2 < n; ++i) {
            if (p[i] != 0x1B || p[i + 1] != '[') continue;
            std::size_t k = i + 2;
            int row = 0;
            while (k < n && p[k] >= '0' && p[k] <= '9') row = std::min(row * 10 + (p[k++] - '0'), 100000);
            while (k < n && (p[k] == ';' || (p[k] >= '0' && p[k] <= '9'))) ++k;
            if (k < n && p[k] == 'H' && row > row_limit) std::abort();
        }
    }
    std::uint16_t set_line(std::int16_t, std::uint8_t) override { return 0; }
    std::uint16_t transmit(std::int16_t, std::uint8_t) override {
        ++sent;
        return 0;
    }
    void transmit_run(std::int16_t, const std::uint8_t* p, std::size_t n) override {
        sent += n;
        if (row_limit > 0) check_rows(p, n);
    }
    std::uint8_t receive(std::int16_t) override {
        if (input.empty()) return 0;
        const std::uint8_t b = input.front();
        input.pop_front();
        return b;
    }
    std::uint16_t status(std::int16_t) override {
        return static_cast<std::uint16_t>((input.empty() ? 0 : status_data_ready) | (carrier ? status_carrier : 0));
    }
    std::uint16_t initialise(std::int16_t) override { return fossil_signature; }
    void deinitialise(std::int16_t) override {}
    void flush_output(std::int16_t) override {}
};

struct FastWaiter : CallerWaiter {
    std::uint64_t t = 0;
    std::uint64_t now_ms() override { return t += 7; }
    void wait(int ms) override { t += static_cast<std::uint64_t>(ms); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;

    Utf8KeyDecoder decoder;
    PositionAnswerScanner scanner;
    std::string keys;
    for (std::size_t i = 0; i < size; ++i) {
        const int k = decoder.feed(data[i]);
        if (k < -1 || k > 255) std::abort();
        int row = 0, col = 0;
        if (scanner.feed(data[i], keys, row, col) && (row < 0 || col < 0)) std::abort();
    }
    scanner.flush(keys);
    if (keys.size() > size) std::abort();  // nothing is made up

    // The query count does not depend on the pieces the bytes go out in.
    CallerQueryCounter whole, pieces;
    const std::size_t queries = whole.count(data, size);
    std::size_t counted = 0;
    for (std::size_t at = 0, len = 1; at < size; at += len, len = 1 + at % 13)
        counted += pieces.count(data + at, std::min(len, size - at));
    CallerQueryCounter stepped;
    std::size_t steps = 0;
    for (std::size_t i = 0; i < size; ++i) steps += stepped.step(data[i]);
    if (counted != queries || steps != queries || pieces.state != whole.state || stepped.state != whole.state ||
        queries > size / 4)
        std::abort();

    session = DoorSession{};
    session.ansi_enabled = (mode & 4) == 0;
    const CallerCharset charsets[] = {CallerCharset::cp437, CallerCharset::utf8, CallerCharset::automatic,
                                      CallerCharset::automatic};
    ScriptLink link;
    FastWaiter waiter;
    CallerScreen screen(&link, charsets[mode & 3], &waiter);
    // Odd bytes come from the caller, even ones go out from the door.
    std::string art;
    for (std::size_t i = 0; i < size; ++i) {
        if (i & 1)
            link.input.push_back(data[i]);
        else
            art += static_cast<char>(data[i]);
    }
    // The screen is painted (no probe, no plain text) with what the door writes: the caller's
    // window sizes then bound every row it addresses.
    const bool painted = session.ansi_enabled && charsets[mode & 3] == CallerCharset::utf8;
    std::uint32_t told = 0;
    caller_terminal_forget();
    for (std::size_t at = 0; at < art.size(); at += 97) {
        const std::string piece = art.substr(at, 97);
        if ((mode & 16) && piece.size() >= 4) {
            TelnetTerminal t;
            t.cols = static_cast<std::uint16_t>(static_cast<std::uint8_t>(piece[0]) * (mode & 32 ? 257 : 1));
            t.rows = static_cast<std::uint16_t>(static_cast<std::uint8_t>(piece[1]) % (mode & 64 ? 256 : 30));
            t.size_reports = ++told;
            caller_terminal_report(t);
            if (painted) link.row_limit = t.rows ? std::min<int>(t.rows, 25) : 25;
        } else if (painted && link.row_limit == 0) {
            link.row_limit = 25;
        }
        screen.transmit_run(0, reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        while (screen.status(0) & status_data_ready) screen.receive(0);
        if (mode & 8) screen.before_wait();
    }
    while (screen.status(0) & status_data_ready) screen.receive(0);
    link.carrier = false;
    screen.status(0);
    screen.flush_output(0);
    screen.deinitialise(0);
    return 0;
}
