// SPDX-License-Identifier: MIT
// A spool the platform provides for bytes sent to the caller that the local screen has not drawn
// yet: kept outside the door's own memory, read back once to be drawn, freed as they are drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct ByteSpool {
    virtual ~ByteSpool() = default;
    // Keeps the bytes after those kept so far (the first byte kept after a reset is offset 0).
    // False when they could not all be kept (no space): what was kept before stays readable.
    virtual bool append(std::string_view bytes) = 0;
    // Reads kept bytes from `offset` into `out`; how many came (fewer only at the end of what was
    // kept, none on an error).
    virtual std::size_t read(std::uint64_t offset, std::span<char> out) = 0;
    // The bytes before `offset` will not be read again: their storage may be given back.
    virtual void forget(std::uint64_t offset) = 0;
    // Empty again, its storage given back.
    virtual void reset() = 0;
    // At most this many bytes should wait in it at a time.
    virtual std::uint64_t bound() const = 0;
};

// A spool that keeps nothing itself: the bytes are those of a file the platform holds unchanged
// while they wait (door/held_file.h), read back from it. The hold may break (someone waits to
// write the file, and waits until the door lets go): what waits must then be kept elsewhere
// before reset() lets go of the file.
struct HeldBytes : ByteSpool {
    virtual bool intact() = 0;
};
