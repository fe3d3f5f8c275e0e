// SPDX-License-Identifier: MIT
// The monitor protocol (framing, screen updates, info) and the door's monitor server over real
// Unix sockets: who may attach, stale and live sockets, slow monitors, keys.
#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/link.h"
#include "door/display.h"
#include "door/local_screen.h"
#include "platform/monitor.h"
#include "support/fakes.h"

namespace {

// Builds one encoded frame, used both as input for the reader and the server and as the expected
// bytes of an update.
std::string frame(std::uint8_t type, std::string_view payload) {
    std::string out;
    monitor_frame_append(out, type, payload);
    return out;
}

struct Frame {
    std::uint8_t type;
    std::string payload;
};

// Takes out the frames that are complete so far. A partly received one stays in the reader until
// later bytes are fed.
std::vector<Frame> all_frames(MonitorFrameReader& r) {
    std::vector<Frame> v;
    Frame f{};
    while (r.next(f.type, f.payload)) v.push_back(f);
    return v;
}

// Compares cells and cursor. The bell and change counters are left out, because a mirror built
// from frames need not share the model's history.
bool same_screen(const ConsoleModel& a, const ConsoleModel& b) {
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cur_x == b.cur_x &&
           a.cur_y == b.cur_y;
}

}  // namespace

TEST(MonitorFraming, FramesSurviveAnySplitOfTheStream) {
    const std::string big(70000, 'x');
    std::string stream = frame(mon_hello, std::string("\x01\x03\x50\x19", 4)) + frame(mon_sync, {}) +
                         frame(mon_keys, "abc") + frame(mon_cells, big);
    // The big payload is cut at the length field's limit.
    ASSERT_EQ(stream.size(), 3 + 4 + 3 + 3 + 3 + 3 + monitor_max_payload);

    // Chunks of 1 and 2 bytes split even the three-byte headers, 4096 splits the large payload,
    // and the last size delivers the stream in one piece.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096},
                              stream.size()}) {
        MonitorFrameReader r;
        std::vector<Frame> got;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            r.feed(stream.data() + i, std::min(chunk, stream.size() - i));
            // Frames are taken after each piece, not at the end, so the reader has to keep an
            // unfinished frame across calls to next().
            for (auto& f : all_frames(r)) got.push_back(f);
        }
        ASSERT_EQ(got.size(), 4u) << "chunk " << chunk;
        EXPECT_EQ(got[0].type, mon_hello);
        EXPECT_EQ(got[0].payload, std::string("\x01\x03\x50\x19", 4));
        EXPECT_EQ(got[1].type, mon_sync);
        EXPECT_EQ(got[1].payload, "");
        EXPECT_EQ(got[2].payload, "abc");
        EXPECT_EQ(got[3].payload.size(), monitor_max_payload);
    }
}

TEST(MonitorFraming, InfoRoundTripsAndRejectsShortPayloads) {
    // The negative values check that the sign survives the encoding, down to the lowest 16-bit
    // number. The name carries bytes above 0x7F, which must come back unchanged.
    for (std::int16_t minutes : {std::int16_t{0}, std::int16_t{59}, std::int16_t{999},
                                 std::int16_t{-3}, std::int16_t{-32768}}) {
        MonitorInfo in{7, minutes, mon_flag_chat, "J\x84rg \xff"};
        MonitorInfo out;
        ASSERT_TRUE(monitor_info_decode(monitor_info_encode(in), out));
        EXPECT_EQ(out.node, 7);
        EXPECT_EQ(out.minutes_left, minutes);
        EXPECT_EQ(out.flags, mon_flag_chat);
        EXPECT_EQ(out.name, in.name);
    }
    MonitorInfo out;
    EXPECT_FALSE(monitor_info_decode(std::string_view("\x01\x02\x03", 3), out));
}

TEST(MonitorFraming, CallerRoundTripsFilteredAndCut) {
    // The table holds string views, so these strings need names to outlive it. A temporary would
    // leave the views dangling.
    const std::string long_type(300, 'T'), cut_type(40, 'T');
    const struct {
        std::uint16_t cols, rows;
        std::string_view type, shown;
    } table[] = {
        {80, 24, "XTERM-256COLOR", "XTERM-256COLOR"},
        {0, 65535, "", ""},
        {132, 0, "a\x1b[2J b\xc3\x28", "a?[2J?b?("},
        {1, 1, long_type, cut_type},
    };
    for (const auto& r : table) {
        MonitorCaller in;
        in.cols = r.cols;
        in.rows = r.rows;
        in.type = r.type;
        MonitorCaller out;
        ASSERT_TRUE(monitor_caller_decode(monitor_caller_encode(in), out));
        EXPECT_EQ(out.cols, r.cols);
        EXPECT_EQ(out.rows, r.rows);
        EXPECT_EQ(out.type, r.shown);
    }
    MonitorCaller out;
    // Two 16-bit sizes need four bytes, so three must be refused.
    EXPECT_FALSE(monitor_caller_decode(std::string_view("\x50\x00\x18", 3), out));
}

