// SPDX-License-Identifier: MIT
#include "platform/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "door/session.h"
#include "platform/monitor_protocol.h"

namespace {

// Decides which node number this session runs under and holds it with a file lock. node_start
// stores the setting and installs take_node as the platform hook. When called, take_node keeps a
// fixed or board-named node, or has node_lock_lowest try node_lock on 1, 2 and so on. Only a full
// range turns the caller away; a folder or lock file error leaves session.node as it was.
NodeSetting setting;
// Stays open after take_node returns, since closing it would drop the lock; -1 means no node is
// held.
int held_fd = -1;

bool take_node(std::string& refusal) {
    MonitorDir dir;
    std::string error;
    if (!setting.automatic) {
        // Held where the doors' monitor sockets are, so that no auto door takes it too.
        if (monitor_socket_dir(dir, error, false) && dir.is_open()) held_fd = node_lock(dir, session.node, error);
        return true;
    }
    if (!monitor_lock_dir(dir, error)) {
        door_log_line("adshow: " + setting.from + "=auto: " + error + "; the caller stays on node " +
                          std::to_string(session.node));
        return true;
    }
    if (session.node_named) {
        // A node the board chose is the board's to give; held so that no auto door takes it too.
        held_fd = node_lock(dir, session.node, error);
        return true;
    }
    const int node = node_lock_lowest(dir, setting.last, held_fd, error);
    if (node > 0) {
        session.node = static_cast<std::uint8_t>(node);
        return true;
    }
    // Node 0 with an empty error means every node is held; a message means the locking itself
    // failed, and the caller is let in.
    if (!error.empty()) {
        door_log_line("adshow: " + setting.from + "=auto: " + error + "; the caller stays on node " +
                      std::to_string(session.node));
        return true;
    }
    session.node = 0;  // the log says no node
    door_log_line("adshow: " + setting.from + "=auto: all nodes 1-" + std::to_string(setting.last) +
                  " are in use; the caller was turned away");
    refusal = "All " + std::to_string(setting.last) + " nodes are in use. Please call again later.";
    return false;
}

}  // namespace

bool node_setting_parse(std::string_view value, NodeSetting& out, std::string& error) {
    constexpr std::string_view word = "auto";
    out = NodeSetting{};
    if (value.substr(0, word.size()) != word) {
        error = "is not auto or auto:N";
        return false;
    }
    std::string_view rest = value.substr(word.size());
    out.automatic = true;
    if (rest.empty()) return true;
    int last = 0;
    // At most three digits pass, so last cannot overflow: ":12" gives 1, then 12, while ":256"
    // parses but exceeds node_max.
    bool digits = rest.size() >= 2 && rest.size() <= 4 && rest[0] == ':';
    for (std::size_t i = 1; digits && i < rest.size(); ++i) {
        digits = rest[i] >= '0' && rest[i] <= '9';
        last = last * 10 + (rest[i] - '0');
    }
    if (!digits || last < 1 || last > node_max) {
        error = "auto:N needs a last node N from 1 to " + std::to_string(node_max);
        out = NodeSetting{};
        return false;
    }
    out.last = last;
    return true;
}

int node_lock(const MonitorDir& dir, int node, std::string& error) {
    const std::string name = "node" + std::to_string(node) + ".lock";
    const std::string path = dir.path() + "/" + name;  // for messages
    if (!dir.is_open()) {
        error = path + ": the folder is not open";
        return -1;
    }
    const int fd = ::openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    // close may change errno, so it is saved first. A lock held elsewhere leaves error untouched,
    // which is how callers tell a busy node from a failure.
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) error = path + ": " + std::strerror(err);
    return -1;
}

int node_lock_lowest(const MonitorDir& dir, int last, int& fd, std::string& error) {
    fd = -1;
    for (int node = 1; node <= last; ++node) {
        fd = node_lock(dir, node, error);
        if (fd >= 0) return node;
        // error must be empty on entry: a busy node 1 would otherwise look like a failure and end
        // the search.
        if (!error.empty()) return 0;
    }
    return 0;
}

void node_start(const NodeSetting& node) {
    setting = node;
    door_platform.take_node = take_node;
}
