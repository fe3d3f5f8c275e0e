// SPDX-License-Identifier: MIT
// Arbitrary bytes, cut into pieces, to the position-query scanner and to the emulator: the same
// queries at the same bytes and the same parse state at every query and piece end, or abort. The
// first byte picks the start state and the piece sizes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi.h"
#include "door/session.h"
#include "support/ansi_scan_check.h"
#include "support/fuzz_pieces.h"
#include "tools/preview_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool bound = (preview_bind(), true);
    (void)bound;
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    ++data;
    --size;

    preview_start_screen();
    session.local_mode = false;  // the emulator answers (held, never sent)
    constexpr std::string_view prefixes[] = {"", "\x1b", "\x1b[1"};
    ansi_write(prefixes[seed % 3]);

    // Small pieces for half the seeds, up to 4 KiB for the others.
    const std::vector<std::size_t> pieces = fuzz_pieces(seed, size, seed & 8 ? 4096 : 16);
    const std::string mismatch =
        ansi_scan_mismatch(std::string_view(reinterpret_cast<const char*>(data), size), pieces);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "fuzz_ansi_scan: %s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
