// SPDX-License-Identifier: MIT
// adstat: reads door logs (ADSHOW.LOG) and tells which ads were seen, how often, by how many
// callers and for how long, and how the sessions ended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/version.h"
#include "tools/adstat/stats.h"

namespace {

constexpr std::string_view usage =
    "usage: adstat [--by=ad|day|node] [--since=WHEN] [--until=WHEN] [--csv|--json] [FILE...]\n"
    "Reads door logs (standard input when no FILE is given, or for -) and reports per ad: times\n"
    "shown, distinct callers, total and median seconds on screen, last shown; and the sessions:\n"
    "how many, how they ended, their median length, callers who left without an ad.\n"
    "WHEN is YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] (local time) or a time as the log writes it;\n"
    "--until=YYYY-MM-DD includes that day.\n"
    "  --by=ad|day|node  one row per ad (default), per day and ad, per node and ad\n"
    "  --csv, --json     comma-separated values, or one JSON object\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n";

// The options: one row each, and the id that main's switch acts on.
enum StatOption : int { stat_by, stat_since, stat_until, stat_csv, stat_json };
constexpr OptionSpec stat_options[] = {
    {"by", true, stat_by},       {"since", true, stat_since}, {"until", true, stat_until},
    {"csv", false, stat_csv},    {"json", false, stat_json},
};
constexpr CommandLineRules stat_rules = {
    .program = "adstat", .options = stat_options, .dash_words_are_operands = false, .help_operand = {}};

enum class Format { table, csv, json };

struct GroupWord {
    std::string_view word;
    GroupBy by;
};
constexpr GroupWord group_words[] = {{"ad", GroupBy::ad}, {"day", GroupBy::day}, {"node", GroupBy::node}};

int bad_usage(const std::string& why) {
    std::fprintf(stderr, "adstat: %s\n%s", why.c_str(), usage.data());
    return 2;
}

// False when the source could not be read; what it held until then is counted.
bool read_source(LogStats& stats, int fd, const std::string& name) {
    static char buffer[1 << 20];
    stats.begin_source(name);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "adstat: %s: %s\n", printable(name).c_str(), std::strerror(errno));
            stats.finish_source();
            return false;
        }
        if (n == 0) break;
        stats.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    stats.finish_source();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    StatOptions options;
    Format format = Format::table;
    const CommandLine line = command_line_parse(stat_rules, argc, argv);
    if (!line.error.empty()) return command_line_fail(line.error);
    if (line.info == CommandLine::Info::help) return command_line_print(usage);
    if (line.info == CommandLine::Info::version) return command_line_print(version_text("adstat"));
    for (const GivenOption& o : line.options) {
        const std::string_view value = o.value;
        switch (o.id) {
        case stat_csv: format = Format::csv; break;
        case stat_json: format = Format::json; break;
        case stat_by: {
            bool known = false;
            for (const GroupWord& g : group_words) {
                if (value == g.word) {
                    options.by = g.by;
                    known = true;
                }
            }
            if (!known) return bad_usage("--by takes ad, day or node, not \"" + printable(value) + "\"");
            break;
        }
        case stat_since:
        case stat_until: {
            const bool until = o.id == stat_until;
            std::int64_t t = 0;
            if (!parse_period_time(value, until, t))
                return bad_usage("cannot read the time \"" + printable(value) + "\" of " +
                                 (until ? "--until" : "--since"));
            (until ? options.until : options.since) = t;
            break;
        }
        }
    }
    std::vector<std::string> files(line.operands.begin(), line.operands.end());
    if (files.empty()) files.emplace_back("-");

    LogStats stats(options);
    bool all_read = true;
    for (const std::string& f : files) {
        if (f == "-") {
            all_read = read_source(stats, STDIN_FILENO, "standard input") && all_read;
            continue;
        }
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "adstat: %s: %s\n", printable(f).c_str(), std::strerror(errno));
            all_read = false;
            continue;
        }
        all_read = read_source(stats, fd, f) && all_read;
        ::close(fd);
    }

    for (const Unreadable& u : stats.unreadable())
        std::fprintf(stderr, "adstat: %s: %llu line%s not readable (the first is line %llu)\n",
                     printable(u.source).c_str(), static_cast<unsigned long long>(u.count), u.count == 1 ? "" : "s",
                     static_cast<unsigned long long>(u.first_line));

    const std::string report = format == Format::csv    ? report_csv(stats, options.by)
                               : format == Format::json ? report_json(stats, options.by)
                                                        : report_table(stats, options.by);
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "adstat: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return all_read ? 0 : 1;
}