// Plays both ends: random edits go into `model`, the update turns the difference from `shadow`
// into frames, and the frames are applied to `mirror`. The shadow lives across the rounds, since
// it records what has been sent so far.
TEST(MonitorScreen, UpdatesBringAMirrorToTheModelAndSendOnlyChanges) {
    ConsoleModel model{}, mirror{};
    MonitorShadow shadow;
    // The fixed seed makes each run produce the same edits, so a failing round can be repeated.
    std::mt19937 rng(1);
    for (int round = 0; round < 50; ++round) {
        // Round 0 edits no cell, so it checks the first update against a fresh shadow by itself.
        const int changes = round == 0 ? 0 : static_cast<int>(rng() % 40);
        for (int k = 0; k < changes; ++k) {
            Cell& c = model.cells[rng() % screen_rows][rng() % screen_cols];
            c.ch = static_cast<std::uint8_t>(rng());
            c.attr = static_cast<std::uint8_t>(rng());
        }
        model.cur_x = static_cast<std::uint8_t>(1 + rng() % screen_cols);
        model.cur_y = static_cast<std::uint8_t>(1 + rng() % screen_rows);
        std::string out;
        monitor_screen_update(model, shadow, out);
        MonitorFrameReader r;
        r.feed(out.data(), out.size());
        auto frames = all_frames(r);
        ASSERT_FALSE(frames.empty());
        // SYNC has to come last: a monitor takes it as the sign that its copy is complete.
        EXPECT_EQ(frames.back().type, mon_sync);
        for (auto& f : frames) ASSERT_TRUE(monitor_apply(mirror, f.type, f.payload));
        ASSERT_TRUE(same_screen(model, mirror)) << "round " << round;
        if (round > 0) {
            // A lone changed cell costs 7 bytes: three of header, then row, column, character and
            // attribute. The 16 leave room for the cursor and SYNC frames. Ten changes may thus
            // take 86 bytes at most. Round 0 is exempt because its shadow is still new.
            EXPECT_LE(out.size(), 16u + static_cast<std::size_t>(changes) * 7u);
        }
    }
    std::string out;
    monitor_screen_update(model, shadow, out);
    EXPECT_EQ(out, "") << "nothing changed, nothing sent";
}

// The first change is at column 11. Bridging an unchanged cell costs two bytes and a new frame
// costs five (header, row, column). A second change at column 14 leaves two cells between, 4
// bytes, and shares the frame; at column 15 it is three cells, 6 bytes, and a second frame is
// cheaper.
TEST(MonitorScreen, NearbyChangesShareARunAndFarOnesDoNot) {
    struct Case {
        int second_column;
        std::size_t cell_frames;
    };
    for (Case t : {Case{12, 1}, Case{14, 1}, Case{15, 2}, Case{70, 2}}) {
        ConsoleModel model{};
        MonitorShadow shadow;
        std::string out;
        // This first update brings the shadow level with the model, so the next one has just the
        // two edits to send.
        monitor_screen_update(model, shadow, out);
        model.cells[4][10].ch = 'a';
        model.cells[4][t.second_column - 1].ch = 'b';
        out.clear();
        monitor_screen_update(model, shadow, out);
        MonitorFrameReader r;
        r.feed(out.data(), out.size());
        std::size_t cells = 0;
        // The comparison adds 1 for a cell frame and 0 for other types, so the cursor and SYNC
        // frames are not counted.
        for (auto& f : all_frames(r)) cells += f.type == mon_cells;
        EXPECT_EQ(cells, t.cell_frames) << "second change at column " << t.second_column;
    }
}

TEST(MonitorScreen, BellsAfterAttachAreSentOnce) {
    ConsoleModel model{};
    model.bells = 5;  // rung before the monitor came: not replayed
    MonitorShadow shadow;
    std::string out;
    monitor_screen_update(model, shadow, out);
    MonitorFrameReader r;
    r.feed(out.data(), out.size());
    for (auto& f : all_frames(r)) EXPECT_NE(f.type, mon_bell);
    model.bells = 8;
    out.clear();
    monitor_screen_update(model, shadow, out);
    // Three rings since the last update, 5 to 8, are merged into one bell frame. With cells and
    // cursor unchanged, SYNC is all that follows.
    EXPECT_EQ(out, frame(mon_bell, {}) + frame(mon_sync, {}));
}

TEST(MonitorScreen, MalformedFramesChangeNothing) {
    // A cell payload is row, column, then pairs of character and attribute, with positions counted
    // from 1. Each entry breaks one of these rules; the last starts at row 25, column 80 and
    // brings two cells where one fits.
    const std::string bad[] = {
        std::string("\x01", 1),                   // no column
        std::string("\x01\x01\x41", 3),           // half a cell
        std::string("\x00\x01\x41\x07", 4),       // row 0
        std::string("\x1a\x01\x41\x07", 4),       // row 26
        std::string("\x01\x51\x41\x07", 4),       // column 81
        std::string("\x19\x50\x41\x07\x42\x07", 6),  // runs past the last cell
    };
    for (const auto& p : bad) {
        ConsoleModel m{};
        EXPECT_FALSE(monitor_apply(m, mon_cells, p));
        EXPECT_EQ(m.cells[0][0], Cell{});
        // The change counter must stay at 0 too, so a refused frame cannot pass for a screen
        // change.
        EXPECT_EQ(m.changes, 0u);
    }
    ConsoleModel m{};
    // The position 81 is outside both the rows and the columns, 0 is below the first of either,
    // and the third payload is too short.
    EXPECT_FALSE(monitor_apply(m, mon_cursor, std::string("\x51\x01\x06\x07", 4)));
    EXPECT_FALSE(monitor_apply(m, mon_cursor, std::string("\x01\x00\x06\x07", 4)));
    EXPECT_FALSE(monitor_apply(m, mon_cursor, std::string("\x01\x01", 2)));
    EXPECT_TRUE(monitor_apply(m, mon_cells, std::string("\x19\x50\x41\x07", 4)));  // the last cell
    EXPECT_EQ(m.cells[24][79], (Cell{'A', 7}));
    // An unknown type is accepted without effect, so a monitor can go on with a door that sends
    // newer frames.
    EXPECT_TRUE(monitor_apply(m, 0x77, "from a later version"));
}

