// SPDX-License-Identifier: MIT
#include "tools/adstat/stats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

// Turns the bytes of door logs into per-ad and per-session figures and formats these as table, CSV
// or JSON. For each source the calls are begin_source, feed any number of times, then
// finish_source; feed cuts the bytes into lines and line() sorts each by its event. Sessions still
// running are held in open_ under node and process id, and both they and the ad figures live on
// across sources, so a session may start in one file and end in the next. The const getters
// compute rows and summary from that state, and the reports build their text from them alone.
constexpr std::size_t reason_index(std::string_view word) {
    const std::string_view known = log_word(end_reason_of(word));
    for (std::size_t i = 0; i < std::size(end_reasons); ++i)
        if (end_reasons[i] == known) return i;
    return 0;
}
// The last slot of end_reasons, for sessions whose end was not found.
constexpr std::size_t unfinished_index = std::size(end_reasons) - 1;
// Proves at compile time that a reason word the table does not know lands in the "unknown" slot.
static_assert(end_reasons[reason_index("no such word")] == log_word(EndReason::unknown));

// Accepts the text only if the number takes up all of it: "12" passes, while "12x", an empty text
// and a value too large for T fail. For an unsigned T a minus sign fails as well.
template <typename T>
bool number(std::string_view s, T& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

// Takes its vector by value because nth_element reorders it, and the stored seconds must stay as
// they are. With an even count the two middle values are averaged: for 10, 1, 3, 2 mid is 2, the
// element there becomes 3, the largest before it is 2, and the result is 2.5. No values give 0.
double median_of(std::vector<std::uint32_t> v) {
    if (v.empty()) return 0;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const double upper = v[mid];
    if (v.size() % 2) return upper;
    const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

// Node in the upper half, process id in the lower: node 2 with pid 7 gives 2 * 2^32 + 7. The key
// names a session only while it runs, since a pid can come round again; line() deals with that at
// a start event.
std::uint64_t session_key(const LogRecord& r) { return (static_cast<std::uint64_t>(r.node) << 32) | r.pid; }

// Whole numbers go without a decimal point, so 12 gives "12" and 12.5 gives "12.5". One decimal
// loses nothing for the medians, which are whole or end in a half. The cast needs a value that is
// not negative and fits 64 bits, as medians of 32-bit counts do.
std::string seconds_text(double s) {
    char buf[32];
    if (s == static_cast<double>(static_cast<std::uint64_t>(s)))
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(s));
    else
        std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

// Empty for GroupBy::ad, which the reports take as the sign that there is no extra column.
std::string group_column(GroupBy by) { return by == GroupBy::day ? "day" : by == GroupBy::node ? "node" : ""; }

std::string group_value(const AdKey& k, GroupBy by) {
    return by == GroupBy::day ? printable(k.day) : by == GroupBy::node ? std::to_string(k.node) : "";
}

// Line breaks have become '?' in printable before the test, so a comma or a quote is what can
// still force quoting. Quotes inside are doubled: a"b,c becomes "a""b,c".
std::string csv_field(std::string_view s) {
    const std::string p = printable(s);
    if (p.find_first_of(",\"") == std::string::npos) return p;
    std::string out = "\"";
    for (char c : p) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);  // bytes outside ASCII as Latin-1
            out += buf;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Text already as wide as the column comes back uncut; without that test the unsigned subtraction
// would wrap to a huge length.
std::string pad_left(const std::string& s, std::size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string pad_right(const std::string& s, std::size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

// Characters in the table's longest bar, the one for the most shown row.
constexpr std::size_t bar_width = 20;

}  // namespace

// Puts out exactly one character per byte, so the size of the result is also its width on screen,
// which the table's column widths rely on.
std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x20 || b >= 0x7F ? '?' : c;
    }
    return out;
}

bool parse_period_time(std::string_view text, bool end_of_day, std::int64_t& epoch) {
    // The log's own form is tried first; what follows handles local times, told apart by their
    // length alone.
    if (log_parse_time(text, epoch)) return true;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    std::string s(text);
    int used = 0;
    if (text.size() == 10) {
        // %n stores how many characters were used and does not add to sscanf's result. Checking it
        // rejects text with a tail: "2024-1-5  " has ten characters and three numbers, but only
        // eight are used.
        if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return false;
    } else if (text.size() == 16) {
        if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &used) != 5 || used != 16)
            return false;
        // A time of day was given, so it is taken exactly, also for --until.
        end_of_day = false;
    } else if (text.size() == 19) {
        if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 || used != 19)
            return false;
        end_of_day = false;
    } else {
        return false;
    }
    // mktime would not refuse such values but carry them over, turning 25:00 into 01:00 of the
    // next day, so the ranges are checked first.
    if (!log_valid_date(y, mo, d) || h > 23 || mi > 59 || sec > 59 || h < 0 || mi < 0 || sec < 0)
        return false;
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    // The carrying is wanted here: for --until=2024-01-31 the day becomes 32, which mktime reads
    // as February 1, 00:00. As the bound is exclusive, January 31 is included to its last second.
    t.tm_mday = d + (end_of_day ? 1 : 0);
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    // A negative value lets mktime find out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    const std::time_t v = std::mktime(&t);
    if (v == static_cast<std::time_t>(-1)) return false;
    epoch = static_cast<std::int64_t>(v);
    return true;
}

