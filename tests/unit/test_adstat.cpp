// SPDX-License-Identifier: MIT
// adstat's counting and reports over small logs of mixed nodes.
#include <gtest/gtest.h>

#include <string>

#include "tools/adstat/stats.h"

namespace {

// Two nodes at once: Ann views 2, 1, 2 and quits; Bob views nothing and walks away; a third
// session's start was rotated away; a fourth is still running.
constexpr std::string_view two_nodes =
    "2026-12-22T08:00:00+01:00 node=1 pid=10 start drop=DOOR.SYS name=\"Ann Lee\" minutes=60\n"
    "2026-12-22T08:00:01+01:00 node=2 pid=20 start drop=DOOR.SYS name=Bob minutes=60\n"
    "2026-12-22T08:00:05+01:00 node=1 pid=10 menu choice=2\n"
    "2026-12-22T08:00:15+01:00 node=1 pid=10 ad ad=2 file=2.ANS seconds=10 until=key\n"
    "2026-12-22T08:00:20+01:00 node=1 pid=10 ad ad=1 file=1.ANS seconds=4 until=key\n"
    "2026-12-22T08:00:50+01:00 node=1 pid=10 ad ad=2 file=2.ANS seconds=30 until=key\n"
    "2026-12-22T08:00:55+01:00 node=1 pid=10 end reason=quit code=0 seconds=55\n"
    "2026-12-22T08:01:01+01:00 node=2 pid=20 idle-warning seconds=60\n"
    "2026-12-22T08:02:01+01:00 node=2 pid=20 end reason=inactivity code=0 seconds=120\n"
    "2026-12-23T09:00:00+01:00 node=3 pid=30 ad ad=2 file=2.ANS seconds=5 until=end\n"
    "2026-12-23T09:00:00+01:00 node=3 pid=30 end reason=hang-up code=0 seconds=200\n"
    "2026-12-23T10:00:00+01:00 node=1 pid=40 start drop=LOCAL name=Sysop minutes=120\n";

// Feeds the log as a single source in one piece. finish_source closes the last line, which counts
// even when it has no line end.
LogStats read(std::string_view log, StatOptions o = {}) {
    LogStats s(o);
    s.begin_source("test");
    s.feed(log);
    s.finish_source();
    return s;
}

// Works out every total by hand from two_nodes; the rows are expected in order of ad number.
TEST(Adstat, CountsAdsCallersSecondsAndSessions) {
    const LogStats s = read(two_nodes);
    const auto rows = s.ad_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key.ad, 1);
    EXPECT_EQ(rows[0].shown, 1u);
    EXPECT_EQ(rows[1].key.ad, 2);
    EXPECT_EQ(rows[1].file, "2.ANS");
    EXPECT_EQ(rows[1].shown, 3u);
    EXPECT_EQ(rows[1].callers, 2u);  // Ann twice, and the caller whose start is gone
    // Showings of 10, 30 and 5 seconds: the sum is 45 and the middle one 10, where a mean would
    // give 15.
    EXPECT_EQ(rows[1].total_seconds, 45u);
    EXPECT_EQ(rows[1].median_seconds, 10);
    EXPECT_EQ(rows[1].last_shown, "2026-12-23T09:00:00+01:00");

    const SessionSummary ss = s.sessions();
    // A session is told by node and pid together: node 1 has two, pid 10 and pid 40. Pid 30 counts
    // although its start is gone.
    EXPECT_EQ(ss.count, 4u);
    EXPECT_EQ(ss.ended[0], 1u);  // quit
    EXPECT_EQ(ss.ended[1], 1u);  // hang-up
    EXPECT_EQ(ss.ended[3], 1u);  // inactivity
    EXPECT_EQ(ss.ended[8], 1u);  // unfinished
    // The middle of 55, 120 and 200; the session still running has no length to add.
    EXPECT_EQ(ss.median_seconds, 120);
    // The running session has shown no ad either, but is left out of this count while it has no
    // end.
    EXPECT_EQ(ss.without_ad, 1u);  // Bob
    EXPECT_EQ(s.lines_unreadable(), 0u);
}

