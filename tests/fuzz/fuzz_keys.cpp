// SPDX-License-Identifier: MIT
// The sysop's key decoder over arbitrary terminal bytes, fed in pieces with the ESC timeout
// running in between. The pending buffer never passes its size and empties once the timeout has
// passed; every 0 in the key queue is followed by a scan code; and the same bytes fed in large
// blocks or in small pieces (no timeout between) give the same keys.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_keys: %s\n", what);
    std::abort();
}

// Drains the queue; a 0 must come with the scan code after it.
void drain(std::string& keys) {
    while (local_keys_waiting()) {
        const std::uint8_t k = local_keys_pop();
        keys += static_cast<char>(k);
        if (k == 0) {
            if (!local_keys_waiting()) fail("an extended key without its scan code");
            const std::uint8_t scan = local_keys_pop();
            if (scan == 0) fail("scan code 0");
            keys += static_cast<char>(scan);
        }
    }
}

void check_pending(const KeyDecoder& d) {
    if (d.pending_len < 0 || d.pending_len > static_cast<int>(sizeof d.pending)) fail("pending out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte shapes the pieces: their length and the time between them.
    const unsigned shape = data[0];
    ++data;
    --size;

    local_keys_clear();
    KeyDecoder timed;
    std::string timed_keys;
    std::uint64_t now = 1000;
    for (std::size_t at = 0, piece = 0; at < size; ++piece) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + ((shape + piece * 7) % 17));
        timed.feed(data + at, n, now);
        check_pending(timed);
        drain(timed_keys);
        at += n;
        now += (shape >> 4) * 10 * (piece % 3);  // 0 to 150 ms: sometimes past the ESC timeout
        timed.timeout(now);
        check_pending(timed);
        drain(timed_keys);
    }
    timed.timeout(now + key_escape_timeout_ms);
    if (timed.pending_len != 0) fail("bytes left pending after the timeout");
    drain(timed_keys);

    // No timeout in between: the pieces do not matter.
    KeyDecoder whole, pieces;
    std::string whole_keys, piece_keys;
    // Fed in large blocks (drained between, so the queue of 512 keys never overflows).
    for (std::size_t at = 0; at < size; at += 128) {
        whole.feed(data + at, std::min<std::size_t>(size - at, 128), 0);
        drain(whole_keys);
    }
    whole.timeout(key_escape_timeout_ms);
    drain(whole_keys);
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + (shape + at) % 5);
        pieces.feed(data + at, n, 0);
        drain(piece_keys);
        at += n;
    }
    pieces.timeout(key_escape_timeout_ms);
    drain(piece_keys);
    if (whole_keys != piece_keys) fail("the keys depend on how the bytes were split");
    return 0;
}
