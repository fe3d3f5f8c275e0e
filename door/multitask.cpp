// SPDX-License-Identifier: MIT
#include "door/multitask.h"

#include <algorithm>
#include <array>

#include "door/limits.h"
#include "door/session.h"

namespace {

// Installation-check answers that mean no enhanced-mode Windows: none, Windows/386 2.x (01h, FFh),
// standard or real mode (80h).
constexpr std::array<std::uint8_t, 4> windows_absent = {0x00, 0x01, 0x80, 0xFF};

}  // namespace

bool desqview_present() {
    MultitaskServices* m = door_platform.multitask;
    return m && m->desqview_check();
}

bool windows_present() {
    MultitaskServices* m = door_platform.multitask;
    if (!m) return false;
    const std::uint8_t al = m->windows_check();
    // Any answer outside the list counts as present.
    return std::find(windows_absent.begin(), windows_absent.end(), al) == windows_absent.end();
}

std::uint16_t dos_version() {
    MultitaskServices* m = door_platform.multitask;
    if (!m) return 0;
    const std::uint16_t v = m->dos_get_version();
    const auto major = static_cast<std::uint8_t>(v & 0xFF);
    const auto minor = static_cast<std::uint8_t>(v >> 8);
    // The result holds a tenth of the major number in the high byte and the minor in the low byte:
    // major 20, minor 30 gives 0x021E, while a major below 10 gives a high byte of 0.
    return static_cast<std::uint16_t>((major / 10) << 8 | minor);
}

void release_time_slice() {
    MultitaskServices* m = door_platform.multitask;
    if (!m) return;
    // DESQview is asked first, so it wins when both flags are set. With neither, idle receives the
    // next due moment so that the wait does not outlast a duty.
    if (session.desqview)
        m->desqview_pause();
    else if (session.windows_os2)
        m->windows_release();
    else
        m->idle(door_next_due_ms());
}
