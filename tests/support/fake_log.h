// SPDX-License-Identifier: MIT
// A door log sink that keeps its lines, on the fake clock of the test fixture.
#pragma once

#include <string>
#include <vector>

#include "door/log.h"
#include "support/fakes.h"

struct FakeLogSink : LogSink {
    FakeClock* clock = nullptr;
    std::vector<std::string> lines;

    LogStamp stamp() override {
        LogStamp s;
        s.year = 2026;
        s.month = 12;
        s.day = 22;
        const std::int64_t ms = clock ? clock->ms : 0;
        s.hour = static_cast<int>(ms / 3'600'000 % 24);
        s.minute = static_cast<int>(ms / 60'000 % 60);
        s.second = static_cast<int>(ms / 1000 % 60);
        s.utc_offset_minutes = 60;
        s.monotonic_ms = ms;
        return s;
    }
    std::uint32_t process_id() override { return 4242; }
    void write_line(std::string_view line) override { lines.emplace_back(line); }

    // The lines without their time, node and pid: "event field=value ...".
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            const std::size_t at = l.find(" pid=4242 ");
            out.push_back(at == std::string::npos ? l : l.substr(at + 10));
        }
        return out;
    }
};
