// SPDX-License-Identifier: MIT
// The door log's file on Linux and the writes to descriptors the door does not own: real files,
// pipes, sockets and FIFOs.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log_file.h"
#include "platform/unowned_output.h"
#include "support/fakes.h"

namespace {

// Kept outside the fixture because keep_warning is a plain function and cannot reach a test's
// members. SetUp empties it, and so does a test that checks several sinks in turn.
std::vector<std::string> warnings;
void keep_warning(std::string_view line) { warnings.emplace_back(line); }

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Fills a descriptor's buffer through a non-blocking description of our own.
void fill(int fd) {
    // Opening the /proc entry makes a new open file description. O_NONBLOCK then applies to that
    // one alone, and the descriptor under test keeps its own mode. It also opens the same pipe for
    // writing when given its read end.
    const int w = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    const std::string block(4096, 'x');
    // The loop ends when write returns -1, because the full pipe has no room for another block.
    while (::write(w, block.data(), block.size()) > 0) {
    }
    ::close(w);
}

// Runs each test in its own folder with no warnings kept. SIGPIPE is ignored, since a write to a
// pipe without a reader would otherwise kill the test program instead of returning an error.
class LogFileTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        warnings.clear();
        std::signal(SIGPIPE, SIG_IGN);
    }
};

// Which of --log and ADSHOW_LOG counts is the settings' rule (test_settings); here the values.
TEST_F(LogFileTest, TargetFromTheValue) {
    struct Case {
        std::optional<std::string> value;
        LogTarget::Kind kind;
        std::string path;  // empty: the default file, found when the log opens
        bool warned;
    };
    // No value and an empty value differ: both lead to the default file, but the empty one also
    // warns. "none" counts in capitals too.
    const Case cases[] = {
        {std::nullopt, LogTarget::file, "", false},
        {"/var/log/adshow.log", LogTarget::file, "/var/log/adshow.log", false},
        {"-", LogTarget::standard_error, "", false},
        {"none", LogTarget::none, "", false},
        {"NONE", LogTarget::none, "", false},
        {"", LogTarget::file, "", true},  // --log with no value
    };
    for (const Case& c : cases) {
        const LogTarget t = log_target(c.value);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(!t.warning.empty(), c.warned) << t.warning;
    }
    // With no log file in the folder yet, the upper-case name is the default.
    EXPECT_EQ(log_default_path(), "ADSHOW.LOG");
    // An ADSHOW.LOG the sysop keeps in lower case is the one used.
    dir.write("adshow.log", "");
    EXPECT_EQ(log_default_path(), "adshow.log");
    {
        // The sink is gone at the end of the block, before the file is read. The second argument
        // is the writer for standard error, which a file target does not need.
        LogFileSink sink(keep_warning, nullptr);
        sink.open(log_target(std::nullopt));
        sink.write_line("into the lower-case one");
    }
    EXPECT_EQ(read_file("adshow.log"), "into the lower-case one\n");
}

TEST_F(LogFileTest, LinesAreAppendedWholeAfterWhatIsThere) {
    dir.write("ADSHOW.LOG", "earlier line\n");
    {
        LogFileSink sink(keep_warning, nullptr);
        sink.open(log_target(std::nullopt));
        ASSERT_TRUE(sink.active());
        sink.write_line("one");
        sink.write_line("two");
    }
    EXPECT_EQ(read_file("ADSHOW.LOG"), "earlier line\none\ntwo\n");
    EXPECT_TRUE(warnings.empty());
    struct stat st {};
    ASSERT_EQ(::stat("ADSHOW.LOG", &st), 0);
}

// Three lines are written to each target, yet one warning comes and the sink is no longer active.
// The first three paths fail when opened; /dev/full opens and fails at the write. The warning must
// name the path and the system's reason.
TEST_F(LogFileTest, ALogThatCannotBeWrittenIsOneWarningThenNothing) {
    struct Case {
        std::string path;
        std::string why;
    };
    ::mkfifo("fifo", 0600);
    ::mkdir("folder", 0700);
    const Case cases[] = {
        {"no/such/folder/ADSHOW.LOG", "No such file or directory"},
        {"folder", "Is a directory"},
        {"fifo", "No such device or address"},  // a FIFO nobody reads
        {"/dev/full", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        warnings.clear();
        LogFileSink sink(keep_warning, nullptr);
        sink.open(log_target(c.path));
        for (int i = 0; i < 3; ++i) sink.write_line("a line");
        EXPECT_FALSE(sink.active());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.path), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.why), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("running without a log"), std::string::npos);
    }
}

