// SPDX-License-Identifier: MIT
// No DOS multitasker exists on Linux: the detections report none, and a release blocks in poll()
// on the caller's line and the keyboard for one short slice (or until input comes).
#include "platform/platform.h"

namespace {

struct LinuxMultitask final : MultitaskServices {
    bool desqview_check() override { return false; }
    std::uint8_t windows_check() override { return 0x00; }
    std::uint16_t dos_get_version() override { return 0x1606; }  // 6.22: below 10, so not OS/2
    // Never chosen here (no detection reports one); they give the processor away just the same.
    void desqview_pause() override { idle(); }
    void windows_release() override { idle(); }
    void idle() override { idle_wait(idle_slice_ms); }
};

}  // namespace

MultitaskServices* linux_multitask() {
    static LinuxMultitask services;
    return &services;
}
