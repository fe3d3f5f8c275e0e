// SPDX-License-Identifier: MIT
// Multitasker detection and giving the processor back while the door waits.
#pragma once

#include <cstdint>

// The services behind detection and release. On Linux no DOS multitasker exists: the detections
// report false and `idle` blocks in poll() on the caller's line and the keyboard until input comes
// or `due_ms` (the Clock's monotonic milliseconds) is reached.
struct MultitaskServices {
    virtual ~MultitaskServices() = default;
    virtual bool desqview_check() = 0;       // DOS 2Bh with CX 4445h DX 5351h: true unless AL FFh
    virtual std::uint8_t windows_check() = 0; // INT 2Fh AX 1600h: AL
    virtual std::uint16_t dos_get_version() = 0; // DOS 30h: AL major, AH minor
    virtual void desqview_pause() = 0;       // INT 15h AX 1000h
    virtual void windows_release() = 0;      // INT 2Fh AX 1680h
    // No multitasker: the platform's own way. `due_ms` is the next moment a duty of the waits falls
    // due; once it has passed (the duty has not run yet) the release must not block.
    virtual void idle(std::uint64_t due_ms) = 0;
};

bool desqview_present();
bool windows_present();
std::uint16_t dos_version();
void release_time_slice();
