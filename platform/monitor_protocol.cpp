// SPDX-License-Identifier: MIT
#include "platform/monitor_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/telnet.h"

// Implements the monitor protocol and the folder its sockets live in. A frame is a type byte, a
// little-endian 16-bit length and the payload; MonitorFrameReader cuts such frames out of a byte
// stream again. monitor_screen_update turns the difference between a model and a shadow into
// frames, and monitor_apply replays them into another model. MonitorDir holds the folder by
// descriptor, so the ownership checks and later file operations concern the same folder even if
// its path is replaced meanwhile.
void monitor_frame_append(std::string& out, std::uint8_t type, std::string_view payload) {
    // A longer payload is cut, not refused, so the length written always matches the bytes that
    // follow.
    if (payload.size() > monitor_max_payload) payload = payload.substr(0, monitor_max_payload);
    const auto n = static_cast<std::uint16_t>(payload.size());
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.append(payload);
}

void MonitorFrameReader::feed(const void* bytes, std::size_t n) {
    // Consumed bytes are discarded here, not in next, so taking many small frames moves no memory.
    // Cutting waits until they are over 4096 and more than half of the buffer: at pos 5000 of
    // 9000, the 4000 unread bytes move to the front.
    if (pos > 0 && pos == buf.size()) {
        buf.clear();
        pos = 0;
    } else if (pos > 4096 && pos * 2 > buf.size()) {
        buf.erase(0, pos);
        pos = 0;
    }
    buf.append(static_cast<const char*>(bytes), n);
}

// Returns false until a whole frame has arrived and then leaves position and outputs alone, so the
// caller simply feeds more and asks again.
bool MonitorFrameReader::next(std::uint8_t& type, std::string& payload) {
    if (buf.size() - pos < monitor_header_size) return false;
    const auto* h = reinterpret_cast<const std::uint8_t*>(buf.data() + pos);
    // Low byte first: 2C 01 gives 44 + 256 = 300.
    const std::size_t len = h[1] | (static_cast<std::size_t>(h[2]) << 8);
    if (buf.size() - pos - monitor_header_size < len) return false;
    type = h[0];
    payload.assign(buf, pos + monitor_header_size, len);
    pos += monitor_header_size + len;
    return true;
}

std::string monitor_info_encode(const MonitorInfo& info) {
    std::string p;
    // The cast keeps the bit pattern of a negative value: -1 travels as FF FF, and the decoder's
    // int16_t cast makes it -1 again.
    const auto m = static_cast<std::uint16_t>(info.minutes_left);
    p.push_back(static_cast<char>(info.node));
    p.push_back(static_cast<char>(m & 0xFF));
    p.push_back(static_cast<char>(m >> 8));
    p.push_back(static_cast<char>(info.flags));
    p.append(info.name);
    return p;
}

bool monitor_info_decode(std::string_view payload, MonitorInfo& info) {
    // Four fixed bytes come before the name, which may be empty. A shorter payload leaves info
    // untouched.
    if (payload.size() < 4) return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(payload.data());
    info.node = b[0];
    info.minutes_left = static_cast<std::int16_t>(b[1] | (b[2] << 8));
    info.flags = b[3];
    info.name.assign(payload.substr(4));
    return true;
}

std::string monitor_caller_encode(const MonitorCaller& caller) {
    std::string p;
    for (std::uint16_t v : {caller.cols, caller.rows}) {
        p.push_back(static_cast<char>(v & 0xFF));
        p.push_back(static_cast<char>(v >> 8));
    }
    p.append(caller.type);
    return p;
}

bool monitor_caller_decode(std::string_view payload, MonitorCaller& caller) {
    if (payload.size() < 4) return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(payload.data());
    caller.cols = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    caller.rows = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    // The type is text from the far end: bytes outside 0x21 to 0x7E, space included, become '?',
    // and the length is capped, so no control code reaches whoever prints it.
    caller.type.clear();
    for (std::size_t i = 4; i < payload.size() && caller.type.size() < telnet::terminal_type_max; ++i)
        caller.type += b[i] > 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '?';
    return true;
}

