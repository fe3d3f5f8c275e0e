// SPDX-License-Identifier: MIT
// How the emulator reads the parameters of a control sequence. Shared by door/ansi.cpp and
// door/ansi_cursor.cpp only, so that the cursor tracker reads them exactly as the emulator does.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/text.h"

namespace ansi_number {

struct Split {
    std::string_view before, after;
    bool found;
};

inline Split split_first(std::string_view p) {
    auto pos = p.find(';');
    if (pos == std::string_view::npos) return {p, {}, false};
    return {p.substr(0, pos), p.substr(pos + 1), true};
}

// The shared number reading, with the common case (up to nine plain digits) done here.
inline std::int32_t number(std::string_view p) {
    if (p.empty()) return 0;
    if (p.size() <= 9) {
        std::int32_t v = 0;
        for (char c : p) {
            const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
            if (d > 9) return read_number(p);
            v = v * 10 + static_cast<std::int32_t>(d);
        }
        return v;
    }
    return read_number(p);
}

// The count of a move: at least 1 (0, empty and unreadable give 1).
inline std::int64_t count(std::string_view p) {
    std::int32_t n = number(p);
    return n < 1 ? 1 : n;
}

}  // namespace ansi_number