// Resets what belongs to one source: its name, its line number and the line in progress. Totals,
// ads and open sessions are kept, so the sources should come in the order they were written.
void LogStats::begin_source(std::string name) {
    source_ = std::move(name);
    source_line_ = 0;
    carry_.clear();
    overlong_ = false;
}

void LogStats::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        // Without a line end nl is npos, and substr then yields the rest of the bytes.
        const std::string_view piece = bytes.substr(0, nl);
        // One byte more than the cap: the CR of a CR LF line end.
        if (!overlong_ && carry_.size() + piece.size() > max_line + 1) {
            // From here to the next line end the pieces are dropped, not stored. With 65530 bytes
            // carried and a piece of 8 the sum is 65538, one above the 65537 allowed, so this
            // branch is taken.
            overlong_ = true;
            carry_.clear();
        }
        // The line goes on in the next call, or is counted as cut by finish_source.
        if (nl == std::string_view::npos) {
            if (!overlong_) carry_.append(piece);
            return;
        }
        // The end of an overlong line. It does not pass through line(), so both line counters are
        // raised here, before bad_line reads the line number.
        if (overlong_) {
            overlong_ = false;
            ++lines_;
            ++source_line_;
            bad_line();
        } else if (carry_.empty()) {
            // The whole line lies within these bytes and needs no copy; carry_ is used just for
            // lines split between two calls.
            line(piece);
        } else {
            carry_.append(piece);
            line(carry_);
            carry_.clear();
        }
        bytes.remove_prefix(nl + 1);
    }
}

void LogStats::finish_source() {
    // A last line without its line end was cut (a log copied while written, a rotated piece).
    if (!carry_.empty() || overlong_) {
        ++lines_;
        ++source_line_;
        bad_line();
    }
    carry_.clear();
    overlong_ = false;
}

void LogStats::bad_line() {
    // A new entry starts when the source name differs from that of the last entry, and it keeps
    // the current line as its first. Callers must have raised source_line_ before, or the number
    // reported would be one too low.
    if (unreadable_.empty() || unreadable_.back().source != source_) unreadable_.push_back({source_, 0, source_line_});
    ++unreadable_.back().count;
}

// The period is half open: with since 100 and until 200, a time of 100 is inside and 200 is
// outside. A bound that was not given does not limit.
bool LogStats::in_period(std::int64_t epoch) const {
    return (!options_.since || epoch >= *options_.since) && (!options_.until || epoch < *options_.until);
}

// Finds the running session or opens one, also for an ad whose start is not in the logs. Its
// caller is then a label such as "#2/70" for node 2 and pid 70, so nameless sessions count as
// distinct callers; a start event that carries a name replaces the label.
LogStats::Session& LogStats::session_of(const LogRecord& r) {
    auto [it, fresh] = open_.try_emplace(session_key(r));
    if (fresh) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "#" + std::string.
        std::string& caller = it->second.caller;
        caller = "#";
        caller += std::to_string(r.node);
        caller += '/';
        caller += std::to_string(r.pid);
    }
    return it->second;
}