// Four lines are bad: the leftover tail, the foreign text, ad=x and the cut one. The empty line is
// not among them.
TEST(Adstat, CutAndForeignLinesAreCountedNeverFatal) {
    LogStats s;
    s.begin_source("ADSHOW.LOG.1");
    s.feed("de=1 pid=10 menu choice=2\n");  // the rest of a line rotated across files
    // The first line takes 86 bytes, so this cut falls inside the second line's time. The two
    // pieces must be joined again, or more lines would be unreadable.
    s.feed(two_nodes.substr(0, 100));
    s.feed(two_nodes.substr(100));
    s.feed("not a log line\r\n\n");
    s.feed("2026-12-23T10:00:00+01:00 node=1 pid=40 ad ad=x file=1.ANS seconds=1 until=key\n");
    s.feed("2026-12-23T10:00:00+01:00 node=1 pid=40 ad ad=1 fi");  // cut while written
    // Ends the cut line here. Were it carried over, it would swallow the first line of the next
    // source, and with it the end of pid 40.
    s.finish_source();
    s.begin_source("ADSHOW.LOG");
    s.feed("2026-12-23T10:00:09+01:00 node=1 pid=40 end reason=quit code=0 seconds=9\n");
    s.finish_source();
    EXPECT_EQ(s.lines_unreadable(), 4u);
    // One entry for each source that has bad lines, holding the number of the first; the second
    // source has none and gets no entry.
    ASSERT_EQ(s.unreadable().size(), 1u);
    EXPECT_EQ(s.unreadable()[0].source, "ADSHOW.LOG.1");
    EXPECT_EQ(s.unreadable()[0].first_line, 1u);
    EXPECT_EQ(s.ad_rows().size(), 2u);
    // The session of node 1 started in one file and ended in the next.
    EXPECT_EQ(s.sessions().ended[8], 0u);
    // Ann's session, and that of pid 40 across the two sources.
    EXPECT_EQ(s.sessions().ended[0], 2u);
}

TEST(Adstat, DaysThatDoNotExistAreUnreadableLines) {
    // A damaged or forged log: no row for a day the calendar lacks, and the line is counted.
    constexpr std::string_view log =
        "2026-02-28T08:00:00+01:00 node=1 pid=10 ad ad=1 file=1.ANS seconds=1 until=key\n"
        "2026-02-29T08:00:00+01:00 node=1 pid=10 ad ad=1 file=1.ANS seconds=1 until=key\n"
        "2026-02-30T08:00:00+01:00 node=1 pid=10 ad ad=1 file=1.ANS seconds=1 until=key\n"
        "2026-09-31T08:00:00+01:00 node=1 pid=10 ad ad=1 file=1.ANS seconds=1 until=key\n"
        "2028-02-29T08:00:00+01:00 node=1 pid=10 ad ad=1 file=1.ANS seconds=1 until=key\n";
    StatOptions o;
    // By day, a date that was let through would show up as a row of its own; by ad, all five lines
    // would fall into one row for ad 1.
    o.by = GroupBy::day;
    const LogStats s = read(log, o);
    const auto days = s.ad_rows();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].key.day, "2026-02-28");
    EXPECT_EQ(days[1].key.day, "2028-02-29");  // a leap year's
    // Unreadable lines are counted as read too: 5 read, 3 of them bad.
    EXPECT_EQ(s.lines_read(), 5u);
    EXPECT_EQ(s.lines_unreadable(), 3u);
    EXPECT_EQ(s.unreadable()[0].first_line, 2u);
}

// Each case must give the same counts for every piece size, so the cap has to hold for a line that
// arrives in parts as well as for one that comes whole.
TEST(Adstat, ALineLongerThanTheCapIsOneUnreadableLineWhateverThePieces) {
    const std::string good = "2026-12-22T08:00:15+01:00 node=1 pid=10 ad ad=2 file=2.ANS seconds=10 until=key";
    // The 8 is the seven characters that open the note field plus its closing quote, which makes
    // the line exactly max_line long.
    const std::string at_cap = good + " note=\"" + std::string(LogStats::max_line - good.size() - 8, 'a') + "\"";
    ASSERT_EQ(at_cap.size(), LogStats::max_line);
    // Starts with the text of a good ad line, so counting a cut-off part of it as an ad would show
    // in the shown total.
    const std::string past = good + std::string(LogStats::max_line, 'x');
    struct Case {
        const char* name;
        std::string log;
        std::uint64_t read, unreadable, shown;
    } cases[] = {
        {"at the cap", at_cap + "\n" + good + "\n", 2, 0, 2},
        {"at the cap with CR", at_cap + "\r\n", 1, 0, 1},
        {"past it, then a good line", past + "\n" + good + "\n", 2, 1, 1},
        {"past it with no line end", good + "\n" + past, 2, 1, 1},
        {"two in a row", past + "\n" + past + "\n" + good + "\n", 3, 2, 1},
    };
    for (const Case& c : cases) {
        // Pieces of 7 bytes spread a line over many feeds, so the reader must remember that it is
        // skipping a long line until the line end comes, and then start afresh. The "two in a row"
        // case checks that this works twice running.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            LogStats s;
            s.begin_source("test");
            for (std::size_t at = 0; at < c.log.size(); at += piece) s.feed(std::string_view(c.log).substr(at, piece));
            s.finish_source();
            EXPECT_EQ(s.lines_read(), c.read);
            EXPECT_EQ(s.lines_unreadable(), c.unreadable);
            std::uint64_t shown = 0;
            for (const AdRow& r : s.ad_rows()) shown += r.shown;
            // Both checks are needed: a long line must be counted as bad once, and must add no
            // showing.
            EXPECT_EQ(shown, c.shown);
        }
    }
    // A whole line handed over at once is held to the same cap.
    LogStats s;
    s.begin_source("test");
    s.line(past);
    EXPECT_EQ(s.lines_unreadable(), 1u);
}