TEST(MonitorPeers, OnlyTheDoorsUserAndRootMayAttach) {
    struct Case {
        uid_t peer, door;
        bool allowed;
    };
    // Root may watch the door of another user, but not the reverse: user 65534 is refused by a
    // door that runs as root.
    for (Case t : {Case{1000, 1000, true}, Case{0, 1000, true}, Case{1001, 1000, false},
                   Case{65534, 0, false}, Case{0, 0, true}}) {
        EXPECT_EQ(monitor_peer_allowed(t.peer, t.door), t.allowed) << t.peer << " on " << t.door;
    }
}

class MonitorFolder : public ::testing::Test {
protected:
    TempDir tmp;
    // Uses tmp.path, so it must stay declared after `tmp`: members are initialised in the order of
    // declaration.
    std::string base = tmp.path;
    // Opened, then judged as opened; the reason from whichever step refused.
    static bool private_folder(const std::string& path, uid_t owner, bool any_owner, std::string& reason) {
        MonitorDir d;
        // The short circuit keeps `reason` from a failed open, and the folder is judged only
        // through the handle that open() filled.
        return d.open(path, reason) && monitor_dir_private(d, owner, any_owner, reason);
    }
    // The environment belongs to the whole process, so a value left set here would choose the
    // folder for later tests.
    void TearDown() override {
        ::unsetenv("ADSHOW_MONITOR");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
    }
};

