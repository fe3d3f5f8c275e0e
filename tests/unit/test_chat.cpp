// SPDX-License-Identifier: MIT
// The sysop chat: both sides typing on one screen, with a scripted keyboard and caller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/chat.h"
#include "door/console.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "support/fakes.h"

namespace {

constexpr std::string_view banner_seq = "\x1b[0;34m[\x1b[1;34mYou are now in CHAT, ALT-C quits\x1b[0;34m]";
constexpr std::string_view goodbye = "\x1b[1;35mChat with ya later..\r\n";
constexpr std::string_view caller_seq = "\x1b[1;31m";  // light red
constexpr std::string_view sysop_seq = "\x1b[1;34m";   // light blue

// Keys arrive while the door gives its time away, one per release, as they would from people.
struct ScriptedMultitask : FakeMultitask {
    std::function<void()> on_idle;
    void idle(std::uint64_t due_ms) override {
        FakeMultitask::idle(due_ms);
        if (on_idle) on_idle();
    }
};

struct Key {
    bool remote;
    std::uint8_t key;  // 0: ALT-C from the sysop
};

std::vector<Key> sysop(std::string_view s) {
    std::vector<Key> k;
    for (char c : s) k.push_back({false, static_cast<std::uint8_t>(c)});
    return k;
}
std::vector<Key> caller(std::string_view s) {
    std::vector<Key> k;
    for (char c : s) k.push_back({true, static_cast<std::uint8_t>(c)});
    return k;
}
const std::vector<Key> alt_c = {{false, 0}};

// The chat starts at the top-left corner: a line end, the banner on row 2, typing from row 3.
constexpr int first_row = 3;

class ChatTest : public DoorTest {
protected:
    ScriptedMultitask people;
    std::vector<Key> script;
    std::size_t next = 0;

    void SetUp() override {
        DoorTest::SetUp();
        session.ansi_enabled = true;
        session.local_mode = false;
        console_set_window(1, 1, 80, 24);
        door_platform.multitask = &people;
        people.on_idle = [this] {
            if (next >= script.size()) throw std::runtime_error("chat script ran out");
            const Key k = script[next++];
            if (!k.remote && k.key == 0)
                keyboard.alt(46);
            else if (k.remote)
                fossil.input.push_back(k.key);
            else
                keyboard.keys.push_back(k.key);
        };
    }

    void add(const std::vector<Key>& keys) { script.insert(script.end(), keys.begin(), keys.end()); }

