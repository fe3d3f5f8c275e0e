// SPDX-License-Identifier: MIT
// The caller screen over arbitrary bytes: the first byte picks the charset, the rest is split into
// what the caller's terminal sends (probe answers, keys, UTF-8) and what the door writes (art for
// the caller-side model and its paint). Also the key decoder, the answer scanner and the query
// counter on their own.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>

#include "door/session.h"
#include "platform/caller_screen.h"

namespace {

struct ScriptLink : FossilDriver {
    std::deque<std::uint8_t> input;
    std::size_t sent = 0;
    bool carrier = true;
    std::uint16_t set_line(std::int16_t, std::uint8_t) override { return 0; }
    std::uint16_t transmit(std::int16_t, std::uint8_t) override {
        ++sent;
        return 0;
    }
    void transmit_run(std::int16_t, const std::uint8_t*, std::size_t n) override { sent += n; }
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
    for (std::size_t at = 0; at < art.size(); at += 97) {
        const std::string piece = art.substr(at, 97);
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
