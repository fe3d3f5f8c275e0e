// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/ansi.h"
#include "door/local_screen.h"
#include "door/display.h"
#include "door/output.h"
#include "support/corpus.h"
#include "support/display_check.h"
#include "support/fakes.h"

namespace {

class Display : public DoorTest {
protected:
    TempDir dir;
    void SetUp() override {
        DoorTest::SetUp();
        session.fore_color = 7;
        session.back_color = 0;
    }
    static std::string trimmed_row(int row) {
        std::string s = row_text(row);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    bool only_transmits() const {
        for (auto f : fossil.functions())
            if (f != 0x01) return false;
        return true;
    }
};

const std::string missing_7 =
    "\x1b[1;31mFile: \x1b[1;36m7.ANS \x1b[1;31mMissing! Please tell the SysOp.\r\n";

TEST_F(Display, MissingFileTellsTheCallerInColour) {
    for (int mode : {1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "graphics mode " << mode);
        console_reset();
        fossil.sent.clear();
        session.graphics_mode = static_cast<std::uint8_t>(mode);
        session.ansi_enabled = mode >= 3;
        show_file("7.ANS");
        // The colours are given back while ANSI is still forced on, so every caller gets them.
        EXPECT_EQ(fossil.sent, missing_7 + "\x1b[0;37m\x1b[40m");
        EXPECT_EQ(session.ansi_enabled, mode >= 3);
        EXPECT_EQ(session.fore_color, 7);
        EXPECT_EQ(session.back_color, 0);
        EXPECT_EQ(trimmed_row(1), "File: 7.ANS Missing! Please tell the SysOp.");
        EXPECT_EQ(attr_at(1, 1), 0x0C);
        EXPECT_EQ(attr_at(7, 1), 0x0B);
        EXPECT_EQ(attr_at(13, 1), 0x0C);
        EXPECT_EQ(console_attr(), 0x07);
    }
}

TEST_F(Display, ADirectoryIsNotADisplayFile) {
    std::filesystem::create_directory(dir.path + "/7.ANS");
    show_file("7.ANS");
    EXPECT_EQ(fossil.sent, missing_7 + "\x1b[0;37m\x1b[40m");
}

TEST_F(Display, LongNamesAreCutInTheMessage) {
    const std::string name(250, 'N');
    show_file(Text(name));
    // "|12File: |11" and the name fill the 255 characters; the rest of the message is cut.
    EXPECT_EQ(fossil.sent, "\x1b[1;31mFile: \x1b[1;36m" + name.substr(0, 243) + "\r\n\x1b[0;37m\x1b[40m");
}

TEST_F(Display, StreamsTheFileAsItIsOneTransmitPerByte) {
    const std::string art = "\x1b[2J\x1b[1;33mHello\r\nline two\n\rthree\x1b[0m\r\n";
    dir.write("main.ans", art);
    session.ansi_enabled = false;
    show_file("MAIN.ANS");
    EXPECT_EQ(fossil.sent, art + "\x1b[0;37m\x1b[40m");
    EXPECT_TRUE(only_transmits());
    EXPECT_EQ(fossil.calls.size(), fossil.sent.size());
    // Drawn through the emulator although the session is plain.
    EXPECT_EQ(trimmed_row(1), "Hello");
    EXPECT_EQ(attr_at(1, 1), 0x0E);
    EXPECT_EQ(trimmed_row(2), "line two");
    EXPECT_EQ(trimmed_row(3), "three");
    EXPECT_FALSE(session.ansi_enabled);
    EXPECT_EQ(console_attr(), 0x07);
}

TEST_F(Display, StopsAtTheFirstCtrlZ) {
    dir.write("1.ANS", std::string("shown\x1a" "SAUCE00 trailer\x1a more", 27));
    show_file("1.ANS");
    EXPECT_EQ(fossil.sent, "shown\x1b[0;37m\x1b[40m");
    EXPECT_EQ(trimmed_row(1), "shown");
}

TEST_F(Display, CtrlZFarIntoALargeFile) {
    // Past the first read block and across a Text boundary.
    std::string big(200000, 'x');
    big[70000] = '\x1a';
    dir.write("2.ANS", big);
    session.local_mode = false;
    show_file("2.ANS");
    EXPECT_EQ(fossil.sent.size(), 70000u + std::string("\x1b[0;37m\x1b[40m").size());
    EXPECT_EQ(fossil.sent.substr(0, 70000), std::string(70000, 'x'));
}

TEST_F(Display, BinaryBytesPassUnchanged) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        if (i != 26) bytes.push_back(static_cast<char>(i));
    bytes += bytes;
    dir.write("3.ANS", bytes);
    show_file("3.ANS");
    EXPECT_EQ(fossil.sent.substr(0, bytes.size()), bytes);
}

TEST_F(Display, EmptyFileShowsNothingAndKeepsTheState) {
    dir.write("4.ANS", "");
    session.ansi_enabled = false;
    session.fore_color = 9;
    session.back_color = 1;
    console_set_attr(0x19);
    show_file("4.ANS");
    // Only the colours given back: with ANSI forced on they go out.
    EXPECT_EQ(fossil.sent, "\x1b[1;34m\x1b[44m");
    EXPECT_FALSE(session.ansi_enabled);
    EXPECT_EQ(session.fore_color, 9);
    EXPECT_EQ(session.back_color, 1);
    EXPECT_EQ(row_text(1), std::string(80, ' '));
}

TEST_F(Display, ColoursOfTheFileAreUndone) {
    dir.write("5.ANS", "\x1b[1;31;44mred");
    session.ansi_enabled = true;
    session.fore_color = 14;
    session.back_color = 2;
    show_file("5.ANS");
    EXPECT_EQ(fossil.sent, "\x1b[1;31;44mred\x1b[1;33m\x1b[42m");
    EXPECT_EQ(session.fore_color, 14);
    EXPECT_EQ(session.back_color, 2);
    EXPECT_EQ(console_attr(), 0x2E);
}

TEST_F(Display, LocalSessionDrawsOnlyTheLocalScreen) {
    dir.write("6.ANS", "\x1b[5;10Hlocal\x1b[1;32m!");
    session.local_mode = true;
    show_file("6.ANS");
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(row_text(5).substr(9, 6), "local!");
    EXPECT_EQ(attr_at(15, 5), 0x0A);

    show_file("7.ANS");
    EXPECT_TRUE(fossil.calls.empty());
    EXPECT_EQ(row_text(5).substr(15, 11), "File: 7.ANS");  // carries on after "local!"
}

TEST_F(Display, NameMatchesInAnyCase) {
    dir.write("Main.Ans", "menu");
    show_file("MAIN.ANS");
    EXPECT_EQ(trimmed_row(1), "menu");
}

TEST_F(Display, CorpusFileStreamsWhole) {
    const std::string src = std::string(ADSHOW_CORPUS_DIR) + "/pablodraw__jd-butt.ans";
    std::ifstream in(src, std::ios::binary);
    if (!in) GTEST_SKIP() << "no " << src << " (ADSHOW_CORPUS_DIR)";
    std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t z = art.find('\x1a');
    dir.write("8.ANS", art);
    show_file("8.ANS");
    EXPECT_EQ(fossil.sent.substr(0, z), art.substr(0, z));
    EXPECT_EQ(fossil.sent.size(), z + std::string("\x1b[0;37m\x1b[40m").size());
}

// The file going out in runs must give the caller the stream of the file sent one Text at a time
// through door_write, each Text's position answers after it: same bytes, same order.
void expect_stream_as_one_text_at_a_time(TempDir& dir, RecordingFossil& fossil, const std::string& art) {
    const auto fresh = [] {
        session.local_mode = false;
        session.ansi_enabled = true;
        ansi = AnsiState{};
        console_reset();
    };
    fresh();
    fossil.sent.clear();
    stream_as_texts(art);
    const std::string expected = fossil.sent;
    const Screen expected_screen = screen_now();

    fresh();
    fossil.sent.clear();
    dir.write("Q.ANS", art);
    show_file("Q.ANS");
    EXPECT_EQ(fossil.sent.size(), expected.size());
    EXPECT_TRUE(fossil.sent == expected) << "streams differ from byte "
                                         << std::mismatch(fossil.sent.begin(), fossil.sent.end(),
                                                          expected.begin(), expected.end())
                                                    .first -
                                                fossil.sent.begin();
    EXPECT_SAME_SCREEN(screen_now(), expected_screen);
}

TEST_F(Display, PositionAnswersKeepTheirPlaceInTheStream) {
    // Queries inside a piece, ending one, split across pieces and across read blocks, with
    // parameters, several in one piece, and a query written as text.
    std::string art = "\x1b[6n";
    const auto query_at = [&art](std::size_t at, std::string_view q) {
        art.resize(at, '.');
        art += q;
    };
    query_at(254 - 3, "\x1b[6n");          // ends piece 1
    query_at(2 * 255 - 2, "\x1b[6n");      // across the piece boundary
    query_at(3 * 255 + 10, "\x1b[?6n\x1b[5;9H\x1b[n\r\n");
    query_at(16 * 1024 - 2, "\x1b[6n");    // across a 16 KiB read, its piece running into the next
    query_at(32 * 1024 - 4, "\x1b[6n");    // ending a 16 KiB read
    query_at(64 * 1024 - 2, "\x1b[6n");    // across the read block
    query_at(64 * 1024 + 300, "[6n plain\x1b[12;30H\x1b[6n");
    query_at(3 * 64 * 1024, "\x1b[6n\x1a\x1b[6n after the end");
    expect_stream_as_one_text_at_a_time(dir, fossil, art);
    EXPECT_EQ(std::count(fossil.sent.begin(), fossil.sent.end(), 'R'), 10);

    const auto files = corpus_files();
    CORPUS_OR_SKIP(files);
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        expect_stream_as_one_text_at_a_time(dir, fossil, read_file(path));
    }
}

TEST_F(Display, NoAnswersForATerminalThatNeverSeesTheQueries) {
    // Regular files (sent first, answered by the follower) and a pipe (drawn as it goes).
    const std::string art = "ab\x1b[6n" + std::string(70000, 'x') + "\x1b[5;5H\x1b[6n\x1b[6n end";
    const std::string tail = "\x1b[0;37m\x1b[40m";  // the colours show_file puts back
    session.local_mode = false;
    for (const bool sees : {true, false}) {
        SCOPED_TRACE(sees ? "sees them" : "never sees them");
        fossil.sees_queries = sees;
        fossil.sent.clear();
        dir.write("Q.ANS", art);
        show_file("Q.ANS");
        EXPECT_EQ(fossil.sent == art + tail, !sees);
        EXPECT_EQ(std::count(fossil.sent.begin(), fossil.sent.end(), 'R'), sees ? 3 : 0);
    }
    fossil.sees_queries = true;
}

TEST_F(Display, ReadErrorIsTheIoErrorStop) {
    // /proc/self/mem opens but fails to read at offset 0.
    if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP();
    const int code = run_to_end([] { show_file("/proc/self/mem"); });
    EXPECT_EQ(code, EIO);
}

}  // namespace