    // Runs a chat directly and returns what the caller received during it.
    std::string chat() {
        const std::size_t mark = fossil.sent.size();
        sysop_chat();
        EXPECT_EQ(next, script.size()) << "chat ended before the script did";
        return fossil.sent.substr(mark);
    }
    // What the caller received between the banner and the goodbye.
    static std::string typed(const std::string& sent) {
        const std::size_t start = sent.find(banner_seq);
        EXPECT_NE(start, std::string::npos);
        // After its CR LF and the sysop's colour that the chat starts in.
        const std::size_t body = start + banner_seq.size() + 2 + sysop_seq.size();
        EXPECT_EQ(sent.substr(start + banner_seq.size(), 2 + sysop_seq.size()),
                  "\r\n" + std::string(sysop_seq));
        const std::size_t end = sent.rfind(goodbye);
        EXPECT_NE(end, std::string::npos);
        return sent.substr(body, end - body);
    }
};

TEST_F(ChatTest, OpeningAndClosing) {
    session.fore_color = 14;
    session.back_color = 4;
    add(sysop("\x1b"));
    EXPECT_EQ(chat(), std::string("\x1b[40m\r\n") + std::string(banner_seq) + "\r\n" + std::string(sysop_seq) +
                          std::string(goodbye));
    EXPECT_EQ(session.fore_color, 13);
    EXPECT_EQ(session.back_color, 0);
    EXPECT_FALSE(session.chat_exit);
}

TEST_F(ChatTest, ColoursChangeOnlyWhenTheSideChanges) {
    add(caller("ab"));
    add(sysop("cd"));
    add(caller("e"));
    add(caller("\x1b"));
    const std::string sent = typed(chat());
    EXPECT_EQ(sent, std::string(caller_seq) + "ab" + std::string(sysop_seq) + "cd" +
                        std::string(caller_seq) + "e\r\n");
    // The cells carry the sides' colours on black.
    const int row = first_row;
    EXPECT_EQ(row_text(row).substr(0, 5), "abcde");
    EXPECT_EQ(attr_at(1, row), 0x0C);
    EXPECT_EQ(attr_at(3, row), 0x09);
    EXPECT_EQ(attr_at(5, row), 0x0C);
}

TEST_F(ChatTest, EveryKeyButEscGoesOutUnchanged) {
    add(sysop("a\x07\tb"));
    add(sysop("\r"));
    add(sysop("c \x08"));
    add(caller("\x1b"));
    // BS becomes BS space BS, CR gets its LF; the ending ESC is not written, nor its colour.
    EXPECT_EQ(typed(chat()), "a\x07\tb\r\nc \b \b");
}

// Fills the current line with words up to the given column (the next character lands there).
std::vector<Key> fill_to(int column) {
    std::string s;
    while (static_cast<int>(s.size()) < column - 1) s += (s.size() % 10 == 9) ? ' ' : 'w';
    s.back() = ' ';
    return sysop(s);
}

TEST_F(ChatTest, WrapCarriesAWordOfUpToTwentyCharacters) {
    add(fill_to(71));
    add(caller("wrapped!"));  // columns 71 to 78
    add(sysop("\x1b"));
    const std::string sent = typed(chat());
    EXPECT_EQ(row_text(first_row).substr(68, 12), "w           ");
    EXPECT_EQ(row_text(first_row + 1).substr(0, 9), "wrapped! ");
    std::string erase;
    for (int i = 0; i < 8; ++i) erase += "\b \b";
    EXPECT_NE(sent.find("wrapped!" + erase + "\r\nwrapped!"), std::string::npos);
    // The carried word is still pending: the goodbye goes on a new line.
    EXPECT_EQ(sent.substr(sent.size() - 2), "\r\n");
}

TEST_F(ChatTest, TwentyOneCharactersAreNotWrapped) {
    const std::string word20(20, 'x');
    add(fill_to(59));
    add(sysop(word20));  // columns 59 to 78: wraps
    add(sysop("\r"));
    add(fill_to(58));
    add(sysop(word20 + "y"));  // columns 58 to 78: runs on
    add(sysop("z"));
    add(sysop("\x1b"));
    const std::string sent = typed(chat());
    EXPECT_NE(sent.find("\r\n" + word20 + "\r\n"), std::string::npos);
    EXPECT_NE(sent.find(word20 + "yz"), std::string::npos);
    EXPECT_EQ(row_text(first_row + 1).substr(0, 21), word20 + " ");
    EXPECT_EQ(row_text(first_row + 2).substr(57, 23), word20 + "yz ");
}

TEST_F(ChatTest, SpaceIntoColumn78EndsTheLineWithNothingToCarry) {
    add(fill_to(79));  // its last space goes into column 78
    add(sysop("\x1b"));
    const std::string sent = typed(chat());
    EXPECT_EQ(sent.substr(sent.size() - 3), " \r\n");
    // No word pending: the goodbye goes where the wrap left the cursor, with no further line end.
    EXPECT_EQ(row_text(first_row + 1).substr(0, 21), "Chat with ya later.. ");
}

TEST_F(ChatTest, WrapWithoutASpaceOnTheLineJustEndsIt) {
    // Tabs move the cursor to the next stop of 8 but count as one character of the word.
    add(sysop("\t\t\t\t\t\t\t\t\tabcdefg"));  // nine tabs to column 72, then columns 72 to 78
    add(sysop("h"));
    add(sysop("\x1b"));
    const std::string sent = typed(chat());
    EXPECT_NE(sent.find("abcdefg\r\nh"), std::string::npos);
    EXPECT_EQ(sent.find('\b'), std::string::npos);  // nothing erased
    EXPECT_EQ(row_text(first_row).substr(71, 7), "abcdefg");
    EXPECT_EQ(row_text(first_row + 1).substr(0, 2), "h ");
}

TEST_F(ChatTest, BackspaceInsideAWordChangesWhatAWrapCarries) {
    add(fill_to(71));
    add(caller("abcx\b"));
    add(caller("defgh"));  // reaches column 78
    add(caller("\x1b"));
    const std::string sent = typed(chat());
    EXPECT_NE(sent.find("\r\nabcdefgh"), std::string::npos);
    EXPECT_EQ(row_text(first_row + 1).substr(0, 9), "abcdefgh ");
    EXPECT_EQ(row_text(first_row).substr(68, 12), "w           ");
}

TEST_F(ChatTest, GoodbyeOnANewLineOnlyWhenAWordIsPending) {
    const struct {
        const char* keys;
        const char* sent_end;
    } cases[] = {
        {"hi", "hi\r\n"},
        {"hi ", "hi "},
        {"hi\r", "hi\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        script.clear();
        next = 0;
        add(sysop(c.keys));
        add(sysop("\x1b"));
        const std::string body = typed(chat());
        EXPECT_EQ(body, c.sent_end);
    }
}

TEST_F(ChatTest, SecondAltCEndsTheChatFromInsideTheWait) {
    keyboard.alt(46);  // the ALT-C that opens the chat
    add(sysop("hi "));
    add(alt_c);
    add(caller("k"));  // the wait that was interrupted goes on and takes this key
    const std::size_t mark = fossil.sent.size();
    std::uint8_t key = 0;
    wait_key(key);
    EXPECT_EQ(key, 'k');
    EXPECT_TRUE(session.key_from_remote);
    EXPECT_FALSE(session.in_chat);
    EXPECT_FALSE(session.chat_exit);
    const std::string sent = fossil.sent.substr(mark);
    EXPECT_EQ(typed(sent), "hi ");
    EXPECT_EQ(sent.find('.'), sent.rfind(goodbye) + 25);  // no ALT-C echo before the goodbye
}

TEST_F(ChatTest, ChatInsideReadLineKeepsTheTypedCharacters) {
    keyboard.type("12");
    keyboard.alt(46);
    add(caller("hello"));
    add(caller("\x1b"));
    add(sysop("3\r"));
    Text line;
    read_line(line);
    EXPECT_EQ(line, "123");
    EXPECT_EQ(next, script.size());
}

TEST_F(ChatTest, InLocalModeEveryKeyIsTheSysops) {
    session.local_mode = true;
    add(sysop("ab"));
    add(sysop("\x1b"));
    chat();
    EXPECT_TRUE(fossil.sent.empty());
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(row_text(first_row).substr(0, 2), "ab");
    EXPECT_EQ(attr_at(1, first_row), 0x09);
    EXPECT_EQ(attr_at(2, first_row), 0x09);
}

TEST_F(ChatTest, AsciiSessionGetsNoColours) {
    session.ansi_enabled = false;
    add(caller("ab"));
    add(caller("\x1b"));
    EXPECT_EQ(chat(), "\r\n[You are now in CHAT, ALT-C quits]\r\nab\r\nChat with ya later..\r\n");
}

}  // namespace
