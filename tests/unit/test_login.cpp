// SPDX-License-Identifier: MIT
// The local login: node from the first parameter, fixed local values, the prompts, the name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/login.h"
#include "door/session.h"
#include "support/fakes.h"

namespace {

// Most tests adjust the session that SetUp prepares, run local_login through login(), then check
// session fields or the drawn rows.
class LoginTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        session.node = 1;
        session.sysop_first = "Ann";
        session.sysop_last = "Lee";
    }

    // The keys are queued before local_login starts, because run_to_end gives control back only
    // once it has ended. So `typed` has to hold its own "\r".
    int login(std::string_view typed) {
        keyboard.type(typed);
        return run_to_end(local_login);
    }

    // The column of `text` on `row`, from 1; 0 when it is not there.
    static int column_of(std::string_view text, int row) {
        // find counts from 0 and the screen from 1: "...." follows the 20 characters of "Running
        // door locally", so it is found at 20 and reported as column 21.
        const auto p = row_text(row).find(text);
        return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
    }
    // The low four bits hold the foreground: 0x5E gives 14.
    static int fore_at(int column, int row) { return attr_at(column, row) & 0x0F; }
};

struct NodeCase {
    std::vector<std::string> args;
    std::uint8_t node_before;
    std::uint8_t node_after;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameters of a
// failing case.
void PrintTo(const NodeCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '"' << a << "\" ";
}

class LoginNode : public LoginTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(LoginNode, FirstParameterNamesAPositiveNode) {
    set_args(GetParam().args);
    // Set before the login, so that a refused parameter shows as this value left unchanged. With
    // "2" and "/N5" the node starts at 5 and the first parameter still makes it 2.
    session.node = GetParam().node_before;
    ASSERT_EQ(login("\r"), -1);
    EXPECT_EQ(session.node, GetParam().node_after);
}

// The arithmetic behind the large values: 300 - 256 = 44 and 65537 - 65536 = 1, while 40000 -
// 65536 = -25536 is not positive and leaves node 4. "$10" is read as hexadecimal, 16.
INSTANTIATE_TEST_SUITE_P(Table, LoginNode, ::testing::Values(
    NodeCase{{}, 1, 1}, NodeCase{{"2"}, 1, 2}, NodeCase{{"2", "/N5"}, 5, 2},
    NodeCase{{"/N3"}, 3, 3},  // a switch is not a number
    NodeCase{{"0"}, 4, 4}, NodeCase{{"-5"}, 4, 4}, NodeCase{{"x"}, 4, 4}, NodeCase{{"7 "}, 4, 4},
    NodeCase{{" 7"}, 4, 7}, NodeCase{{"$10"}, 1, 16}, NodeCase{{"+9"}, 1, 9},
    NodeCase{{"256"}, 1, 0},    // low 8 bits; the dispatch makes it 1
    NodeCase{{"300"}, 1, 44},
    NodeCase{{"65537"}, 4, 1},  // 16 bits hold 1
    NodeCase{{"40000"}, 4, 4},  // 16 bits hold a negative number
    NodeCase{{"99999999999"}, 4, 4}));

TEST_F(LoginTest, SetsTheFixedLocalValuesAndLeavesThePort) {
    // Port and time limit start at values that differ from the local ones, so the checks can tell
    // a field that was set (9 becomes 120) from one left alone (5 stays 5).
    session.port = 5;
    session.time_limit = 9;
    ASSERT_EQ(login("\r"), -1);
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.graphics_mode, 3);
    EXPECT_TRUE(session.ansi_enabled);
    EXPECT_EQ(session.time_limit, 120);
    EXPECT_EQ(session.port, 5);
    EXPECT_EQ(session.baud_rate, 0);
    EXPECT_TRUE(fossil.calls.empty());
}

struct NameCase {
    const char* first;
    const char* last;
    std::string typed;
    std::string user;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << "typed \"" << c.typed.substr(0, 20) << '"'; }

class LoginName : public LoginTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LoginName, EnterAloneTakesTheSysop) {
    session.sysop_first = GetParam().first;
    session.sysop_last = GetParam().last;
    ASSERT_EQ(login(GetParam().typed), -1);
    EXPECT_EQ(session.user_name.str(), GetParam().user);
}

