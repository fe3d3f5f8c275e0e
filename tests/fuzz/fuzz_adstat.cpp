// SPDX-License-Identifier: MIT
// The door log's line reader and adstat's counting over arbitrary bytes: nothing crashes, every
// report is produced, and any value the door writes reads back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/logline.h"
#include "tools/adstat/stats.h"

namespace {

// Starts of real lines, so that mutations reach past the fixed fields.
constexpr std::string_view heads[] = {
    "",
    "2026-12-22T08:31:08+01:00 node=1 pid=42 ad ad=2 file=",
    "2026-12-22T08:31:08+01:00 node=1 pid=42 start name=",
    "2026-12-22T08:31:08-03:30 node=7 pid=9 end reason=quit code=0 seconds=",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view head = heads[data[0] % std::size(heads)];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Whatever the bytes, a value written by the door is one inert line and reads back as it was.
    const LogField f[] = {{"name", rest}, {"seconds", "3"}};
    const std::string line = log_format_line(LogStamp{}, 1, 1, "start", f);
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    LogRecord r;
    if (!log_parse_line(line, r) || r.get("name") != rest || r.get("seconds") != "3") std::abort();

    // The bytes as a log in pieces, behind a real line start.
    const auto by = static_cast<GroupBy>(data[0] % 3);
    LogStats stats(StatOptions{by, {}, {}});
    stats.begin_source("fuzz");
    stats.feed(head);
    const std::size_t cut = rest.size() / 2;
    stats.feed(rest.substr(0, cut));
    stats.feed(rest.substr(cut));
    stats.finish_source();
    for (const std::string& out : {report_table(stats, by), report_csv(stats, by), report_json(stats, by)})
        for (char c : out)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || static_cast<unsigned char>(c) >= 0x7F)
                std::abort();  // nothing from a log reaches the sysop's terminal raw
    std::int64_t t = 0;
    (void)parse_period_time(rest, data[0] & 1, t);
    return 0;
}