TEST(Adstat, PeriodAndGrouping) {
    StatOptions o;
    std::int64_t since = 0;
    ASSERT_TRUE(parse_period_time("2026-12-23T00:00:00+01:00", false, since));
    o.since = since;
    const LogStats later = read(two_nodes, o);
    // Only the showing at 09:00 on the 23rd is late enough; the four showings' other three, all
    // Ann's, are on the 22nd.
    ASSERT_EQ(later.ad_rows().size(), 1u);
    EXPECT_EQ(later.ad_rows()[0].shown, 1u);
    EXPECT_EQ(later.sessions().count, 2u);  // the hang-up and the running one

    // Clears since as well; left set, it would hide the rows of the 22nd.
    o = {};
    o.by = GroupBy::day;
    const auto days = read(two_nodes, o).ad_rows();
    // A row is a day and an ad together: ads 1 and 2 on the 22nd, then ad 2 on the 23rd.
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].key.day, "2026-12-22");
    EXPECT_EQ(days[2].key.day, "2026-12-23");
    o.by = GroupBy::node;
    const auto nodes = read(two_nodes, o).ad_rows();
    // Node 1 has a row for each of its two ads and node 3 has one. Node 2 showed nothing, so it
    // has no row and node 3 comes at index 2.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[2].key.node, 3u);

    std::int64_t a = 0, b = 0;
    EXPECT_TRUE(parse_period_time("2026-12-22", false, a));
    EXPECT_TRUE(parse_period_time("2026-12-22", true, b));
    // The same text gives the start of the day or, with true, the moment 24 hours later, not its
    // last second.
    EXPECT_EQ(b - a, 86400);  // --until of a day includes it (no DST change on that day)
    EXPECT_TRUE(parse_period_time("2026-12-22T08:30", false, a));
    // A day the month lacks is refused in each length of time text: date alone, with minutes and
    // with seconds. A space in place of the T is refused too.
    for (std::string_view bad : {"", "yesterday", "2026-13-01", "2026-12-22T25:00", "2026-12-22 08:00", "2026-02-29",
                                 "2026-02-30T08:00", "2026-06-31T08:00:00"})
        EXPECT_FALSE(parse_period_time(bad, false, a)) << bad;
}

// The file name holds a comma, a quote and an escape character, written in the log as \x1B; each
// report has to deal with them in its own way.
TEST(Adstat, ReportsShowLogTextOnlyAsPlainText) {
    const std::string log =
        "2026-12-22T08:00:15+01:00 node=1 pid=10 ad ad=7 file=\"7,\\\"x\\x1B[2J.ANS\" seconds=3 until=key\n";
    const LogStats s = read(log);
    const std::string table = report_table(s, GroupBy::ad);
    EXPECT_NE(table.find("7,\"x?[2J.ANS"), std::string::npos) << table;
    EXPECT_NE(table.find("####################"), std::string::npos);
    const std::string csv = report_csv(s, GroupBy::ad);
    // The comma forces quotes round the field, the inner quote is doubled, and the escape
    // character becomes a question mark as in the table.
    EXPECT_NE(csv.find("7,\"7,\"\"x?[2J.ANS\",1,1,3,3,"), std::string::npos) << csv;
    const std::string json = report_json(s, GroupBy::ad);
    EXPECT_NE(json.find(R"("file":"7,\"x\u001b[2J.ANS")"), std::string::npos) << json;
    // Holds for the whole output, not just the name: a tab, a carriage return or a byte above 0x7E
    // fails.
    for (const std::string& out : {table, csv, json})
        for (char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F));
}

}  // namespace
