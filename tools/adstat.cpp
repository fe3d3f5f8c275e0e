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

#include "tools/adstat/stats.h"

#ifndef ADSHOW_VERSION
#define ADSHOW_VERSION "1.1.0"
#endif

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

constexpr std::string_view version_text =
    "adstat " ADSHOW_VERSION "\n"
    "Copyright (c) 2026 the adshow authors\n"
    "MIT License: free to use, change and share; there is no warranty.\n";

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
    std::vector<std::string> files;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!options_end && a == "-h") {
            std::fputs(usage.data(), stdout);
            return 0;
        }
        if (options_end || a == "-" || a.substr(0, 2) != "--") {
            if (!options_end && a.size() > 1 && a[0] == '-') return bad_usage("unknown option " + printable(a));
            files.emplace_back(a);
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string_view name = a.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : a.substr(eq + 1);
        if (a == "--") {
            options_end = true;
        } else if (a == "--help") {
            std::fputs(usage.data(), stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs(version_text.data(), stdout);
            return 0;
        } else if (a == "--csv") {
            format = Format::csv;
        } else if (a == "--json") {
            format = Format::json;
        } else if (name == "--by") {
            bool known = false;
            for (const GroupWord& g : group_words) {
                if (value == g.word) {
                    options.by = g.by;
                    known = true;
                }
            }
            if (!known) return bad_usage("--by takes ad, day or node, not \"" + printable(value) + "\"");
        } else if (name == "--since" || name == "--until") {
            std::int64_t t = 0;
            if (!parse_period_time(value, name == "--until", t))
                return bad_usage("cannot read the time \"" + printable(value) + "\" of " + std::string(name));
            (name == "--since" ? options.since : options.until) = t;
        } else {
            return bad_usage("unknown option " + printable(a));
        }
    }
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
