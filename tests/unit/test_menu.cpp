// SPDX-License-Identifier: MIT
// The ad menu program's screens, driven by a caller on a recording port.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "door/session.h"
#include "menu/menu.h"
#include "support/fakes.h"

namespace {

// What the caller's terminal would show as text: the bytes sent, ANSI sequences removed.
std::string plain(const std::string& sent) {
    std::string out;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
            // Steps over ESC and "[", then over parameters up to the final byte in '@' to '~'. The
            // loop's own ++i drops that byte: in "\x1b[2J" the scan stops on "J" and goes on after
            // it. A sequence cut short by the end of the data is dropped whole.
            i += 2;
            while (i < sent.size() && !(sent[i] >= '@' && sent[i] <= '~')) ++i;
            continue;
        }
        out += sent[i];
    }
    return out;
}

int occurrences(const std::string& s, std::string_view what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches would be counted as
    // well.
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

constexpr std::string_view title = "The Blorn Ansi Ad Door Version 1.0";

// Each test gets a folder with a main screen and ads 1 to 25, and a remote ANSI caller whose keys
// come from fossil.input and whose screen is read back from fossil.sent.
class MenuTest : public DoorTest {
protected:
    TempDir dir;

    void SetUp() override {
        DoorTest::SetUp();
        session.local_mode = false;
        session.ansi_enabled = true;
        session.time_limit = 60;
        session.start_hour = 12;
        session.node = 1;
        session.status_fore = 14;
        session.status_back = 5;
        console_set_window(1, 1, 80, 24);
        dir.write("MAIN.ANS", "<MENU>\r\n");
        // The ads have no line end, so the pause prompt follows the ad text directly, as in
        // "<AD2>Press Any Key". The tests search for that joined text.
        for (int n = 1; n <= 25; ++n) dir.write(std::to_string(n) + ".ANS", "<AD" + std::to_string(n) + ">");
    }

    void caller_types(std::string_view s) {
        for (char c : s) fossil.input.push_back(static_cast<std::uint8_t>(c));
    }

    // Runs the menu with the caller's keys; the last key answers the thanks screen.
    std::string run_menu(std::string_view keys) {
        fossil.sent.clear();
        caller_types(keys);
        EXPECT_EQ(run_to_end(ad_menu), -1);
        // Nothing may be left over: a key still queued would mean that the menu ended early or
        // skipped a pause, and it would leak into the next run.
        EXPECT_TRUE(fossil.input.empty());
        return plain(fossil.sent);
    }
};

TEST_F(MenuTest, AnswersOtherThanAnAdOrQuitRedrawTheMenu) {
    struct Case {
        std::string answer;
        int menus;  // times the menu was drawn before the thanks screen
        std::string ad;
    };
    const Case cases[] = {
        {"Q", 1, ""},     {"q", 1, ""},    {"QUIT", 2, ""}, {"q ", 2, ""},   {" 1", 2, ""},
        {"01", 2, ""},    {"0", 2, ""},    {"26", 2, ""},   {"", 2, ""},     {"1 ", 2, ""},
        {"2", 2, "<AD2>"}, {"25", 2, "<AD25>"}, {"7", 2, "<AD7>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("answer [" + c.answer + "]");
        // An answer that is not Q/q is followed by a key (after an ad) and then Q.
        std::string keys = c.answer + "\r";
        // For answer "2" the keys become "2\r", a space for the pause after the ad, "Q\r" and "k".
        // For "26" there is no ad and no pause, so "Q\r" follows at once; an extra space there
        // would turn the answer into " Q".
        if (c.menus == 2) keys.append(c.ad.empty() ? "" : " ").append("Q\r");
        keys += "k";
        const std::string shown = run_menu(keys);
        EXPECT_EQ(occurrences(shown, "<MENU>"), c.menus);
        EXPECT_EQ(occurrences(shown, title), c.menus);
        EXPECT_EQ(occurrences(shown, "<AD"), c.ad.empty() ? 0 : 1);
        if (!c.ad.empty()) {
            EXPECT_EQ(occurrences(shown, c.ad), 1);
            EXPECT_NE(shown.find(c.ad + "Press Any Key"), std::string::npos);
        }
        EXPECT_EQ(occurrences(shown, "Thanks For Using The Blorny Ansi Ad Door"), 1);
    }
}

// Without ANSI a screen clear reaches the caller as a line end, which plain() keeps. That makes
// the number of clears between the ad and the next menu countable.
TEST_F(MenuTest, ExtraClearAfterAdOneShowsOnAnAsciiCaller) {
    session.ansi_enabled = false;
    for (int ad : {1, 2}) {
        SCOPED_TRACE(ad);
        const std::string shown = run_menu(std::to_string(ad) + "\r Q\rk");
        const auto after_ad = shown.find("Press Any Key");
        ASSERT_NE(after_ad, std::string::npos);
        const auto next_title = shown.find(title, after_ad);
        ASSERT_NE(next_title, std::string::npos);
        const auto gap = after_ad + std::string_view("Press Any Key").size();
        // Just the text between the pause prompt and the next title is compared: two line ends
        // after ad 1, one after ad 2.
        EXPECT_EQ(shown.substr(gap, next_title - gap), ad == 1 ? "\r\n\r\n" : "\r\n");
    }
}

TEST_F(MenuTest, MissingMainScreenStillReadsTheAnswer) {
    std::remove("MAIN.ANS");
    const std::string shown = run_menu("Q\rk");
    EXPECT_NE(shown.find("File: MAIN.ANS Missing! Please tell the SysOp."), std::string::npos);
    EXPECT_NE(shown.find("Thanks For Using"), std::string::npos);
}

TEST_F(MenuTest, MissingAdStillWaitsForAKey) {
    std::remove("9.ANS");
    // The "x" is taken by the pause, not by the menu. Were the pause skipped, the next answer
    // would be "xQ" and the menu would be drawn again.
    const std::string shown = run_menu("9\rxQ\rk");
    EXPECT_NE(shown.find("File: 9.ANS Missing! Please tell the SysOp.\r\nPress Any Key"), std::string::npos);
    EXPECT_EQ(occurrences(shown, title), 2);
}

TEST_F(MenuTest, ThanksScreenEndsWithTheBoardName) {
    // The empty name checks that the prompt then ends in "For " with its trailing space.
    for (std::string board : {"", "Orbax Hall"}) {
        SCOPED_TRACE(board);
        session.bbs_name = Text(board);
        fossil.sent.clear();
        caller_types("k");
        ASSERT_EQ(run_to_end(show_thanks), -1);
        const std::string shown = plain(fossil.sent);
        EXPECT_TRUE(shown.ends_with("This Door Is Free From VeLtRoNiQ!\r\nPress Any Key For " + board)) << shown;
    }
}

TEST_F(MenuTest, CreditsLinesAndDialUpNumbers) {
    caller_types("k");
    ASSERT_EQ(run_to_end(show_credits), -1);
    const std::string shown = plain(fossil.sent);
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Collects the text before each "\r\n" and leaves `at` just past the last one. The prompt has
    // no line end, so it stays out of `lines` and is compared from `at` below.
    for (std::size_t end_at; (end_at = shown.find("\r\n", at)) != std::string::npos; at = end_at + 2)
        lines.push_back(shown.substr(at, end_at - at));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "ThE BlOrNy AnSi Ad DoOr 1.0");
    EXPECT_EQ(lines[1], "By NeD VoRtAn!");
    EXPECT_EQ(lines[2], "Made By VeLtRoNiQ");
    EXPECT_EQ(lines[3], "Made At Orbax Hall BBS!");
    // A made-up city and a number reserved for fiction (555-0100 to 555-0199).
    const std::regex dial_up(R"([A-Za-z]+:\(\d{3}\)555-01\d\d)");
    EXPECT_TRUE(std::regex_match(lines[4], dial_up)) << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], dial_up)) << lines[5];
    EXPECT_EQ(shown.substr(at), "Press A Key!");
    // Checked on the raw bytes, since plain() has removed the clear and home sequences from
    // `shown`.
    EXPECT_TRUE(fossil.sent.ends_with("\x1b[2J\x1b[H"));  // cleared after the key
}

}  // namespace
