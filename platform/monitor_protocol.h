// SPDX-License-Identifier: MIT
// The door <-> monitor protocol, shared by adshow and admon.
//
// Each running door offers its local console on a Unix stream socket, node<N>.sock, in a
// directory private to the user the door runs as (see monitor_socket_dir). The stream carries
// frames:
//
//     type (1 byte) | payload length (2 bytes, little-endian) | payload
//
// Protocol version 1. Both sides skip frames of a type they do not know, so a later version can
// add frames without breaking an older peer; a change to an existing frame bumps the version.
//
// Door to monitor:
//   HELLO    01  version, node, columns (80), rows (25)           first frame after connect
//   REFUSED  02  reason (ASCII text)                              the door then closes
//   INFO     03  node, minutes left (i16 LE), flags (bit 0 local session, bit 1 in chat,
//                bit 2 the caller's screen is painted in UTF-8),
//                caller's name (CP437 bytes, the rest of the payload)
//   CELLS    04  row, column (screen, from 1), then character/attribute byte pairs: the run
//                fills cells left to right and on into the following rows
//   CURSOR   05  column, row (screen, from 1), cursor shape start line, end line
//   BELL     06  (empty) the door sounded the bell
//   SYNC     07  (empty) the frames before it make a whole screen state: paint it now
//   BYE      08  exit code; the door is ending
//   CALLER   09  what the caller's telnet client told: columns, rows (2 bytes each, little-endian,
//                0 not told), terminal type (printable ASCII, the rest of the payload); sent
//                before INFO when known, and again when it changes while a monitor watches
//
// Monitor to door:
//   HELLO    41  version, mode (0 info, 1 watch)
//   KEYS     42  raw terminal bytes from the sysop's keyboard; the door decodes them as it decodes
//                its own terminal's keys (escape sequences, UTF-8, Alt as ESC prefix or 8th bit)
//
// A session: the door sends HELLO (or REFUSED and closes, when the peer's user may not attach).
// The monitor answers HELLO. In info mode the door sends INFO and closes. In watch mode it sends
// INFO, the whole screen (CELLS, CURSOR, SYNC), and from then on the changed cells whenever the
// door paints; KEYS may come at any time. A monitor that does not keep up is disconnected.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/console.h"

constexpr std::uint8_t monitor_protocol_version = 1;
constexpr std::size_t monitor_header_size = 3;
constexpr std::size_t monitor_max_payload = 0xFFFF;

enum MonitorFrameType : std::uint8_t {
    mon_hello = 0x01,
    mon_refused = 0x02,
    mon_info = 0x03,
    mon_cells = 0x04,
    mon_cursor = 0x05,
    mon_bell = 0x06,
    mon_sync = 0x07,
    mon_bye = 0x08,
    mon_caller = 0x09,
    mon_client_hello = 0x41,
    mon_keys = 0x42,
};

enum MonitorMode : std::uint8_t { mon_mode_info = 0, mon_mode_watch = 1 };

constexpr std::uint8_t mon_flag_local = 0x01;
constexpr std::uint8_t mon_flag_chat = 0x02;
constexpr std::uint8_t mon_flag_utf8 = 0x04;

// Appends one frame; a payload longer than monitor_max_payload is cut there.
void monitor_frame_append(std::string& out, std::uint8_t type, std::string_view payload);

// Splits a received byte stream into frames, whatever the pieces it arrives in.
struct MonitorFrameReader {
    std::string buf;
    std::size_t pos = 0;
    void feed(const void* bytes, std::size_t n);
    // The next complete frame; false until one has fully arrived.
    bool next(std::uint8_t& type, std::string& payload);
};

struct MonitorInfo {
    std::uint8_t node = 0;
    std::int16_t minutes_left = 0;
    std::uint8_t flags = 0;
    std::string name;  // CP437
};
std::string monitor_info_encode(const MonitorInfo& info);
bool monitor_info_decode(std::string_view payload, MonitorInfo& info);

struct MonitorCaller {
    std::uint16_t cols = 0, rows = 0;
    std::string type;
};
std::string monitor_caller_encode(const MonitorCaller& caller);
// False for a payload too short; a terminal type is cut to 40 characters, and what is not
// printable ASCII in it becomes '?'.
bool monitor_caller_decode(std::string_view payload, MonitorCaller& caller);

