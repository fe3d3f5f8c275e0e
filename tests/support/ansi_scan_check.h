// SPDX-License-Identifier: MIT
// The scanner against the emulator itself, for the unit tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi.h"
#include "door/text.h"

// Sizes from 1 to `most` bytes, enough to cut `total`.
inline std::vector<std::size_t> ansi_random_pieces(std::mt19937& rng, std::size_t total, std::size_t most) {
    std::uniform_int_distribution<std::size_t> size(1, most);
    std::vector<std::size_t> v;
    for (std::size_t sum = 0; sum < total; sum += v.back()) v.push_back(size(rng));
    return v;
}

inline const char* ansi_parse_name(AnsiParse s) {
    switch (s) {
    case AnsiParse::text: return "text";
    case AnsiParse::escape: return "escape";
    case AnsiParse::control: return "control";
    }
    return "?";
}

// Feeds `bytes` in pieces of the sizes given (0 taken as 1; the rest in one piece when they run
// out) both to the local emulator `ansi`, stopping at every answered query, and to ansi_next_query
// from the emulator's state at the start. The emulator must be in remote mode, answering to the
// caller. Empty when both find the same queries and the scanner's state equals the emulator's at
// every query and at the end of every piece; otherwise what differs first.
inline std::string ansi_scan_mismatch(std::string_view bytes, const std::vector<std::size_t>& pieces) {
    AnsiParse s = ansi_parse_state(ansi);
    Text answer;
    std::size_t at = 0;
    for (std::size_t k = 0; at < bytes.size(); ++k) {
        const std::size_t len =
            k < pieces.size() ? std::min(std::max<std::size_t>(pieces[k], 1), bytes.size() - at) : bytes.size() - at;
        const std::string_view piece = bytes.substr(at, len);
        std::size_t drawn = 0, scanned = 0;
        for (;;) {
            bool answered = false;
            if (drawn < len) {
                drawn += ansi_write_upto_answer(ansi, piece.substr(drawn), answer);
                answered = !answer.empty();
            }
            const std::size_t q = ansi_next_query(s, piece.substr(scanned));
            const bool found = q < len - scanned;
            const std::size_t emulator_at = at + drawn - 1, scanner_at = at + scanned + q;
            if (answered != found || (found && emulator_at != scanner_at)) {
                return "piece at " + std::to_string(at) + ": emulator answers " +
                       (answered ? "at " + std::to_string(emulator_at) : std::string("nothing")) + ", scanner finds " +
                       (found ? std::to_string(scanner_at) : std::string("nothing"));
            }
            if (s != ansi_parse_state(ansi)) {
                return "state after byte " + std::to_string(found ? scanner_at : at + len - 1) + ": emulator " +
                       ansi_parse_name(ansi_parse_state(ansi)) + ", scanner " + ansi_parse_name(s);
            }
            if (!found) break;
            scanned += q + 1;
        }
        at += len;
    }
    return {};
}
