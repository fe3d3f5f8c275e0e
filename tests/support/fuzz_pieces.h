// SPDX-License-Identifier: MIT
// Piece sizes for a fuzz input of `size` bytes, drawn from `seed`: 1 to `most` bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::size_t> fuzz_pieces(std::uint8_t seed, std::size_t size, std::size_t most) {
    std::vector<std::size_t> pieces;
    std::uint32_t rng = seed * 2654435761u + 1;
    for (std::size_t sum = 0; sum < size; sum += pieces.back()) {
        rng = rng * 1103515245u + 12345u;
        pieces.push_back(1 + (rng >> 16) % most);
    }
    return pieces;
}
