// SPDX-License-Identifier: MIT
// No DOS multitasker exists on Linux: the detections report none, and a release blocks in poll()
// on the caller's line and the keyboard until input comes or the next duty of the waits is due.
#include "door/limits.h"
#include "platform/platform.h"

namespace {

struct LinuxMultitask final : MultitaskServices {
    bool desqview_check() override { return false; }
    std::uint8_t windows_check() override { return 0x00; }
    std::uint16_t dos_get_version() override { return 0x1606; }  // 6.22: below 10, so not OS/2
    // Never chosen here (no detection reports one); they give the processor away just the same.
    void desqview_pause() override { idle(door_next_due_ms()); }
    void windows_release() override { idle(door_next_due_ms()); }
    void idle(std::uint64_t due_ms) override { idle_wait_until(due_ms); }
};

}  // namespace

MultitaskServices* linux_multitask() {
    static LinuxMultitask services;
    return &services;
}