TEST_F(MonitorFolder, OnlyAPrivateRealDirectoryOfTheUserIsUsed) {
    const std::string ok = base + "/ok", open = base + "/open", file = base + "/file",
                      link = base + "/link", other = base + "/other";
    ASSERT_EQ(::mkdir(ok.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so the exact 0755 has to be set by chmod.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    tmp.write("file", "x");
    ASSERT_EQ(::symlink(ok.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    // Giving a folder away needs privilege. Without it the cases with a foreign owner are left out
    // and the others still run.
    const bool can_chown = ::chown(other.c_str(), 65534, 65534) == 0;

    struct Case {
        std::string dir;
        bool ok;
        const char* why;
    };
    const uid_t me = ::geteuid();
    std::vector<Case> cases = {{ok, true, ""},
                               {open, false, "mode 0755"},
                               {file, false, "not a directory"},
                               {link, false, "symbolic link"},
                               {base + "/missing", false, "No such file"}};
    if (can_chown) cases.push_back({other, false, "belongs to user 65534"});
    for (const auto& t : cases) {
        std::string reason;
        EXPECT_EQ(private_folder(t.dir, me, false, reason), t.ok) << t.dir;
        // find("") succeeds at position 0, so the empty `why` of an accepted folder passes
        // whatever `reason` holds.
        EXPECT_NE(reason.find(t.why), std::string::npos) << reason;
    }
    std::string reason;
    if (can_chown) {
        // The same folder that was refused for its owner passes once any owner is allowed: its
        // mode, 0700, is still private.
        EXPECT_TRUE(private_folder(other, me, true, reason)) << reason;
    }
}

// Whose folder a monitor may trust: its own; for root, another user's only where that user's
// door would have made it. Root is needed to give folders away.
TEST_F(MonitorFolder, AMonitorTrustsOnlyTheFolderOfTheDoorsItMeans) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of other users";
    const std::string shared = base + "/shared", home = base + "/home", boards = base + "/boards";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    // The umask may have taken the write bits from mkdir's mode. The case needs a folder that
    // everyone can write to, with the sticky bit, like a shared /tmp.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkdir(boards.c_str(), 0755), 0);  // root's, writable by root only
    // Makes a 0700 folder, hands it to `owner` and returns the path, so a table entry can create
    // its own folder. EXPECT is used because ASSERT returns without a value, which a lambda
    // returning a string does not allow.
    auto folder = [](const std::string& path, uid_t owner) {
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        return path;
    };
    struct Case {
        std::string dir;
        uid_t self;
        bool ok;
        const char* why;
    };
    // Entries are evaluated from top to bottom, and the later use of "/adshow-1000" relies on the
    // folder that an earlier entry made.
    const Case cases[] = {
        {folder(shared + "/adshow-0", 0), 0, true, ""},
        {folder(shared + "/adshow-1000", 1000), 1000, true, ""},
        {folder(shared + "/mine", 1000), 1000, true, ""},
        // another user's fake of root's own folder, and of a third user's, in a shared /tmp
        {folder(shared + "/adshow-1", 65534), 1, false, "not to you"},
        {folder(shared + "/adshow-2", 65534), 0, false, "another user may have set it up"},
        {shared + "/adshow-1000", 0, true, ""},  // named after its owner
        {folder(shared + "/board", 1000), 0, false, "belongs to user 1000"},
        {folder(home + "/monitor", 65534), 0, true, ""},    // in that user's own directory
        {folder(boards + "/node-sockets", 1000), 0, true, ""},  // a place only root can write to
    };
    for (const Case& t : cases) {
        // A value that no folder here has as its owner, so the last check shows that the owner is
        // reported on refusal as well as on success.
        uid_t owner = 12345;
        std::string reason;
        MonitorDir d;
        ASSERT_TRUE(d.open(t.dir, reason)) << reason;
        EXPECT_EQ(monitor_dir_trusted(d, t.self, owner, reason), t.ok) << t.dir << ": " << reason;
        EXPECT_NE(reason.find(t.why), std::string::npos) << reason;
        struct stat st{};
        ASSERT_EQ(::lstat(t.dir.c_str(), &st), 0);
        EXPECT_EQ(owner, st.st_uid);
    }
}

// The folder judged is the one opened: no spelling of another user's fake of root's folder makes
// it root's (its real name and parent count, not the path's text), a symbolic link is refused,
// and once opened, a swap of the path does not change the folder its sockets are reached in.
TEST_F(MonitorFolder, NoSpellingOrSwapChangesTheFolderJudged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of other users";
    const std::string shared = base + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    auto folder = [](const std::string& path, uid_t owner) {
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        return path;
    };
    // It bears the name that root's own folder would have but belongs to user 65534, so a check
    // that went by the name alone would accept it.
    const std::string fake = folder(shared + "/adshow-0", 65534);
    // Needed by the spellings with "sub/..", which resolve only if the directory exists.
    folder(fake + "/sub", 65534);
    ASSERT_EQ(::symlink(fake.c_str(), (shared + "/alias").c_str()), 0);
    for (const std::string& spelling : {fake, fake + "/.", fake + "/./", fake + "/sub/..", shared + "/./adshow-0",
                                        shared + "/../shared/adshow-0/sub/../."}) {
        MonitorDir d;
        std::string reason;
        // Starts as root's id, the wrong answer, so the final check passes only if the real owner
        // has been written.
        uid_t owner = 0;
        ASSERT_TRUE(d.open(spelling, reason)) << spelling << ": " << reason;
        // The folder passes the privacy check when any owner is allowed, so the refusal that
        // follows comes from the trust check and not from its mode.
        EXPECT_TRUE(monitor_dir_private(d, 0, true, reason)) << reason;
        EXPECT_FALSE(monitor_dir_trusted(d, 0, owner, reason)) << spelling;
        EXPECT_NE(reason.find("belongs to user 65534"), std::string::npos) << reason;
        EXPECT_EQ(owner, 65534u);
    }
    MonitorDir link;
    std::string reason;
    EXPECT_FALSE(link.open(shared + "/alias", reason));
    EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;

    // Root's own folder, opened; then moved away and a fake put in its place.
    const std::string mine = folder(base + "/adshow-0", 0), moved = base + "/moved";
    MonitorDir d;
    ASSERT_TRUE(d.open(mine + "/.", reason)) << reason;
    ASSERT_EQ(::rename(mine.c_str(), moved.c_str()), 0);
    // The old path now leads to a folder of user 65534, while `d` was opened on root's folder,
    // which is now at `moved`.
    folder(mine, 65534);
    tmp.write("moved/node1.sock", "x");
    // node1.sock exists just in the moved folder. Finding it through entry() shows that entries
    // are reached through the open folder and not through its former path.
    EXPECT_EQ(::access(d.entry("node1.sock").c_str(), F_OK), 0) << d.entry("node1.sock");
    struct stat st{};
    ASSERT_TRUE(d.stat(st));
    EXPECT_EQ(st.st_uid, 0u);
}

// The table gives the order of choice: ADSHOW_MONITOR as it stands, then "adshow" under
// XDG_RUNTIME_DIR, then "adshow-" and the user id under TMPDIR. A relative XDG_RUNTIME_DIR is
// passed over, and "off" succeeds with an empty path and no open folder.
TEST_F(MonitorFolder, TheDirectoryComesFromTheEnvironmentAndIsMadePrivate) {
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char *monitor, *xdg, *tmpdir;
        std::string expect;
    };
    // These strings are named because the cases keep plain pointers into them, which must stay
    // valid through the loop.
    const std::string xdg = base + "/run", tmpd = base + "/tmp";
    ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tmpd.c_str(), 01777), 0);
    const std::string chosen = base + "/chosen";
    for (const Case& t : {Case{chosen.c_str(), xdg.c_str(), nullptr, chosen},
                          Case{nullptr, xdg.c_str(), nullptr, xdg + "/adshow"},
                          Case{nullptr, nullptr, tmpd.c_str(), tmpd + "/adshow-" + uid},
                          Case{nullptr, "relative", tmpd.c_str(), tmpd + "/adshow-" + uid},
                          Case{"off", xdg.c_str(), nullptr, ""}}) {
        // Each variable is either set or removed, so nothing carries over from the case before.
        t.monitor ? ::setenv("ADSHOW_MONITOR", t.monitor, 1) : ::unsetenv("ADSHOW_MONITOR");
        t.xdg ? ::setenv("XDG_RUNTIME_DIR", t.xdg, 1) : ::unsetenv("XDG_RUNTIME_DIR");
        t.tmpdir ? ::setenv("TMPDIR", t.tmpdir, 1) : ::unsetenv("TMPDIR");
        MonitorDir dir;
        std::string error;
        // The last argument allows a missing folder to be made, which the cases need since their
        // folders do not exist yet.
        ASSERT_TRUE(monitor_socket_dir(dir, error, true)) << error;
        EXPECT_EQ(dir.path(), t.expect);
        EXPECT_EQ(dir.is_open(), !t.expect.empty());
        if (dir.is_open()) {
            struct stat st{};
            ASSERT_EQ(::lstat(dir.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    // Looking without making: a missing directory is an error, and nothing is made.
    const std::string absent = base + "/absent";
    ::setenv("ADSHOW_MONITOR", absent.c_str(), 1);
    MonitorDir dir;
    std::string error;
    EXPECT_FALSE(monitor_socket_dir(dir, error, false));
    EXPECT_NE(::access(absent.c_str(), F_OK), 0);
    // Someone else's open directory in the shared temporary place is refused, never chmod-ed.
    const std::string planted = tmpd + "/adshow-" + uid + "x";
    ::unsetenv("ADSHOW_MONITOR");
    ::setenv("ADSHOW_MONITOR", planted.c_str(), 1);
    ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
    // The umask would have narrowed mkdir's mode, so chmod sets the full 0777 that the error has
    // to name.
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    EXPECT_FALSE(monitor_socket_dir(dir, error, true));
    EXPECT_NE(error.find("0777"), std::string::npos) << error;
}

// The door's server, served by hand from the test's thread.
class MonitorServerTest : public DoorTest {
protected:
    // Declared before `dir`, which is built from its path, and before `server`. Members are
    // destroyed in reverse order, so the folder outlives the server.
    TempDir tmp;
    std::string dir = tmp.path + "/mon";
    std::unique_ptr<MonitorServer> server;

    void SetUp() override {
        DoorTest::SetUp();
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        // The folder has to exist with mode 0700 before the server is made, because its
        // constructor already opens it.
        server = make_server();
        std::string message;
        ASSERT_TRUE(server->listen_node(3, message)) << message;
        session.node = 3;
        session.user_name = Text("Ann Caller");
        session.time_limit = 45;
        session.start_hour = 12;
        while (local_keys_waiting()) local_keys_pop();
    }
    void TearDown() override {
        // The server goes before the base class is torn down, so it ends while the door state it
        // serves is still set up.
        server.reset();
        while (local_keys_waiting()) local_keys_pop();
        DoorTest::TearDown();
    }
    // The two limits are parameters so that tests can shrink them to values they can reach. The
    // door's user is the one running the test, which lets the test's own connections in.
    std::unique_ptr<MonitorServer> make_server(std::size_t out_limit = 256 * 1024,
                                               std::size_t max_clients = 16) {
        MonitorServer::Options o;
        o.dir = dir;
        o.door_uid = ::geteuid();
        o.out_limit = out_limit;
        o.max_clients = max_clients;
        return std::make_unique<MonitorServer>(o);
    }

    static int connect_to(const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address is zeroed and the copy stops one byte short, so the path stays terminated.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Serves the door while waiting for the next frame on `fd`; false at end of stream.
    bool next_frame(int fd, MonitorFrameReader& r, Frame& f) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (r.next(f.type, f.payload)) return true;
            server->service();
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                char buf[8192];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // At the end of the stream the reader gets a last look, so a frame that arrived
                // complete before the close is still returned.
                if (n <= 0) return r.next(f.type, f.payload);
                r.feed(buf, static_cast<std::size_t>(n));
            }
        }
        ADD_FAILURE() << "no frame within 10 s";
        return false;
    }

    // Reads until SYNC, applying the screen to `mirror`.
    void sync(int fd, MonitorFrameReader& r, ConsoleModel& mirror) {
        Frame f{};
        while (next_frame(fd, r, f)) {
            ASSERT_TRUE(monitor_apply(mirror, f.type, f.payload));
            if (f.type == mon_sync) return;
        }
        FAIL() << "closed before SYNC";
    }

    static void send_all(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL turns a closed peer into a failed check instead of a SIGPIPE that would end
        // the test program.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Goes through the opening in its required order: the door's HELLO, the client's hello, INFO,
    // then the screen up to SYNC. The caller owns the returned descriptor and has to close it.
    int attach(MonitorFrameReader& r, ConsoleModel& mirror, MonitorInfo* info = nullptr) {
        const int fd = connect_to(server->socket_path());
        EXPECT_GE(fd, 0);
        Frame f{};
        EXPECT_TRUE(next_frame(fd, r, f));
        EXPECT_EQ(f.type, mon_hello);
        // Protocol 1, node 3, then the screen size: 0x50 is 80 columns and 0x19 is 25 rows.
        EXPECT_EQ(f.payload, std::string("\x01\x03\x50\x19", 4));
        // The first byte is the protocol version. The second asks to watch; with 0 there the door
        // answers with INFO and closes.
        send_all(fd, frame(mon_client_hello, std::string("\x01\x01", 2)));
        EXPECT_TRUE(next_frame(fd, r, f));
        EXPECT_EQ(f.type, mon_info);
        if (info) monitor_info_decode(f.payload, *info);
        sync(fd, r, mirror);
        return fd;
    }
};

TEST_F(MonitorServerTest, AWatcherGetsTheScreenThenTheChangesAtEachPaint) {
    console_write("Welcome to the ads");
    // The last cell of the screen, written directly, shows that the first screen reaches to its
    // very end.
    console_write_cell(80, 25, 'Z', 0x5E);
    MonitorFrameReader r;
    ConsoleModel mirror{};
    MonitorInfo info;
    const int fd = attach(r, mirror, &info);
    EXPECT_TRUE(same_screen(console_screen(), mirror));
    EXPECT_EQ(info.node, 3);
    EXPECT_EQ(info.name, "Ann Caller");
    EXPECT_EQ(info.minutes_left, 45);

    console_line_end();
    console_write("Choose an ad");
    // Pushes the two writes above to the watcher. The sync() below then reads to that update's
    // SYNC.
    server->paint(true);
    sync(fd, r, mirror);
    EXPECT_TRUE(same_screen(console_screen(), mirror));
    ::close(fd);
    // The server learns of the closed connection on its next turn, so the count is checked after
    // one.
    server->service();
    EXPECT_EQ(server->client_count(), 0u);
}

// An idle door wakes for a monitor only when it must: to drop one that never says hello, and
// for a watching one's lone ESC; a greeted monitor that types nothing names no moment.
TEST_F(MonitorServerTest, TheMomentsAMonitorNamesForTheIdleWait) {
    EXPECT_EQ(server->wake_at_ms(), idle_never);
    const std::uint64_t before = monotonic_ms();
    const int silent = connect_to(server->socket_path());
    ASSERT_GE(silent, 0);
    server->service();
    ASSERT_EQ(server->client_count(), 1u);
    const std::uint64_t at = server->wake_at_ms();
    // The limit for the hello is about 10 seconds from the connection. The lower bound is taken
    // from before the connect and allows a second of slack; the upper is taken after the call.
    EXPECT_GT(at, before + 9'000);
    EXPECT_LE(at, monotonic_ms() + 10'001);
    ::close(silent);
    server->service();
    EXPECT_EQ(server->wake_at_ms(), idle_never);

    MonitorFrameReader r;
    ConsoleModel mirror{};
    const int fd = attach(r, mirror);
    server->service();
    EXPECT_EQ(server->wake_at_ms(), idle_never) << "greeted and typing nothing";
    send_all(fd, frame(mon_keys, "\x1b"));
    // The ESC may not have been read on the first turn, so the loop serves up to 50 times, 10 ms
    // apart, until a wake-up moment is named.
    for (int i = 0; i < 50 && server->wake_at_ms() == idle_never; ++i) {
        ::poll(nullptr, 0, 10);
        server->service();
    }
    const std::uint64_t esc = server->wake_at_ms();
    EXPECT_NE(esc, idle_never) << "a lone ESC becomes a key soon";
    EXPECT_LE(esc, monotonic_ms() + key_escape_timeout_ms);
    ::close(fd);
}

TEST_F(MonitorServerTest, AWatcherWhoComesWhileAnAdWaitsToBeDrawnGetsTheScreenAsSent) {
    // A fast caller has the whole ad; the local screen has not drawn it yet when the watcher
    // comes. Its first screen is the ad, not what stood before it.
    std::string art = "\x1b[2J";
    // Draws 3000 coloured "#" at scattered places: i = 0 gives row 1, column 1, colour 31 and i =
    // 1 gives row 2, column 8, colour 32. Rows stay within 24 and columns within 79, so nothing
    // wraps or scrolls.
    for (int i = 0; i < 3000; ++i)
        art += "\x1b[" + std::to_string(1 + i % 24) + ";" + std::to_string(1 + i * 7 % 79) + "H\x1b[1;3" +
               static_cast<char>('1' + i % 7) + "m#";
    tmp.write("A.ANS", art);
    session.ansi_enabled = true;
    show_file("A.ANS");
    // The test means something only if the local screen is behind at this point, so it stops here
    // if it is not.
    ASSERT_TRUE(ansi_lagging());
    MonitorFrameReader r;
    ConsoleModel mirror{};
    const int fd = attach(r, mirror);
    // Attaching has brought the local screen up to date, so the comparison below is between two
    // finished screens.
    EXPECT_FALSE(ansi_lagging());
    EXPECT_TRUE(same_screen(console_screen(), mirror));
    ::close(fd);
}

// Info mode: HELLO, INFO, closed. What the caller's telnet client told comes before INFO, so a
// monitor of before the CALLER frame (which skips it) still finds INFO next.
TEST_F(MonitorServerTest, InfoModeAnswersAndCloses) {
    // The pass without a report has to come first, while the door has not yet been told of a
    // terminal.
    for (bool told : {false, true}) {
        if (told) caller_terminal_report(TelnetTerminal{80, 24, "VT100", 9001});
        const int fd = connect_to(server->socket_path());
        ASSERT_GE(fd, 0);
        send_all(fd, frame(mon_client_hello, std::string("\x01\x00", 2)));
        MonitorFrameReader r;
        Frame f{};
        ASSERT_TRUE(next_frame(fd, r, f));
        EXPECT_EQ(f.type, mon_hello);
        ASSERT_TRUE(next_frame(fd, r, f));
        if (told) {
            ASSERT_EQ(f.type, mon_caller);
            MonitorCaller c;
            ASSERT_TRUE(monitor_caller_decode(f.payload, c));
            EXPECT_EQ(c.cols, 80);
            EXPECT_EQ(c.rows, 24);
            EXPECT_EQ(c.type, "VT100");
            // The CALLER frame is an extra one in front, so the next frame is fetched and both
            // passes meet the same INFO check.
            ASSERT_TRUE(next_frame(fd, r, f));
        }
        EXPECT_EQ(f.type, mon_info) << "told " << told;
        EXPECT_FALSE(next_frame(fd, r, f)) << "closed after INFO";
        ::close(fd);
    }
}

TEST_F(MonitorServerTest, AnotherProtocolVersionIsToldWhy) {
    const int fd = connect_to(server->socket_path());
    send_all(fd, frame(mon_client_hello, std::string("\x09\x01", 2)));
    MonitorFrameReader r;
    Frame f{};
    ASSERT_TRUE(next_frame(fd, r, f));
    // The first frame is the door's HELLO, sent before it has seen the client's version. This
    // second one is the answer to version 9.
    ASSERT_TRUE(next_frame(fd, r, f));
    EXPECT_EQ(f.type, mon_refused);
    EXPECT_NE(f.payload.find("protocol 1, not 9"), std::string::npos) << f.payload;
    EXPECT_FALSE(next_frame(fd, r, f));
    ::close(fd);
}

TEST_F(MonitorServerTest, MonitorKeysBecomeLocalKeysAltCIncluded) {
    MonitorFrameReader r;
    ConsoleModel mirror{};
    const int fd = attach(r, mirror);
    // ESC "c" and the byte 0xE3, which is "c" (0x63) with the high bit set, both stand for Alt-C
    // and arrive as 0, 46. With "h", "i" and 13 that makes the 7 keys waited for. The literal is
    // split because "c" is a hex digit and would join the escape.
    send_all(fd, frame(mon_keys, "\x1b" "c") + frame(mon_keys, "hi\r") + frame(mon_keys, "\xe3"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::uint8_t> keys;
    while (keys.size() < 7 && std::chrono::steady_clock::now() < until) {
        server->before_wait();  // a lone meta byte waits for the escape timeout there
        ::usleep(1000);
        while (local_keys_waiting()) keys.push_back(local_keys_pop());
    }
    EXPECT_EQ(keys, (std::vector<std::uint8_t>{0, 46, 'h', 'i', 13, 0, 46}));
    ::close(fd);
}

TEST_F(MonitorServerTest, KeysBeforeTheHelloAreIgnored) {
    const int fd = connect_to(server->socket_path());
    send_all(fd, frame(mon_keys, "x"));
    // Twenty turns give the server ample chance to read the key, so an empty queue means it was
    // dropped and not merely still unread.
    for (int i = 0; i < 20; ++i) server->service();
    EXPECT_FALSE(local_keys_waiting());
    ::close(fd);
}

TEST_F(MonitorServerTest, AUserOtherThanTheDoorsIsRefusedWithTheReason) {
    // The child connects with effective user 65534 (the peer credentials) while keeping root's
    // file access, so that it gets past the socket file and meets the door's own check.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    int pipefd[2];
    // Carries what the child received back to the parent, where the frames can be checked with the
    // usual macros.
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        // The group goes first, because changing it needs the privilege that the second call gives
        // up. The saved user id stays 0, which is what lets setfsuid(0) restore root's file access
        // afterwards.
        if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) ::_exit(2);
        ::setfsuid(0);
        const int fd = connect_to(server->socket_path());
        // Each failure in the child has its own exit code, and _exit skips the cleanup of the
        // copied test program, which could disturb the parent's files.
        if (fd < 0) ::_exit(3);
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
        [[maybe_unused]] ssize_t w = ::write(pipefd[1], got.data(), got.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait must not block: the child sits in recv until the server, run by this same thread,
    // has answered and closed the connection.
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) {
        server->service();
        ::usleep(2000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The child has ended by now, and its short message waits in the pipe. The read ends because
    // the parent has closed its own write end.
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    MonitorFrameReader r;
    r.feed(got.data(), got.size());
    auto frames = all_frames(r);
    // Exactly one frame: a refused user does not even get the HELLO, which would tell the node.
    ASSERT_EQ(frames.size(), 1u) << "nothing of the screen before the refusal";
    EXPECT_EQ(frames[0].type, mon_refused);
    EXPECT_NE(frames[0].payload.find("user 65534 may not watch"), std::string::npos)
        << frames[0].payload;
    EXPECT_EQ(server->client_count(), 0u);
}

TEST_F(MonitorServerTest, TheSocketFileIsOpenToItsOwnerOnly) {
    struct stat st{};
    ASSERT_EQ(::lstat(server->socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The door's folder too is used as opened: spelled otherwise, or renamed once opened, its socket
// is made, found and removed in that folder.
TEST_F(MonitorServerTest, TheSocketIsMadeAndRemovedInTheFolderOpened) {
    const std::string real = tmp.path + "/real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    MonitorServer::Options o;
    o.dir = real + "/./";
    o.door_uid = ::geteuid();
    auto spelled = std::make_unique<MonitorServer>(o);
    const std::string moved = tmp.path + "/moved";
    // The rename falls between making the server and listen_node, so the socket lands in the moved
    // folder only if the constructor's opened folder is used and not the path.
    ASSERT_EQ(::rename(real.c_str(), moved.c_str()), 0);
    std::string message;
    ASSERT_TRUE(spelled->listen_node(7, message)) << message;
    struct stat st{};
    EXPECT_EQ(::lstat((moved + "/node7.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    const int fd = connect_to(moved + "/node7.sock");
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    spelled.reset();
    EXPECT_NE(::lstat((moved + "/node7.sock").c_str(), &st), 0) << "removed at the end";
}

TEST_F(MonitorServerTest, AStaleSocketIsReplacedAndALiveOneLeftToItsDoor) {
    // A live door on node 3 already: a second door gets no monitor, and the first keeps its socket.
    auto second = make_server();
    std::string message;
    EXPECT_FALSE(second->listen_node(3, message));
    EXPECT_NE(message.find("in use by another running door"), std::string::npos) << message;
    // Ending the refused server must leave the socket of the first door in place, as the next
    // check shows.
    second.reset();
    EXPECT_EQ(::access(server->socket_path().c_str(), F_OK), 0);

    // A socket file left by a killed door (nobody listens): taken over.
    const std::string stale = monitor_socket_path(dir, 4);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, stale.c_str(), sizeof a.sun_path - 1);
        // bind creates the socket file, and closing the descriptor does not remove it. What
        // remains is a file on which nobody listens, as after a killed door.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    auto fourth = make_server();
    EXPECT_TRUE(fourth->listen_node(4, message)) << message;
    // Taking over the name is not enough: a connection has to succeed at the same path.
    const int fd = connect_to(stale);
    EXPECT_GE(fd, 0);
    ::close(fd);

    // A file that is not a socket is never removed.
    tmp.write("mon/node5.sock", "keep me");
    auto fifth = make_server();
    EXPECT_FALSE(fifth->listen_node(5, message));
    EXPECT_NE(message.find("not a socket"), std::string::npos) << message;
    EXPECT_EQ(::access((dir + "/node5.sock").c_str(), F_OK), 0);
}

TEST_F(MonitorServerTest, EndingRemovesTheSocketAndSaysByeWithTheLastScreen) {
    MonitorFrameReader r;
    ConsoleModel mirror{};
    const int fd = attach(r, mirror);
    // Written without a paint, so this text can reach the watcher only if shutdown sends a last
    // update itself.
    console_write("Your ran outta time!");
    const std::string path = server->socket_path();
    server->shutdown(0);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    Frame f{};
    bool bye = false;
    // Reads to the end of the stream and not just to BYE, so the mirror holds whatever the door
    // sent before closing.
    while (next_frame(fd, r, f)) {
        monitor_apply(mirror, f.type, f.payload);
        if (f.type == mon_bye) {
            bye = true;
            EXPECT_EQ(f.payload, std::string(1, '\0'));
        }
    }
    EXPECT_TRUE(bye);
    EXPECT_TRUE(same_screen(console_screen(), mirror));
    ::close(fd);
}

TEST_F(MonitorServerTest, ASocketReplacedByAnotherDoorIsNotRemoved) {
    const std::string path = server->socket_path();
    // Clears the path as if the file had been removed from outside. Without this the other server
    // would be refused, since the first one is still listening.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    auto other = make_server();
    std::string message;
    ASSERT_TRUE(other->listen_node(3, message)) << message;
    // The first server must see that the file at its path is no longer the one it made, and leave
    // it there.
    server->shutdown(0);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the other door's socket stays";
}

TEST_F(MonitorServerTest, AMonitorThatStopsReadingIsDroppedWithoutStallingTheDoor) {
    // The new server is made first and the assignment then destroys the old one, which frees node
    // 3. Listening has to wait until after that. The 16 KiB limit lets a monitor that does not
    // read fall behind quickly.
    server = make_server(16 * 1024);
    std::string message;
    ASSERT_TRUE(server->listen_node(3, message)) << message;
    MonitorFrameReader r, r2;
    ConsoleModel mirror{}, mirror2{};
    const int stuck = attach(r, mirror);
    const int reader = attach(r2, mirror2);
    // A small receive buffer makes the unread data pile up in the server's queue sooner.
    int rcvbuf = 4096;
    ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

    const auto start = std::chrono::steady_clock::now();
    // The letter depends on i + row, so each round changes 24 rows of 79 cells, at least 3792
    // bytes of cell data. Up to 400 rounds make about 1.5 MB, far more than the queue limit. 79
    // columns avoid a wrap at the right edge.
    for (int i = 0; i < 400 && server->client_count() == 2; ++i) {
        for (int row = 1; row <= 24; ++row) {
            console_move(1, row);
            console_write(std::string(79, static_cast<char>('A' + (i + row) % 26)));
        }
        server->paint(true);
        sync(reader, r2, mirror2);  // the reading monitor keeps up all along
    }
    // A paint that waited for the stuck monitor would show up here, or as a missing frame in
    // sync().
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(server->client_count(), 1u);
    EXPECT_TRUE(same_screen(console_screen(), mirror2));
    ::close(stuck);
    ::close(reader);
}

TEST_F(MonitorServerTest, NoMoreThanTheMostMonitorsAreServed) {
    server = make_server(256 * 1024, 3);
    std::string message;
    ASSERT_TRUE(server->listen_node(3, message)) << message;
    std::vector<int> fds;
    MonitorFrameReader r[4];
    ConsoleModel m[4];
    for (int i = 0; i < 3; ++i) fds.push_back(attach(r[i], m[i]));
    const int extra = connect_to(server->socket_path());
    Frame f{};
    // The refusal is the first frame the fourth monitor gets, before any HELLO, and the three
    // already attached stay connected.
    ASSERT_TRUE(next_frame(extra, r[3], f));
    EXPECT_EQ(f.type, mon_refused);
    EXPECT_NE(f.payload.find("already has 3 monitors"), std::string::npos) << f.payload;
    EXPECT_EQ(server->client_count(), 3u);
    ::close(extra);
    for (int fd : fds) ::close(fd);
}