TEST_F(LogFileTest, AFifoWhoseReaderStoppedIsGivenUpOnQuickly) {
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    // The reader has to be there first: a non-blocking open of a FIFO for writing fails while
    // nobody reads it. O_NONBLOCK lets this open return without waiting for a writer.
    const int reader = ::open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    LogFileSink sink(keep_warning, nullptr);
    sink.open(log_target("fifo"));
    ASSERT_TRUE(sink.active());
    sink.write_line("first");
    fill(reader);  // the pipe behind the FIFO, opened again for writing
    const auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) sink.write_line(std::string(100, 'y'));
    // Two seconds cover all five lines. The sink gives up on the first that finds no room and
    // drops the rest, so the waits do not add up.
    EXPECT_LT(seconds_since(t), 2.0);
    EXPECT_FALSE(sink.active());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("takes nothing"), std::string::npos);
    char buf[6] = {};
    // The line written before the pipe filled up is still its first six bytes, ahead of the
    // filler.
    ASSERT_EQ(::read(reader, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "first\n");
    ::close(reader);
}

TEST_F(LogFileTest, StandardErrorGoesThroughTheGivenWriter) {
    // Static, so that the lambda can reach them without a capture. They outlive a run, hence the
    // clear below.
    static std::vector<std::string> written;
    static bool accept = true;
    written.clear();
    LogFileSink sink(keep_warning, [](std::string_view l) {
        written.emplace_back(l);
        return accept;
    });
    sink.open(log_target("-"));
    ASSERT_TRUE(sink.on_stderr());
    sink.write_line("one");
    accept = false;
    sink.write_line("two");
    sink.write_line("three");
    accept = true;
    // "two" is offered and refused, which closes the log with one warning. "three" does not reach
    // the writer any more.
    EXPECT_EQ(written, (std::vector<std::string>{"one\n", "two\n"}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("standard error"), std::string::npos);
}

TEST_F(LogFileTest, StampIsLocalTimeWithItsOffsetAndASteadyClock) {
    LogFileSink sink(nullptr, nullptr);
    const LogStamp a = sink.stamp();
    const LogStamp b = sink.stamp();
    EXPECT_GE(a.year, 2024);
    EXPECT_LE(a.monotonic_ms, b.monotonic_ms);
    const time_t now = ::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_gmtoff is in seconds and the stamp in minutes: 3600 becomes 60.
    EXPECT_EQ(a.utc_offset_minutes, local.tm_gmtoff / 60);
    EXPECT_EQ(sink.process_id(), static_cast<std::uint32_t>(::getpid()));
}

// Standard error as boards hand it over: a blocking pipe or socket that nobody reads.
TEST(UnownedOutput, ABlockingPipeNobodyReadsHoldsNothingUp) {
    std::signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const int flags = ::fcntl(p[1], F_GETFL);
    fill(p[0]);
    UnownedOutput out(p[1]);
    const auto t = std::chrono::steady_clock::now();
    // The first write finds the pipe full and gives up after a bounded wait. The two that follow
    // fail as well, and all three together must stay under a second.
    EXPECT_FALSE(out.write_all("User Hung up!  Returning to BBS!\n"));
    EXPECT_TRUE(out.stuck());
    EXPECT_FALSE(out.write_all("more\n"));
    EXPECT_FALSE(out.write_all("more\n"));
    EXPECT_LT(seconds_since(t), 1.0);
    EXPECT_EQ(::fcntl(p[1], F_GETFL), flags);  // the board's description is left blocking
    // Once the reader takes something, lines go again.
    char buf[8192];
    // Reading up to 8192 bytes, two of the filler's blocks, makes room. The same object then
    // writes again, so being stuck is not final.
    ASSERT_GT(::read(p[0], buf, sizeof buf), 0);
    EXPECT_TRUE(out.write_all("back\n"));
    ::close(p[0]);
    ::close(p[1]);
}

TEST(UnownedOutput, ASocketNobodyReadsHoldsNothingUp) {
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    const std::string block(4096, 'x');
    UnownedOutput out(s[0]);
    const auto t = std::chrono::steady_clock::now();
    bool all = true;
    // A socket cannot be opened again through /proc, so the writer fills it itself. At most 1000
    // blocks of 4096 bytes are sent, about 4 MB, and the loop stops at the first that does not go
    // out whole.
    for (int i = 0; i < 1000 && all; ++i) all = out.write_all(block);
    EXPECT_FALSE(all);
    EXPECT_LT(seconds_since(t), 2.0);
    // The board's descriptor must still be blocking; the bounded wait may not come from changing
    // its mode.
    EXPECT_EQ(::fcntl(s[0], F_GETFL) & O_NONBLOCK, 0);
    ::close(s[0]);
    ::close(s[1]);
}

TEST(UnownedOutput, AClosedReaderOrDescriptorIsAFailureNotAWait) {
    std::signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    UnownedOutput gone(p[1]);
    EXPECT_FALSE(gone.write_all("x\n"));
    // A reader that is gone is an error at once, not a full pipe, so it must not count as stuck.
    EXPECT_FALSE(gone.stuck());
    ::close(p[1]);
    // The number now names no open descriptor, and nothing has been opened since that could have
    // taken it over.
    UnownedOutput closed(p[1]);
    EXPECT_FALSE(closed.write_all("x\n"));
}

}  // namespace
