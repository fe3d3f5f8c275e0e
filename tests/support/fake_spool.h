// SPDX-License-Identifier: MIT
// The platform's spool in memory, with room that runs out, reads that fail, and a record of how
// it was used.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/spool.h"

struct FakeSpool : ByteSpool {
    std::uint64_t bound_bytes = 1 << 20;
    std::uint64_t room = ~std::uint64_t{0};             // appends that would pass this many bytes fail
    std::uint64_t reads_fail_from = ~std::uint64_t{0};  // reads at or past this offset fail
    // What it holds: the bytes from offset `base` on, those before forgotten.
    std::string held;
    std::uint64_t base = 0;
    std::uint64_t peak_held = 0;
    int failed_appends = 0, resets = 0;

    std::uint64_t end() const { return base + held.size(); }

    bool append(std::string_view bytes) override {
        if (end() + bytes.size() > room) {
            ++failed_appends;
            return false;
        }
        held.append(bytes);
        peak_held = std::max<std::uint64_t>(peak_held, held.size());
        return true;
    }
    std::size_t read(std::uint64_t offset, std::span<char> out) override {
        if (offset >= reads_fail_from) return 0;
        EXPECT_GE(offset, base) << "a forgotten byte read again";
        if (offset < base || offset >= end()) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end() - offset));
        std::memcpy(out.data(), held.data() + (offset - base), n);
        return n;
    }
    void forget(std::uint64_t offset) override {
        EXPECT_LE(offset, end()) << "bytes never kept forgotten";
        if (offset <= base) return;
        const std::uint64_t to = std::min(offset, end());
        held.erase(0, static_cast<std::size_t>(to - base));
        base = to;
    }
    void reset() override {
        ++resets;
        held.clear();
        base = 0;
    }
    std::uint64_t bound() const override { return bound_bytes; }
};