// A null `seconds` means the length is not known: the session is counted but stays out of the
// median. It counts as one without an ad only if its start was seen, because otherwise ads may
// have been shown before the log began.
void LogStats::count_end(const Session& s, std::size_t i, const std::uint32_t* seconds) {
    ++summary_.count;
    ++summary_.ended[i];
    if (seconds) lengths_.push_back(*seconds);
    if (s.started && s.ads == 0 && end_reasons[i] != log_word(EndReason::start_error)) ++summary_.without_ad;
}

void LogStats::line(std::string_view text) {
    ++lines_;
    ++source_line_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // An empty line is counted as read and is not unreadable.
    if (text.empty()) return;
    if (text.size() > max_line || !log_parse_line(text, record_)) {
        bad_line();
        return;
    }
    const LogRecord& r = record_;
    // Each event is judged by its own time. Those outside the period still update the open
    // sessions below, so that a session crossing the boundary is followed correctly.
    const bool inside = in_period(r.epoch);
    const std::string_view ev = r.event;
    if (ev == log_word(LogEvent::start)) {
        const auto old = open_.find(session_key(r));
        if (old != open_.end()) {
            // The same node and process again: the earlier session's end is not in these logs.
            if (old->second.start_in_period) count_end(old->second, unfinished_index, nullptr);
            // Must come before session_of, which would otherwise return the old session with its
            // ads and caller.
            open_.erase(old);
        }
        Session& s = session_of(r);
        s.started = true;
        s.start_in_period = inside;
        if (r.has(log_word(LogKey::name))) s.caller = std::string(r.get(log_word(LogKey::name)));
    } else if (ev == log_word(LogEvent::ad)) {
        Session& s = session_of(r);
        // Counted before the period is tested: a session whose ad fell before --since and whose
        // end falls inside did see an ad.
        ++s.ads;
        if (!inside) return;
        int ad = 0;
        std::uint32_t seconds = 0;
        if (!number(r.get(log_word(LogKey::ad)), ad) || !number(r.get(log_word(LogKey::seconds)), seconds)) {
            bad_line();
            return;
        }
        // Day and node stay at their defaults unless grouped by, so showings of the same ad then
        // fall under one key.
        AdKey key;
        key.ad = ad;
        // The first ten characters of the time as written, so the day follows the clock of the log
        // and not the time zone adstat runs in.
        if (options_.by == GroupBy::day) key.day = std::string(r.time.substr(0, 10));
        if (options_.by == GroupBy::node) key.node = r.node;
        AdAcc& a = ads_[key];
        a.file = std::string(r.get(log_word(LogKey::file)));
        ++a.shown;
        a.total += seconds;
        a.seconds.push_back(seconds);
        a.callers.insert(s.caller);
        // Compares times, so sources given out of order still yield the latest showing; on a tie
        // the line read later wins. The empty text marks a new entry, whose last_epoch of 0 is not
        // yet a real time.
        if (a.last_time.empty() || r.epoch >= a.last_epoch) {
            a.last_epoch = r.epoch;
            a.last_time = std::string(r.time);
        }
    } else if (ev == log_word(LogEvent::end)) {
        const auto it = open_.find(session_key(r));
        // A copy, because the entry is erased next. An end without a known session gets an empty
        // one: it is counted, but with started false it cannot count as left without an ad.
        Session s = it != open_.end() ? it->second : Session{};
        if (it != open_.end()) open_.erase(it);
        // Tested only after the erase, so a session that ended outside the period does not turn up
        // as unfinished.
        if (!inside) return;
        std::uint32_t seconds = 0;
        const bool timed = number(r.get(log_word(LogKey::seconds)), seconds);
        count_end(s, reason_index(r.get(log_word(LogKey::reason))), timed ? &seconds : nullptr);
    }
    // Other events (menu, missing, chat, messages, and any that later doors add) are not counted.
}