namespace {

constexpr int screen_cells = screen_rows * screen_cols;
// Unchanged cells a run may carry (2 bytes each) before a new frame (5 bytes of header) is cheaper.
constexpr int run_gap = 2;

// Cells are numbered row by row from 0; with 80 columns, index 85 is row 1, column 5.
const Cell& cell_at(const Cell (&cells)[screen_rows][screen_cols], int i) {
    return cells[i / screen_cols][i % screen_cols];
}

// Sends the cells from `from` up to but not including `to`. The position goes out counted from 1,
// and a run may pass the end of a row because the receiver counts on in the same way.
void append_run(std::string& out, const ConsoleModel& model, int from, int to) {
    std::string p;
    p.reserve(2 + 2 * static_cast<std::size_t>(to - from));
    p.push_back(static_cast<char>(from / screen_cols + 1));
    p.push_back(static_cast<char>(from % screen_cols + 1));
    for (int i = from; i < to; ++i) {
        const Cell& c = cell_at(model.cells, i);
        p.push_back(static_cast<char>(c.ch));
        p.push_back(static_cast<char>(c.attr));
    }
    monitor_frame_append(out, mon_cells, p);
}

}  // namespace

void monitor_screen_update(const ConsoleModel& model, MonitorShadow& shadow, std::string& out) {
    // A shadow not yet valid makes every cell count as changed, so the whole screen goes out as
    // one run; monitor_max_payload must have room for it.
    const bool all = !shadow.valid;
    bool any = false;
    int i = 0;
    while (i < screen_cells) {
        if (!all && cell_at(model.cells, i) == cell_at(shadow.cells, i)) {
            ++i;
            continue;
        }
        const int from = i;
        int end = i + 1;  // one past the last changed cell of the run
        // Looks past short gaps: with cells 10 and 13 changed, 13 is 2 past end 11, so one run
        // covers 10 to 13. With 10 and 14 the distance is 3, the loop stops and 14 starts its own
        // run.
        for (int j = end; j < screen_cells && j - end <= run_gap; ++j) {
            if (all || !(cell_at(model.cells, j) == cell_at(shadow.cells, j))) end = j + 1;
        }
        append_run(out, model, from, end);
        any = true;
        i = end;
    }
    // Copied only after the scan, which compares against the old contents to its end.
    if (any) std::memcpy(shadow.cells, model.cells, sizeof shadow.cells);

    if (all || model.cur_x != shadow.cur_x || model.cur_y != shadow.cur_y ||
        model.cursor_start != shadow.cursor_start || model.cursor_end != shadow.cursor_end) {
        const char p[4] = {static_cast<char>(model.cur_x), static_cast<char>(model.cur_y),
                           static_cast<char>(model.cursor_start),
                           static_cast<char>(model.cursor_end)};
        monitor_frame_append(out, mon_cursor, std::string_view(p, 4));
        shadow.cur_x = model.cur_x;
        shadow.cur_y = model.cur_y;
        shadow.cursor_start = model.cursor_start;
        shadow.cursor_end = model.cursor_end;
        any = true;
    }
    // A monitor that attaches hears only the bells that come after.
    if (!all && model.bells != shadow.bells) {
        monitor_frame_append(out, mon_bell, {});
        any = true;
    }
    // Stored for a first screen too, so the bells rung before it are not reported with the next
    // update.
    shadow.bells = model.bells;
    shadow.valid = true;
    // SYNC closes a set of changes; with no change nothing is sent, and an idle screen costs no
    // traffic.
    if (any) monitor_frame_append(out, mon_sync, {});
}

