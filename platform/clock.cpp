// SPDX-License-Identifier: MIT
// The system clock: local time of day with hundredths, and a monotonic clock for the platform.
#include <ctime>

#include "platform/platform.h"

namespace {

struct LinuxClock final : Clock {
    ClockTime now() override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        std::tm local{};
        ::localtime_r(&ts.tv_sec, &local);
        ClockTime t;
        t.hour = static_cast<std::uint16_t>(local.tm_hour);
        t.minute = static_cast<std::uint16_t>(local.tm_min);
        // A leap second (60) reads as the last second of the minute.
        t.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
        t.hundredths = static_cast<std::uint16_t>(ts.tv_nsec / 10'000'000);
        return t;
    }
    std::uint64_t monotonic_ms() override { return ::monotonic_ms(); }
};

}  // namespace

Clock* linux_clock() {
    static LinuxClock clock;
    return &clock;
}

std::uint64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec / 1'000'000);
}
