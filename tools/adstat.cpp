// SPDX-License-Identifier: MIT
// adstat: reads door logs (ADSHOW.LOG) and tells which ads were seen, how often, by how many
// callers and for how long, and how the sessions ended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/version.h"
#include "door/text.h"
#include "tools/adstat/stats.h"
#include "tools/web/canvas.h"
#include "tools/web/font.h"
#include "tools/web/gallery.h"
#include "tools/web/output.h"
#include "tools/web/png.h"
#include "tools/web/report.h"
#include "tools/web/sauce.h"

namespace {

// Parses the options, pushes the bytes of each source through one or more LogStats objects, then
// formats what they counted. main sets up one counter for the text reports, or three with
// different groupings for the web page, and read_source hands each piece it reads to each of them,
// so an input that cannot be read twice still serves them all. Only when the sources are done are
// the unreadable lines reported and the output built. A source that fails does not stop the run:
// the rest is still read and reported, and the exit code becomes 1.
constexpr std::string_view usage =
    "usage: adstat [--by=ad|day|node] [--since=WHEN] [--until=WHEN] [--csv|--json] [FILE...]\n"
    "       adstat --html=OUT [--dir=FOLDER] [--since=WHEN] [--until=WHEN] [FILE...]\n"
    "Reads door logs (standard input when no FILE is given, or for -) and reports per ad: times\n"
    "shown, distinct callers, total and median seconds on screen, last shown; and the sessions:\n"
    "how many, how they ended, their median length, callers who left without an ad.\n"
    "WHEN is YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] (local time) or a time as the log writes it;\n"
    "--until=YYYY-MM-DD includes that day.\n"
    "  --by=ad|day|node  one row per ad (default), per day and ad, per node and ad\n"
    "  --csv, --json     comma-separated values, or one JSON object\n"
    "  --html=OUT        the report as one web page with charts, written to OUT\n"
    "  --dir=FOLDER      the door folder whose ads the page shows as thumbnails (default: the\n"
    "                    folder of the first FILE)\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n";

// The options: one row each, and the id that main's switch acts on.
enum StatOption : int { stat_by, stat_since, stat_until, stat_csv, stat_json, stat_html, stat_dir, stat_option_count };
constexpr OptionSpec stat_options[] = {
    {"by", true, stat_by},       {"since", true, stat_since}, {"until", true, stat_until},
    {"csv", false, stat_csv},    {"json", false, stat_json},  {"html", true, stat_html},
    {"dir", true, stat_dir},
};
// Ties the table to the enum: an id added without its row, or a row without its id, stops the
// build here.
static_assert(std::size(stat_options) == stat_option_count);
constexpr CommandLineRules stat_rules = {
    .program = "adstat", .options = stat_options, .dash_words_are_operands = false, .help_operand = {}};

// The text output's form; when both --csv and --json are given, the later one wins. With --html it
// is not consulted, because main returns before it chooses a text report.
enum class Format { table, csv, json };

struct GroupWord {
    std::string_view word;
    GroupBy by;
};
constexpr GroupWord group_words[] = {{"ad", GroupBy::ad}, {"day", GroupBy::day}, {"node", GroupBy::node}};

// Prints the reason and then the whole usage text. Passing usage.data() to %s works because the
// view covers a complete string literal, whose terminating zero follows it; a view of part of a
// string would not do here. The result 2 is main's exit code for bad arguments, apart from the 1
// for input or output that failed.
int bad_usage(const std::string& why) {
    std::fprintf(stderr, "adstat: %s\n%s", why.c_str(), usage.data());
    return 2;
}

// False when the source could not be read; what it held until then is counted (by every one of
// `all`, each grouping its own way).
bool read_source(std::vector<LogStats>& all, int fd, const std::string& name) {
    // One MiB is too much to put on the stack without need, so the buffer is static and reused for
    // each source. That makes this function unfit for calls from several threads at once.
    static char buffer[1 << 20];
    for (LogStats& stats : all) stats.begin_source(name);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "adstat: %s: %s\n", printable(name).c_str(), std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        for (LogStats& stats : all) stats.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    // Also reached after a read error, so a line left half read is counted as cut and does not run
    // into the next source.
    for (LogStats& stats : all) stats.finish_source();
    return ok;
}

// Each ad's thumbnail, drawn from the door folder's N.ANS (by its number, never by a name from the
// log). Ads whose file is not there have none.
std::map<int, std::string> thumbnails(const std::string& folder, const std::vector<AdRow>& ads) {
    std::map<int, std::string> out;
    VgaFont font;
    std::string error;
    // Without a font nothing can be drawn. The caller gets an empty map and still writes its page.
    if (!font_load({}, font, error)) {
        std::fprintf(stderr, "adstat: no thumbnails: %s\n", error.c_str());
        return out;
    }
    for (const AdRow& r : ads) {
        if (r.key.ad < 1 || r.key.ad > gallery_ads_max) continue;  // no ad of the door's
        const std::string name = std::to_string(r.key.ad) + ".ANS";
        const std::string path = dos_path(folder.empty() ? name : folder + "/" + name);
        Canvas screen;
        std::string png;
        // The tests run from cheap to costly: an ad already drawn is skipped before its file is
        // opened again. A file that cannot be drawn is passed over without a message, and the loop
        // goes on with the next ad.
        if (path.empty() || out.count(r.key.ad) || !canvas_from_file(path, View::screen, screen, error)) continue;
        if (png_thumbnail(screen, font, PngStyle{9, sauce_read(path).ice}, thumbnail_scale * 2, png, error))
            out[r.key.ad] = png;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    StatOptions options;
    Format format = Format::table;
    std::string html, folder;
    bool folder_given = false;
    const CommandLine line = command_line_parse(stat_rules, argc, argv);
    if (!line.error.empty()) return command_line_fail(line.error);
    if (line.info == CommandLine::Info::help) return command_line_print(usage);
    if (line.info == CommandLine::Info::version) return command_line_print(version_text("adstat"));
    for (const GivenOption& o : line.options) {
        const std::string_view value = o.value;
        switch (o.id) {
        case stat_csv: format = Format::csv; break;
        case stat_json: format = Format::json; break;
        case stat_html:
            if (value.empty()) return bad_usage("--html needs a file name");
            html = value;
            break;
        case stat_dir:
            folder = value;
            folder_given = true;
            break;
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
            // Both options share the parser. The flag makes a bare date mean the start of the next
            // day for --until, which suits the exclusive upper bound.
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
    // From here on no operand and a single "-" are the same case.
    if (files.empty()) files.emplace_back("-");

    // The page's charts need every grouping; the text reports one.
    std::vector<LogStats> all{LogStats(html.empty() ? options : StatOptions{GroupBy::ad, options.since, options.until})};
    // The order of the counters is fixed by their use below: all[0] groups by ad, all[1] by day
    // and all[2] by node, as they are passed to report_html. The period is copied to each, and a
    // --by given along with --html has no effect.
    if (!html.empty()) {
        for (GroupBy by : {GroupBy::day, GroupBy::node}) {
            StatOptions o = options;
            o.by = by;
            all.emplace_back(o);
        }
    }
    // Taken only after the vector has stopped growing; an emplace_back after this line could move
    // the elements and leave the reference dangling.
    const LogStats& stats = all[0];
    bool all_read = true;
    for (const std::string& f : files) {
        if (f == "-") {
            // The call stands before && so that it runs even when an earlier source has failed;
            // the other way round the remaining sources would be skipped.
            all_read = read_source(all, STDIN_FILENO, "standard input") && all_read;
            continue;
        }
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that does not open costs its own figures and the exit code 1, but the files after
        // it are still read.
        if (fd < 0) {
            std::fprintf(stderr, "adstat: %s: %s\n", printable(f).c_str(), std::strerror(errno));
            all_read = false;
            continue;
        }
        all_read = read_source(all, fd, f) && all_read;
        ::close(fd);
    }

    // One counter is enough here: the groupings see the same bytes and reject the same lines, so
    // asking each would repeat the messages.
    for (const Unreadable& u : stats.unreadable())
        std::fprintf(stderr, "adstat: %s: %llu line%s not readable (the first is line %llu)\n",
                     printable(u.source).c_str(), static_cast<unsigned long long>(u.count), u.count == 1 ? "" : "s",
                     static_cast<unsigned long long>(u.first_line));

    if (!html.empty()) {
        if (!folder_given && files[0] != "-") {
            // "logs/ADSHOW.LOG" gives the folder "logs/", while a bare "ADSHOW.LOG" gives an empty
            // one, for which thumbnails uses the file name alone, relative to the current
            // directory.
            const std::size_t slash = files[0].rfind('/');
            folder = slash == std::string::npos ? "" : files[0].substr(0, slash + 1);
        }
        // When the first source is standard input and no --dir was given, there is no folder to
        // look in, so the page gets no thumbnails.
        const std::map<int, std::string> thumbs =
            !folder_given && files[0] == "-" ? std::map<int, std::string>{} : thumbnails(folder, stats.ad_rows());
        std::string error;
        if (!write_whole_file(html, report_html(all[0], all[1], all[2], thumbs), error)) {
            std::fprintf(stderr, "adstat: %s\n", printable(error).c_str());
            return 1;
        }
        // The page has been written even if a source failed; the exit code tells that its figures
        // are incomplete.
        return all_read ? 0 : 1;
    }

    const std::string report = format == Format::csv    ? report_csv(stats, options.by)
                               : format == Format::json ? report_json(stats, options.by)
                                                        : report_table(stats, options.by);
    std::fwrite(report.data(), 1, report.size(), stdout);
    // Output can still sit in the stdio buffer, so a full disk or a closed pipe may show itself
    // only at this flush.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "adstat: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return all_read ? 0 : 1;
}