// Returns false for a malformed frame, with the model unchanged, since each check comes before the
// first write. Types that do not touch the model are accepted.
bool monitor_apply(ConsoleModel& model, std::uint8_t type, std::string_view payload) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(payload.data());
    if (type == mon_cells) {
        // Two position bytes and two bytes per cell make a valid size even.
        if (payload.size() < 2 || payload.size() % 2 != 0) return false;
        const int row = b[0], col = b[1];
        if (row < 1 || row > screen_rows || col < 1 || col > screen_cols) return false;
        const int from = (row - 1) * screen_cols + (col - 1);
        const int n = static_cast<int>(payload.size() - 2) / 2;
        // A run may wrap to the next row but not go past the last cell, which keeps the writes
        // below inside the array.
        if (from + n > screen_cells) return false;
        for (int k = 0; k < n; ++k) {
            Cell& c = model.cells[(from + k) / screen_cols][(from + k) % screen_cols];
            c.ch = b[2 + 2 * k];
            c.attr = b[3 + 2 * k];
        }
        ++model.changes;
        return true;
    }
    if (type == mon_cursor) {
        if (payload.size() < 4) return false;
        if (b[0] < 1 || b[0] > screen_cols || b[1] < 1 || b[1] > screen_rows) return false;
        model.cur_x = b[0];
        model.cur_y = b[1];
        model.cursor_start = b[2];
        model.cursor_end = b[3];
        ++model.changes;
        return true;
    }
    if (type == mon_bell) ++model.bells;
    return true;
}

// The source gives up its descriptor, so only one of the two objects closes it.
MonitorDir::MonitorDir(MonitorDir&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

MonitorDir& MonitorDir::operator=(MonitorDir&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

MonitorDir::~MonitorDir() {
    if (fd_ >= 0) ::close(fd_);
}

bool MonitorDir::open(const std::string& path, std::string& reason) {
    if (fd_ >= 0) ::close(fd_);
    path_ = path;
    // O_NOFOLLOW guards the last part of the path only; links in the folders above it are still
    // followed.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0) return true;
    // Saved first, since lstat below may overwrite errno. The lstat is needed because Linux can
    // report ENOTDIR for a link when O_DIRECTORY and O_NOFOLLOW are combined.
    const int err = errno;
    struct stat st{};
    if (err == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        reason = path + " is a symbolic link";
    else if (err == ENOTDIR)
        reason = path + " is not a directory";
    else
        reason = path + ": " + std::strerror(err);
    return false;
}

bool MonitorDir::stat(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0; }

std::string MonitorDir::entry(std::string_view name) const {
    // With descriptor 7 the result is /proc/self/fd/7/ plus the name. It needs /proc and holds
    // only while this object keeps the folder open.
    std::string e = "/proc/self/fd/" + std::to_string(fd_) + "/";
    e += name;
    return e;
}

namespace {

// The folder's own name in its real parent (open in `parent`), or empty when it cannot be told
// for sure (moved or removed meanwhile, no /proc): the name the kernel has for the descriptor,
// held only if that entry of the parent is this very folder.
std::string real_name(const MonitorDir& dir, int parent, const struct stat& st) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dir.fd());
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    // readlink adds no NUL, so the length comes from its result.
    const std::string_view resolved(target, static_cast<std::size_t>(n));
    const std::size_t slash = resolved.find_last_of('/');
    if (slash == std::string_view::npos || slash + 1 == resolved.size()) return {};
    const std::string name(resolved.substr(slash + 1));
    struct stat there{};
    // A removed folder's link text ends in " (deleted)" and a moved one may have another parent;
    // comparing device and inode turns such cases into an empty name.
    if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != st.st_dev ||
        there.st_ino != st.st_ino)
        return {};
    return name;
}

}  // namespace

bool monitor_dir_private(const MonitorDir& dir, uid_t owner, bool any_owner, std::string& reason) {
    struct stat st{};
    if (!dir.stat(st)) {
        reason = dir.path() + ": " + std::strerror(dir.is_open() ? errno : EBADF);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = dir.path() + " is not a directory";
        return false;
    }
    if (!any_owner && st.st_uid != owner) {
        reason = dir.path() + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
                 std::to_string(owner);
        return false;
    }
    // Any group or other bit fails: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        reason = dir.path() + " has mode " + mode + ": it must be open to its owner only (0700)";
        return false;
    }
    return true;
}

