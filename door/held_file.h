// SPDX-License-Identifier: MIT
// A display file the platform opened and holds unchanged while the door shows it: the driver may
// then send runs of it from the file itself, and the local screen draw them from it later, both
// being the bytes the door read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct HeldFile {
    virtual ~HeldFile() = default;  // closes the file, letting go of the hold
    // Reads from `offset` into `out`: how many bytes came (fewer only at the file's end), or -1 with
    // `error` (an errno value) when the read failed.
    virtual long read_at(std::uint64_t offset, std::span<char> out, int& error) = 0;
    // The hold stands and nobody waits to write the file: its bytes are still those read before.
    virtual bool intact() = 0;
    // Lets go of the hold (someone waits to write the file, or it is shown); the file stays open
    // for reading.
    virtual void let_go() = 0;
    // The platform's handle of the file, for the driver (FileRun::fd).
    virtual int handle() const = 0;
};