// The rows come out in the map's order, which compares day, then node, then ad number. Medians are
// worked out anew on each call.
std::vector<AdRow> LogStats::ad_rows() const {
    std::vector<AdRow> rows;
    rows.reserve(ads_.size());
    for (const auto& [key, a] : ads_) {
        AdRow row;
        row.key = key;
        row.file = a.file;
        row.shown = a.shown;
        row.callers = a.callers.size();
        row.total_seconds = a.total;
        row.median_seconds = median_of(a.seconds);
        row.last_shown = a.last_time;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Adds the sessions still open to a copy of the summary, as unfinished if they started in the
// period. The counters themselves do not change, so it may be called repeatedly or between
// sources. Open sessions have no length and do not affect the median.
SessionSummary LogStats::sessions() const {
    SessionSummary s = summary_;
    for (const auto& [key, open] : open_) {
        if (!open.start_in_period) continue;
        ++s.count;
        ++s.ended[unfinished_index];
    }
    s.median_seconds = median_of(lengths_);
    return s;
}

std::uint64_t LogStats::lines_unreadable() const {
    std::uint64_t n = 0;
    for (const Unreadable& u : unreadable_) n += u.count;
    return n;
}

// Works in two passes: the cells are first collected as text, heading included, since the column
// widths are known only when the last row has been seen. Then the lines are padded and joined.
std::string report_table(const LogStats& stats, GroupBy by) {
    const std::vector<AdRow> rows = stats.ad_rows();
    std::uint64_t most = 0;
    for (const AdRow& r : rows) most = std::max(most, r.shown);
    const std::string group = group_column(by);

    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> head;
    if (!group.empty()) head.push_back(group);
    for (const char* h : {"ad", "file", "shown", "callers", "total s", "median s", "last shown"}) head.emplace_back(h);
    cells.push_back(head);
    for (const AdRow& r : rows) {
        std::vector<std::string> c;
        if (!group.empty()) c.push_back(group_value(r.key, by));
        c.push_back(std::to_string(r.key.ad));
        c.push_back(printable(r.file));
        c.push_back(std::to_string(r.shown));
        c.push_back(std::to_string(r.callers));
        c.push_back(std::to_string(r.total_seconds));
        c.push_back(seconds_text(r.median_seconds));
        c.push_back(printable(r.last_shown));
        cells.push_back(std::move(c));
    }
    std::vector<std::size_t> width(head.size(), 0);
    for (const auto& row : cells)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    const std::size_t first_text = group.empty() ? 1 : 2;  // file, left-aligned like the group and the time

    std::string out;
    for (std::size_t n = 0; n < cells.size(); ++n) {
        const auto& row = cells[n];
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Text columns are set to the left and figures to the right, so that their digits line
            // up.
            const bool left = i == first_text || i + 1 == row.size() || (!group.empty() && i == 0);
            line += left ? pad_right(row[i], width[i]) : pad_left(row[i], width[i]);
            line += "  ";
        }
        if (n > 0) {
            const std::uint64_t shown = rows[n - 1].shown;
            // Rounded up, so an ad shown even once gets a mark: with 50 as the most, 1 gives (20 +
            // 49) / 50 = 1 and 10 gives (200 + 49) / 50 = 4.
            const std::size_t bar = most ? static_cast<std::size_t>((shown * bar_width + most - 1) / most) : 0;
            line += std::string(bar, '#');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    }
    if (rows.empty()) out += "(no ads shown)\n";

    const SessionSummary s = stats.sessions();
    out += "\nsessions: " + std::to_string(s.count) + ", median length " + seconds_text(s.median_seconds) + " s\n";
    std::string ended;
    for (std::size_t i = 0; i < std::size(end_reasons); ++i) {
        // Reasons that did not occur are left out here, while the CSV and JSON reports list them
        // with 0 to keep their fields the same from run to run.
        if (!s.ended[i]) continue;
        ended += ended.empty() ? "" : ", ";
        ended += std::string(end_reasons[i]) + " " + std::to_string(s.ended[i]);
    }
    out += "ended: " + (ended.empty() ? std::string("-") : ended) + "\n";
    out += "left from the menu without an ad: " + std::to_string(s.without_ad) + "\n";
    out += "lines: " + std::to_string(stats.lines_read()) + " read, " + std::to_string(stats.lines_unreadable()) +
           " unreadable\n";
    return out;
}

std::string report_csv(const LogStats& stats, GroupBy by) {
    const std::string group = group_column(by);
    std::string out;
    if (!group.empty()) out += group + ",";
    out += "ad,file,shown,callers,total_seconds,median_seconds,last_shown\n";
    for (const AdRow& r : stats.ad_rows()) {
        if (!group.empty()) out += csv_field(group_value(r.key, by)) + ",";
        out += std::to_string(r.key.ad) + "," + csv_field(r.file) + "," + std::to_string(r.shown) + "," +
               std::to_string(r.callers) + "," + std::to_string(r.total_seconds) + "," +
               seconds_text(r.median_seconds) + "," + csv_field(r.last_shown) + "\n";
    }
    // The sessions as a second table after an empty line.
    const SessionSummary s = stats.sessions();
    out += "\nsessions,median_seconds,without_ad";
    for (std::string_view reason : end_reasons) {
        out += ',';
        out += reason;
    }
    out += ",lines,unreadable\n";
    out += std::to_string(s.count) + "," + seconds_text(s.median_seconds) + "," + std::to_string(s.without_ad);
    // The same order as the heading's loop over end_reasons, so each count stands under its
    // reason.
    for (std::uint64_t n : s.ended) {
        out += ',';
        out += std::to_string(n);
    }
    out += "," + std::to_string(stats.lines_read()) + "," + std::to_string(stats.lines_unreadable()) + "\n";
    return out;
}

// Built by hand as one line of text. Strings from the logs go through json_string, and
// seconds_text yields a valid JSON number. The group name is empty for ads, hence the literal
// "ad".
std::string report_json(const LogStats& stats, GroupBy by) {
    const std::string group = group_column(by);
    std::string out = "{\"by\":" + json_string(by == GroupBy::ad ? "ad" : group) + ",\"ads\":[";
    bool first = true;
    for (const AdRow& r : stats.ad_rows()) {
        out += first ? "" : ",";
        first = false;
        out += "{";
        if (by == GroupBy::day) out += "\"day\":" + json_string(r.key.day) + ",";
        if (by == GroupBy::node) out += "\"node\":" + std::to_string(r.key.node) + ",";
        out += "\"ad\":" + std::to_string(r.key.ad) + ",\"file\":" + json_string(r.file) +
               ",\"shown\":" + std::to_string(r.shown) + ",\"callers\":" + std::to_string(r.callers) +
               ",\"total_seconds\":" + std::to_string(r.total_seconds) +
               ",\"median_seconds\":" + seconds_text(r.median_seconds) +
               ",\"last_shown\":" + json_string(r.last_shown) + "}";
    }
    const SessionSummary s = stats.sessions();
    out += "],\"sessions\":{\"count\":" + std::to_string(s.count) +
           ",\"median_seconds\":" + seconds_text(s.median_seconds) +
           ",\"without_ad\":" + std::to_string(s.without_ad) + ",\"ended\":{";
    for (std::size_t i = 0; i < std::size(end_reasons); ++i) {
        out += i ? "," : "";
        out += json_string(end_reasons[i]) + ":" + std::to_string(s.ended[i]);
    }
    out += "}},\"lines\":{\"read\":" + std::to_string(stats.lines_read()) +
           ",\"unreadable\":" + std::to_string(stats.lines_unreadable()) + "},\"unreadable\":[";
    first = true;
    // Lists the unreadable lines by source, in the order in which the sources were read.
    for (const Unreadable& u : stats.unreadable()) {
        out += first ? "" : ",";
        first = false;
        out += "{\"source\":" + json_string(u.source) + ",\"count\":" + std::to_string(u.count) +
               ",\"first_line\":" + std::to_string(u.first_line) + "}";
    }
    out += "]}\n";
    return out;
}