bool monitor_dir_trusted(const MonitorDir& dir, uid_t self, uid_t& owner, std::string& reason) {
    struct stat st{};
    if (!dir.stat(st)) {
        reason = dir.path() + ": " + std::strerror(dir.is_open() ? errno : EBADF);
        return false;
    }
    owner = st.st_uid;
    // One's own folder passes at once. Past the next test only root goes on, and for root another
    // user's folder must show by name or place that it belongs to its owner.
    if (owner == self) return true;
    const std::string whose = dir.path() + " belongs to user " + std::to_string(owner);
    if (self != 0) {
        reason = whose + ", not to you (user " + std::to_string(self) + ")";
        return false;
    }
    // ".." is resolved from the open folder, so it is the real parent and not whatever the path's
    // text suggests.
    const int parent = ::openat(dir.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat up{};
    const bool have_parent = parent >= 0 && ::fstat(parent, &up) == 0;
    const std::string name = parent >= 0 ? real_name(dir, parent, st) : std::string();
    if (parent >= 0) ::close(parent);
    // The number in the name must be the owner's: a folder of user 1000 has to be called
    // adshow-1000.
    if (!name.empty() && name == "adshow-" + std::to_string(owner)) return true;
    // The parent must belong to that user or root and be writable by its owner only: 0755 passes,
    // 0775 does not, and neither does a shared 1777 folder such as /tmp, where the name has to
    // decide.
    if (have_parent && S_ISDIR(up.st_mode) && (up.st_uid == owner || up.st_uid == 0) && (up.st_mode & 022) == 0)
        return true;
    reason = whose + ", and neither its name (adshow-" + std::to_string(owner) +
             ") nor its place (a directory only that user or root can write to) makes it that user's own; "
             "another user may have set it up: not using it";
    return false;
}

namespace {

bool socket_dir(MonitorDir& dir, std::string& error, bool create, bool any_owner, bool off_allowed) {
    const uid_t uid = ::geteuid();
    const char* chosen = std::getenv("ADSHOW_MONITOR");
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const bool off = chosen && std::string_view(chosen) == "off";
    if (off && off_allowed) {
        // Success with a closed folder is how "off" is told; callers must test is_open before
        // using it.
        dir = MonitorDir{};
        return true;
    }
    std::string path;
    // A path in ADSHOW_MONITOR wins, then XDG_RUNTIME_DIR, then TMPDIR or /tmp with the user
    // number in the name. Relative values of the last two are ignored. Where "off" is not allowed,
    // it falls through to these defaults.
    if (chosen && *chosen && !off) {
        path = chosen;
    } else if (xdg && xdg[0] == '/') {
        path = std::string(xdg) + "/adshow";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/adshow-" + std::to_string(uid);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A folder that already exists is no error here, because open and monitor_dir_private judge it
    // next. Trailing slashes had to go first: with one, O_NOFOLLOW would not stop at a link.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    return dir.open(path, error) && monitor_dir_private(dir, uid, any_owner, error);
}

}  // namespace

bool monitor_socket_dir(MonitorDir& dir, std::string& error, bool create, bool any_owner) {
    return socket_dir(dir, error, create, any_owner, true);
}

// Locks are needed even with the monitor off, so "off" is not honoured here; the folder is made if
// missing and must belong to the current user.
bool monitor_lock_dir(MonitorDir& dir, std::string& error) { return socket_dir(dir, error, true, false, false); }

std::string monitor_socket_name(int node) { return "node" + std::to_string(node) + ".sock"; }

std::string monitor_socket_path(const std::string& dir, int node) { return dir + "/" + monitor_socket_name(node); }

bool monitor_peer_allowed(uid_t peer_uid, uid_t door_uid) {
    return peer_uid == door_uid || peer_uid == 0;
}