// What a monitor has been sent of the screen, so that only changes go out.
struct MonitorShadow {
    bool valid = false;  // false: nothing sent yet, the next update sends everything
    Cell cells[screen_rows][screen_cols];
    std::uint8_t cur_x = 0, cur_y = 0, cursor_start = 0, cursor_end = 0;
    std::uint32_t bells = 0;
};

// Appends the frames that bring a monitor from `shadow` to `model` (changed cell runs, the
// cursor, a bell, then SYNC) and updates the shadow. Appends nothing when nothing changed.
void monitor_screen_update(const ConsoleModel& model, MonitorShadow& shadow, std::string& out);

// Applies a CELLS or CURSOR frame to a model; false for a malformed one (nothing applied). Other
// frame types are left alone and give true.
bool monitor_apply(ConsoleModel& model, std::uint8_t type, std::string_view payload);

// A socket folder, opened once (a real directory: O_DIRECTORY | O_NOFOLLOW) and from then on
// reached only through its descriptor: what is judged is the folder that was opened, and its
// sockets are named through /proc/self/fd, so no other spelling of the path (DIR/., DIR/sub/..)
// and no later rename or swap of a path component changes which folder that is.
class MonitorDir {
public:
    MonitorDir() = default;
    MonitorDir(const MonitorDir&) = delete;
    MonitorDir& operator=(const MonitorDir&) = delete;
    MonitorDir(MonitorDir&& o) noexcept;
    MonitorDir& operator=(MonitorDir&& o) noexcept;
    ~MonitorDir();

    // False with `reason` (naming the path) when it is missing, a symbolic link or no directory.
    bool open(const std::string& path, std::string& reason);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }  // as given: for messages only
    // The opened folder as it is now (owner, mode); false when it cannot be asked.
    bool stat(struct stat& st) const;
    // A name in the folder, reached through the descriptor: "/proc/self/fd/<fd>/<name>".
    std::string entry(std::string_view name) const;

private:
    int fd_ = -1;
    std::string path_;
};

// Where the node sockets live: $ADSHOW_MONITOR when set ("off": none, `dir` left closed and true
// returned), else $XDG_RUNTIME_DIR/adshow, else <tmp>/adshow-<uid> ($TMPDIR or /tmp). With
// `create` the last component is made (mode 0700) when missing. Either way the folder opened must
// be private (monitor_dir_private, owned by the effective user unless `any_owner`); false and
// `error` set when it is not or cannot be had.
bool monitor_socket_dir(MonitorDir& dir, std::string& error, bool create, bool any_owner = false);
// "node<N>.sock", and the same in a folder given by its path (for messages).
std::string monitor_socket_name(int node);
std::string monitor_socket_path(const std::string& dir, int node);
// Where the doors' node locks live: the socket directory, made when missing; with
// ADSHOW_MONITOR=off the one it would be without that.
bool monitor_lock_dir(MonitorDir& dir, std::string& error);

// A folder for the sockets: a real directory (not a symlink), owned by `owner`, with no
// permissions for group or others. `any_owner` (a root monitor looking at another user's doors)
// skips the owner test.
bool monitor_dir_private(const MonitorDir& dir, uid_t owner, bool any_owner, std::string& reason);

// Whether a monitor run by `self` may trust the socket folder `dir` (already found private by
// monitor_dir_private) as the folder of the doors it means to watch; `owner` is its owner. A
// folder of one's own always; for root, another user's folder only where that user's own door
// would have made it: named adshow-<uid> after its owner (the temporary-directory form), or inside
// a directory that nobody but its owner or root can write to (their runtime directory, a board's
// fixed directory). The name and the parent are those of the folder opened (its entry in its real
// parent, found through ".."), never read from the path's text. So a folder that another user set
// up in a shared /tmp never poses as root's own, nor as a third user's, however it is spelled.
bool monitor_dir_trusted(const MonitorDir& dir, uid_t self, uid_t& owner, std::string& reason);

// Who may attach to a door running as `door_uid`: that user and root.
bool monitor_peer_allowed(uid_t peer_uid, uid_t door_uid);