// An empty answer takes the sysop's name, joined by one space even when a part is empty. Spaces
// count as an answer. A backspace removes the "z" of "Boz" and does nothing on an empty line.
// Typed text stops at 126 characters.
INSTANTIATE_TEST_SUITE_P(Table, LoginName, ::testing::Values(
    NameCase{"Ann", "Lee", "\r", "Ann Lee"}, NameCase{"Ann", "", "\r", "Ann "},
    NameCase{"Mary", "Ann Lee", "\r", "Mary Ann Lee"}, NameCase{"", "", "\r", " "},
    NameCase{"Ann", "Lee", "Bob Q Public\r", "Bob Q Public"}, NameCase{"Ann", "Lee", " Bob\r", " Bob"},
    NameCase{"Ann", "Lee", "   \r", "   "}, NameCase{"Ann", "Lee", "Boz\bb\r", "Bob"},
    NameCase{"Ann", "Lee", std::string(200, 'n') + "\r", std::string(126, 'n')},
    NameCase{"Ann", "Lee", "\b\r", "Ann Lee"}));

TEST_F(LoginTest, SysopNameJoinedIsCutAt255) {
    session.sysop_first = Text(std::string(200, 'F'));
    session.sysop_last = Text(std::string(100, 'L'));
    ASSERT_EQ(login("\r"), -1);
    // 200 + 1 + 54 = 255: the cut falls inside the last name, and the joining space is counted.
    EXPECT_EQ(session.user_name.str(), std::string(200, 'F') + " " + std::string(54, 'L'));
}

TEST_F(LoginTest, PromptsAppearLocallyInTheirPipeColours) {
    session.sysop_first = "Mary";
    session.sysop_last = "Ann Lee";
    ASSERT_EQ(login("Bo\r"), -1);

    // A plain line end first, then the two prompt lines and the answer line.
    EXPECT_EQ(row_text(1), std::string(80, ' '));
    EXPECT_EQ(row_text(2).substr(0, 25), "Running door locally.... ");
    EXPECT_EQ(row_text(3).substr(0, 46), "Enter your name [hit enter for Mary Ann Lee]  ");
    EXPECT_EQ(row_text(4).substr(0, 5), "> Bo ");

    EXPECT_EQ(fore_at(1, 2), 9);
    EXPECT_EQ(fore_at(column_of("....", 2), 2), 11);
    EXPECT_EQ(fore_at(1, 3), 11);
    EXPECT_EQ(fore_at(column_of("[", 3), 3), 3);
    EXPECT_EQ(fore_at(column_of("hit", 3), 3), 5);
    // "Lee" is the last word of a two-word last name, so this shows that the colour holds through
    // the space to the end of the name.
    EXPECT_EQ(fore_at(column_of("Lee", 3), 3), 5);
    EXPECT_EQ(fore_at(column_of("]", 3), 3), 3);
    EXPECT_EQ(fore_at(1, 4), 15);
    EXPECT_EQ(fore_at(3, 4), 7);  // the typed name
    EXPECT_TRUE(fossil.sent.empty());
}

TEST_F(LoginTest, ThroughTheDispatchNodeZeroBecomesOne) {
    // Login alone turns "256" into node 0, as the table above shows. Going through load_drop_file
    // adds the step that raises it to 1.
    set_args({"256"});
    session.drop_type = 1;
    keyboard.type("\r");
    ASSERT_EQ(run_to_end(load_drop_file), -1);
    EXPECT_EQ(session.node, 1);
    EXPECT_TRUE(session.local_mode);
}

TEST_F(LoginTest, NoTerminalToTypeAtEndsAtOnceWithOneLine) {
    // With no keyboard there is nobody to answer the prompt, so local_login has to end the door
    // rather than wait for a key.
    keyboard.keyboard = false;
    EXPECT_EQ(run_to_end(local_login), exit_fatal);
    ASSERT_EQ(end.logged.size(), 1u);
    EXPECT_NE(end.logged[0].find("needs the sysop's terminal"), std::string::npos);
    EXPECT_TRUE(keyboard.sounds.empty()) << "no beeps, no wait";
    EXPECT_TRUE(session.local_mode) << "the exit handler leaves the port alone";
}

}  // namespace
