// SPDX-License-Identifier: MIT
// A node per caller: --node's values, and the locks that hold nodes (two holders never share one,
// a holder that is gone holds none).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/session.h"
#include "platform/monitor_protocol.h"
#include "platform/node_lock.h"

namespace {

TEST(NodeSetting, Table) {
    const struct {
        const char* value;
        bool ok;
        int last;
    } rows[] = {
        {"auto", true, 16}, {"auto:1", true, 1}, {"auto:32", true, 32}, {"auto:255", true, 255},
        {"auto:0", false, 0}, {"auto:256", false, 0}, {"auto:", false, 0}, {"auto:x", false, 0},
        {"auto:12345", false, 0}, {"AUTO", false, 0}, {"", false, 0}, {"3", false, 0}, {"autox", false, 0},
    };
    for (const auto& r : rows) {
        NodeSetting s;
        std::string error;
        EXPECT_EQ(node_setting_parse(r.value, s, error), r.ok) << r.value;
        EXPECT_EQ(s.automatic, r.ok) << r.value;
        if (r.ok) EXPECT_EQ(s.last, r.last) << r.value;
        else EXPECT_FALSE(error.empty()) << r.value;
    }
}

struct LockDir {
    std::string path;
    MonitorDir opened;
    LockDir() {
        char t[] = "/tmp/adshow-nodes-XXXXXX";
        path = ::mkdtemp(t);
        std::string error;
        EXPECT_TRUE(opened.open(path, error)) << error;
    }
    ~LockDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

TEST(NodeLock, LowestFreeNodeAndNoneWhenAllAreHeld) {
    LockDir dir;
    std::vector<int> held;
    std::string error;
    for (int want = 1; want <= 3; ++want) {
        int fd = -1;
        EXPECT_EQ(node_lock_lowest(dir.opened, 3, fd, error), want);
        EXPECT_GE(fd, 0);
        held.push_back(fd);
    }
    int fd = -1;
    EXPECT_EQ(node_lock_lowest(dir.opened, 3, fd, error), 0) << "all three are held";
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, "") << "all held is no error";

    // The holder of node 2 ends (as a crashed door's descriptors close): node 2 is free again.
    ::close(held[1]);
    EXPECT_EQ(node_lock_lowest(dir.opened, 3, fd, error), 2);
    held[1] = fd;
    // A node a board named, held by another door: not had, and no error either.
    EXPECT_EQ(node_lock(dir.opened, 1, error), -1);
    EXPECT_EQ(error, "");
    for (int f : held) ::close(f);
}

TEST(NodeLock, AFolderThatCannotBeUsedIsAnError) {
    LockDir dir;
    std::string error;
    int fd = -1;
    MonitorDir missing;
    EXPECT_FALSE(missing.open(dir.path + "/missing", error));
    error.clear();
    EXPECT_EQ(node_lock_lowest(missing, 16, fd, error), 0);
    EXPECT_NE(error.find("not open"), std::string::npos) << error;
    // A symlink where the lock would be is not followed.
    ASSERT_EQ(::symlink("/etc/passwd", (dir.path + "/node1.lock").c_str()), 0);
    error.clear();
    EXPECT_EQ(node_lock(dir.opened, 1, error), -1);
    EXPECT_NE(error.find("node1.lock"), std::string::npos) << error;
}

}  // namespace

namespace {

// The whole rule as the door meets it: each door of the same folder gets the next node, and the one
// past the last gets the line for the caller.
TEST(NodeStart, TheEnvironmentSetsTheRangeAndTheLastCallerIsTurnedAway) {
    LockDir dir;
    const char* before = std::getenv("ADSHOW_MONITOR");
    const std::string saved = before ? before : "";
    ::setenv("ADSHOW_MONITOR", dir.path.c_str(), 1);
    door_platform = DoorPlatform{};
    node_start(NodeSetting{.automatic = true, .last = 2});
    ASSERT_NE(door_platform.take_node, nullptr);
    std::vector<int> got;
    std::string refusal;
    for (int door = 0; door < 3; ++door) {
        session = DoorSession{};
        session.node = 1;
        refusal.clear();
        got.push_back(door_platform.take_node(refusal) ? session.node : -1);
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2, -1}));
    EXPECT_EQ(refusal, "All 2 nodes are in use. Please call again later.");
    EXPECT_EQ(session.node, 0);

    // A node the drop file named is the board's, held or not.
    session = DoorSession{};
    session.node = 2;
    session.node_named = true;
    EXPECT_TRUE(door_platform.take_node(refusal));
    EXPECT_EQ(session.node, 2);

    // Without --node=auto (a bad value resolves to none) the board's node stays.
    node_start(NodeSetting{});
    session = DoorSession{};
    session.node = 1;
    EXPECT_TRUE(door_platform.take_node(refusal));
    EXPECT_EQ(session.node, 1);

    if (before) ::setenv("ADSHOW_MONITOR", saved.c_str(), 1);
    else ::unsetenv("ADSHOW_MONITOR");
    door_platform = DoorPlatform{};
    session = DoorSession{};
}

}  // namespace
