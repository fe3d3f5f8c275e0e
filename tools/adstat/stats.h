// SPDX-License-Identifier: MIT
// adstat's reading and counting: door log lines in, per-ad and per-session figures out.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "door/log_words.h"
#include "door/logline.h"

enum class GroupBy { ad, day, node };

struct StatOptions {
    GroupBy by = GroupBy::ad;
    std::optional<std::int64_t> since;  // epoch seconds, inclusive
    std::optional<std::int64_t> until;  // epoch seconds, exclusive
};

struct AdKey {
    std::string day;  // GroupBy::day: the date as the door wrote it
    unsigned node = 0;  // GroupBy::node
    int ad = 0;
    auto operator<=>(const AdKey&) const = default;
};

struct AdRow {
    AdKey key;
    std::string file;
    std::uint64_t shown = 0;
    std::uint64_t callers = 0;
    std::uint64_t total_seconds = 0;
    double median_seconds = 0;
    std::string last_shown;  // time as written
};

// How sessions ended, in the order the report lists them: the door's reasons in its order, then
// "unknown" (also for a word this adstat does not know), then "unfinished" (no end in the logs).
constexpr auto end_reasons = [] {
    std::array<std::string_view, std::size(end_reason_words) + 1> r{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(end_reason_words); ++i)
        if (static_cast<EndReason>(i) != EndReason::unknown) r[n++] = end_reason_words[i];
    r[n++] = log_word(EndReason::unknown);
    r[n] = "unfinished";
    return r;
}();

struct SessionSummary {
    std::uint64_t count = 0;
    std::uint64_t ended[std::size(end_reasons)] = {};
    double median_seconds = 0;
    std::uint64_t without_ad = 0;  // reached the menu and left without seeing an ad
};

struct Unreadable {
    std::string source;
    std::uint64_t count = 0;
    std::uint64_t first_line = 0;
};

class LogStats {
public:
    // The longest line read: a door writes far shorter ones (a value is cut at 255 bytes before
    // escaping), and a longer one (a damaged log, one without line ends) is counted unreadable
    // without being held, so memory does not follow the longest line.
    static constexpr std::size_t max_line = 64 * 1024;

    explicit LogStats(StatOptions options = {}) : options_(options) {}

    // One source (a file, standard input) in pieces of any size; finish_source at its end counts
    // a last line without a line end as cut.
    void begin_source(std::string name);
    void feed(std::string_view bytes);
    void finish_source();
    // One whole line without its line end; longer than max_line it is unreadable.
    void line(std::string_view text);

    std::vector<AdRow> ad_rows() const;
    SessionSummary sessions() const;
    std::uint64_t lines_read() const { return lines_; }
    std::uint64_t lines_unreadable() const;
    const std::vector<Unreadable>& unreadable() const { return unreadable_; }

private:
    struct Session {
        std::string caller;
        bool started = false;
        bool start_in_period = false;
        std::uint64_t ads = 0;
    };
    struct AdAcc {
        std::string file;
        std::uint64_t shown = 0, total = 0;
        std::vector<std::uint32_t> seconds;
        std::unordered_set<std::string> callers;
        std::int64_t last_epoch = 0;
        std::string last_time;
    };

    bool in_period(std::int64_t epoch) const;
    Session& session_of(const LogRecord& r);
    // `reason` indexes end_reasons.
    void count_end(const Session& s, std::size_t reason, const std::uint32_t* seconds);
    void bad_line();

    StatOptions options_;
    LogRecord record_;
    std::string carry_;
    bool overlong_ = false;  // the line being read has gone past max_line: skipped to its end
    std::string source_;
    std::uint64_t source_line_ = 0;
    std::uint64_t lines_ = 0;
    std::vector<Unreadable> unreadable_;
    std::unordered_map<std::uint64_t, Session> open_;
    std::map<AdKey, AdAcc> ads_;
    SessionSummary summary_;
    std::vector<std::uint32_t> lengths_;
};

// Reads a --since/--until value: YYYY-MM-DD (local midnight; for until, the end of that day),
// YYYY-MM-DDTHH:MM[:SS] in local time, or a time with its offset as the log writes it.
bool parse_period_time(std::string_view text, bool end_of_day, std::int64_t& epoch);

// Text from a log made safe for a terminal: control bytes and bytes outside ASCII become '?'.
std::string printable(std::string_view s);

// The three reports.
std::string report_table(const LogStats& stats, GroupBy by);
std::string report_csv(const LogStats& stats, GroupBy by);
std::string report_json(const LogStats& stats, GroupBy by);
