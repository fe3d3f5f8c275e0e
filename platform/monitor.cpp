// SPDX-License-Identifier: MIT
#include "platform/monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "door/session.h"
#include "door/status.h"
#include "platform/caller_screen.h"
#include "platform/link.h"

// Serves one node's socket to attached monitors: it accepts connections, streams changes of the
// door's screen to them and passes their keys to a decoder. The idle loop drives it through
// before_wait, on_ready and wake_at_ms, while the console hook calls paint and bell as the door
// draws. Input runs through handle_input and handle_frame, output through queue and flush.
// Dropping a client only marks it dead and closes its descriptor; reap frees it later, so
// references and epoll pointers stay valid while a batch is handled. monitor_start installs the
// hooks, and the program-end hook calls shutdown.
struct MonitorServer::Client {
    int fd = -1;
    bool greeted = false;   // the monitor's HELLO has come
    bool watching = false;
    bool closing = false;   // close once the output is out
    bool dead = false;
    bool want_out = false;  // EPOLLOUT registered
    // When the connection was accepted; the HELLO deadline counts from here.
    std::uint64_t since_ms = 0;
    // Bytes before out_pos are already sent, so a partial send moves an index and not the buffer.
    std::string out;
    std::size_t out_pos = 0;
    MonitorFrameReader in;
    // One decoder per monitor, so an escape sequence split over two frames cannot mix with another
    // monitor's keys.
    KeyDecoder keys;
    // The screen as queued to this monitor so far; each monitor gets its differences against its
    // own shadow.
    MonitorShadow shadow;
    std::size_t pending() const { return out.size() - out_pos; }
};

namespace {

constexpr int max_events = 16;

// The socket file of the door's own server, for removal from a fatal-signal handler.
char end_path[sizeof(sockaddr_un::sun_path)] = {};
dev_t end_dev = 0;
ino_t end_ino = 0;
// Set last and cleared first around changes to the three values above, since a signal can run the
// handler between two statements.
volatile std::sig_atomic_t end_armed = 0;

// Async-signal-safe (lstat, unlink): removes the socket if it is still the one we made.
void remove_socket_now() {
    if (!end_armed) return;
    // Disarmed before the work, so a second call, say at exit after a signal, does nothing.
    end_armed = 0;
    struct stat st{};
    if (::lstat(end_path, &st) == 0 && st.st_dev == end_dev && st.st_ino == end_ino)
        ::unlink(end_path);
}
constexpr int bell_interval_ms = 300;
constexpr int shutdown_flush_ms = 200;
// A connection that has not said HELLO by then holds a place for nothing.
constexpr std::uint64_t hello_timeout_ms = 10000;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 makes a second close of the same variable harmless; otherwise it could hit a
    // descriptor number reused since.
    fd = -1;
}

bool fill_address(const std::string& path, sockaddr_un& addr, std::string& message) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminating NUL needs a byte as well, hence >=: with Linux's 108-byte sun_path, 107
    // characters still fit.
    if (path.size() >= sizeof addr.sun_path) {
        message = path + ": the path is too long for a socket";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether a door answers on the socket file.
bool socket_live(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;  // cannot tell: leave it alone
    const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int e = errno;
    ::close(fd);
    // Only a refused connection (a socket file nobody listens on) or a missing file counts as
    // dead. Any other error, such as a full backlog or a lack of permission, counts as live,
    // because a "dead" answer leads to the file being removed.
    return r == 0 || (e != ECONNREFUSED && e != ENOENT);
}

}  // namespace

MonitorServer::MonitorServer(Options options) : opt_(std::move(options)) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    folder_ = opt_.folder;
    if (!folder_) {
        auto opened = std::make_shared<MonitorDir>();
        opened->open(opt_.dir, folder_error_);  // listen_node says what is wrong
        folder_ = std::move(opened);
    }
}

MonitorServer::~MonitorServer() {
    // Clients go before the epoll descriptor, and close_listener still needs folder_ to find its
    // file.
    for (auto& c : clients_) close_fd(c->fd);
    clients_.clear();
    close_listener();
    close_fd(epoll_fd_);
}

bool MonitorServer::listen_node(int node, std::string& message) {
    if (node == node_ && listen_fd_ >= 0) return true;
    close_listener();
    // Recorded before anything can fail: follow_node compares against it, so a node that cannot be
    // had is tried and logged once, not before every wait.
    node_ = node;
    if (epoll_fd_ < 0) {
        message = std::string("monitor: epoll: ") + std::strerror(errno);
        return false;
    }
    const std::string path = monitor_socket_path(opt_.dir, node);
    const std::string name = monitor_socket_name(node);
    if (!folder_->is_open()) {
        message = "monitor: " + (folder_error_.empty() ? opt_.dir + ": not open" : folder_error_);
        return false;
    }
    const int dir_fd = folder_->fd();
    // Bound and looked at through the folder opened, whatever its path has become since.
    sockaddr_un addr{};
    // The entry goes through /proc/self/fd, so the address stays short however long the folder's
    // own path is.
    if (!fill_address(folder_->entry(name), addr, message)) return false;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        message = std::string("monitor: socket: ") + std::strerror(errno);
        return false;
    }
    int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EADDRINUSE) {
        struct stat st{};
        // An existing file of any kind gives EADDRINUSE. It is removed only after two checks: no
        // door answers on it, and it is not something other than a socket. The second bind can
        // still lose to another door, which the test below reports.
        if (socket_live(addr)) {
            message = path + ": node " + std::to_string(node) +
                      " is in use by another running door; no monitor for this one";
            ::close(fd);
            return false;
        }
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISSOCK(st.st_mode)) {
            message = path + ": not a socket; left alone, no monitor";
            ::close(fd);
            return false;
        }
        ::unlinkat(dir_fd, name.c_str(), 0);  // left by a door that was killed
        r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    if (r != 0) {
        message = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    struct stat st{};
    // The mode is narrowed before listen, and until listen a connection is refused, so nobody gets
    // in under the wider mode that bind may have left. The stat records which file is ours for the
    // later removal.
    if (::fchmodat(dir_fd, name.c_str(), 0600, 0) != 0 ||
        ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(fd, static_cast<int>(opt_.max_clients)) != 0) {
        message = path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlinkat(dir_fd, name.c_str(), 0);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // A null pointer marks the listener in service; a client's event carries its Client pointer.
    ev.data.ptr = nullptr;  // the listener
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        message = std::string("monitor: epoll: ") + std::strerror(errno);
        ::close(fd);
        ::unlinkat(dir_fd, name.c_str(), 0);
        return false;
    }
    // The listener's members are set only once every step has worked; after a failure listen_fd_
    // is still -1 and close_listener has nothing to undo.
    listen_fd_ = fd;
    name_ = name;
    path_ = path;
    path_dev_ = st.st_dev;
    path_ino_ = st.st_ino;
    if (opt_.remove_at_exit) {
        // Disarmed while path, device and inode change, so a signal in between cannot compare a
        // mix of old and new values.
        end_armed = 0;
        // Through the folder's descriptor, which stays open to the end.
        std::memcpy(end_path, addr.sun_path, sizeof end_path);
        end_dev = st.st_dev;
        end_ino = st.st_ino;
        end_armed = 1;
        // The handler is registered once per process; a later change of node only refills the
        // values it reads.
        static bool registered = false;
        if (!registered) platform_at_exit(remove_socket_now);
        registered = true;
    }
    return true;
}

void MonitorServer::close_listener() {
    if (listen_fd_ < 0) return;
    if (opt_.remove_at_exit) end_armed = 0;
    close_fd(listen_fd_);
    // Only our own file: a door started since on the same node may have replaced it.
    struct stat st{};
    if (::fstatat(folder_->fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == path_dev_ &&
        st.st_ino == path_ino_)
        ::unlinkat(folder_->fd(), name_.c_str(), 0);
    path_.clear();
    name_.clear();
}

short MonitorServer::poll_events() const { return POLLIN; }

void MonitorServer::on_ready(short) { service(); }

void MonitorServer::follow_node() {
    // The node is known once the door has read its command line and drop file.
    if (session.node == 0 || session.node == node_) return;
    std::string message;
    if (!listen_node(session.node, message)) door_log_line("adshow: " + message);
}

// Runs each time the door is about to wait. Late and silent connections go first, which frees
// their places for those that service accepts; the paint comes last and is urgent, because the
// door has finished drawing for now.
void MonitorServer::before_wait() {
    follow_node();
    const std::uint64_t now = monotonic_ms();
    for (auto& c : clients_) {
        if (c->watching) c->keys.timeout(now);
        if (!c->greeted && now - c->since_ms > hello_timeout_ms) drop(*c);
    }
    reap();
    service();
    paint(true);
}

// Covers deadlines only; socket traffic wakes the loop through the epoll descriptor. With no
// deadline pending the result is idle_never.
std::uint64_t MonitorServer::wake_at_ms() const {
    std::uint64_t at = idle_never;
    for (const auto& c : clients_) {
        if (c->watching) at = std::min(at, c->keys.timeout_due_ms());  // a monitor's lone ESC
        // The extra 1 matches the strict comparison in before_wait: accepted at 5000, the client
        // is due at 15001, when 10001 > 10000 holds. Waking at 15000 would drop nothing.
        if (!c->greeted) at = std::min(at, c->since_ms + hello_timeout_ms + 1);  // dropped then
    }
    return at;
}

void MonitorServer::service() {
    if (epoll_fd_ < 0) return;
    epoll_event events[max_events];
    // At most four batches of 16 events, so busy monitors cannot keep the door from its own work.
    // What is left is reported again on the next call.
    for (int round = 0; round < 4; ++round) {
        const int n = ::epoll_wait(epoll_fd_, events, max_events, 0);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            auto* c = static_cast<Client*>(events[i].data.ptr);
            if (!c) {
                accept_all();
                continue;
            }
            if (c->dead) continue;
            // A hangup or error also goes to the read path, where recv returns the end or the
            // error and the client is dropped.
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) handle_input(*c);
            if (!c->dead && (events[i].events & EPOLLOUT)) flush(*c);
        }
        reap();
        // A batch that is not full means nothing else was ready.
        if (n < max_events) break;
    }
}

void MonitorServer::accept_all() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN, or an error of that one connection
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel supplies the peer's user number, so it does not depend on anything the peer
        // says.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            refuse(fd, "the door cannot tell who you are");
            continue;
        }
        if (!monitor_peer_allowed(cred.uid, opt_.door_uid)) {
            refuse(fd, "user " + std::to_string(cred.uid) + " may not watch this door: only user " +
                           std::to_string(opt_.door_uid) + " (who runs it) and root may");
            continue;
        }
        if (clients_.size() >= opt_.max_clients) {
            refuse(fd, "this door already has " + std::to_string(clients_.size()) +
                           " monitors attached, the most it serves");
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->since_ms = monotonic_ms();
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The Client lives on the heap, so this address stays good when clients_ grows or reap
        // shifts its pointers.
        ev.data.ptr = c.get();
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        Client& ref = *c;
        clients_.push_back(std::move(c));
        const char hello[4] = {static_cast<char>(monitor_protocol_version),
                               static_cast<char>(node_), static_cast<char>(screen_cols),
                               static_cast<char>(screen_rows)};
        std::string frame;
        // The door speaks first, one byte per value; nothing more is sent until the monitor's own
        // HELLO arrives.
        monitor_frame_append(frame, mon_hello, std::string_view(hello, 4));
        queue(ref, frame);
    }
}

void MonitorServer::refuse(int fd, const std::string& reason) {
    std::string frame;
    monitor_frame_append(frame, mon_refused, reason);
    // A fresh socket's buffer takes this small frame whole; if not, the peer just sees the close.
    [[maybe_unused]] const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::close(fd);
}

void MonitorServer::handle_input(Client& c) {
    char buf[4096];
    // At most 16 reads of 4096 bytes, 64 KiB, per call, so one fast sender cannot starve the rest.
    // epoll is level-triggered here and reports the remainder again.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.feed(buf, static_cast<std::size_t>(n));
            std::uint8_t type = 0;
            std::string payload;
            while (!c.dead && c.in.next(type, payload)) handle_frame(c, type, payload);
            // The drop has closed the descriptor, so there is nothing left to read from.
            if (c.dead) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        drop(c);  // gone, or broken
        return;
    }
}

void MonitorServer::handle_frame(Client& c, std::uint8_t type, const std::string& payload) {
    if (type == mon_client_hello) {
        // The payload needs a version and a mode byte, and a second HELLO is a protocol error.
        if (c.greeted || payload.size() < 2) return drop(c);
        c.greeted = true;
        const auto version = static_cast<std::uint8_t>(payload[0]);
        if (version != monitor_protocol_version) {
            std::string frame;
            monitor_frame_append(frame, mon_refused,
                                 "this door speaks monitor protocol " +
                                     std::to_string(monitor_protocol_version) + ", not " +
                                     std::to_string(version));
            // Set before queue, because queue flushes at once and flush closes the connection only
            // if it finds this flag when the output is empty.
            c.closing = true;
            return queue(c, frame);
        }
        std::string frames = caller_frame();
        monitor_frame_append(frames, mon_info, monitor_info_encode(info()));
        if (static_cast<std::uint8_t>(payload[1]) == mon_mode_watch) {
            c.watching = true;
            // A new watcher's first screen is the local screen as the caller has been sent it.
            monitor_screen_update(console_screen(), c.shadow, frames);
        } else {
            // Any mode but watch gets the caller and info frames, then the connection closes.
            c.closing = true;
        }
        return queue(c, frames);
    }
    if (type == mon_keys && c.watching) {
        c.keys.feed(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                    monotonic_ms());
    }
    // Other frames: from a later protocol version, skipped.
}

std::string MonitorServer::caller_frame() const {
    const TelnetTerminal& t = caller_terminal();
    std::string frame;
    if (t.cols || t.rows || !t.type.empty())
        monitor_frame_append(frame, mon_caller, monitor_caller_encode({t.cols, t.rows, t.type}));
    return frame;
}

MonitorInfo MonitorServer::info() const {
    MonitorInfo i;
    i.node = session.node;
    // Without a platform clock the time left is sent as 0 and minutes_left is not called.
    i.minutes_left = door_platform.clock ? minutes_left() : 0;
    i.flags = static_cast<std::uint8_t>((session.local_mode ? mon_flag_local : 0) |
                                        (session.in_chat ? mon_flag_chat : 0) |
                                        (caller_screen() && caller_screen()->charset() == CallerCharset::utf8 ? mon_flag_utf8 : 0));
    i.name.assign(session.user_name.begin(), session.user_name.end());
    return i;
}

void MonitorServer::queue(Client& c, const std::string& bytes) {
    if (c.dead || bytes.empty()) return;
    // Only unsent bytes count. With the default limit of 262144, 260000 pending plus 3000 new is
    // too much and the client goes; cutting the data instead would leave its frames and shadow
    // wrong.
    if (c.pending() + bytes.size() > opt_.out_limit) return drop(c);  // cannot keep up
    if (c.out_pos == c.out.size()) {
        c.out.clear();
        c.out_pos = 0;
    }
    c.out.append(bytes);
    flush(c);
}

void MonitorServer::flush(Client& c) {
    while (c.pending() > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would by default
        // end the door.
        const ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.pending(), MSG_NOSIGNAL);
        if (n > 0) {
            c.out_pos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // After drop the Client still exists but its descriptor is -1, so callers of queue and
        // flush must check dead before using it further.
        return drop(c);
    }
    if (c.pending() == 0) {
        c.out.clear();
        c.out_pos = 0;
        if (c.closing) return drop(c);
    } else if (c.out_pos > 64 * 1024) {
        // Sent bytes are cut off only past 64 KiB, so a slow reader does not cause a memory move
        // after every partial send.
        c.out.erase(0, c.out_pos);
        c.out_pos = 0;
    }
    update_events(c);
}

void MonitorServer::update_events(Client& c) {
    const bool want = c.pending() > 0;
    // EPOLLOUT is registered only while output waits; a socket with room is writable all the time
    // and would wake the idle loop without end.
    if (want == c.want_out) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.ptr = &c;
    // The flag follows the kernel's state: if the change fails, the next update tries it again.
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev) == 0) c.want_out = want;
}

void MonitorServer::drop(Client& c) {
    if (c.dead) return;
    c.dead = true;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    close_fd(c.fd);
}

// Frees the dead clients, so it must not run while a Client reference or an unhandled event still
// points at one.
void MonitorServer::reap() {
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const std::unique_ptr<Client>& c) { return c->dead; }),
                   clients_.end());
}

void MonitorServer::paint(const ConsoleModel& model, bool urgent) {
    // Kept as a pointer for the paints from before_wait, so the model must outlive the server's
    // use of it.
    model_ = &model;
    paint(urgent);
}

void MonitorServer::paint(bool urgent) {
    const std::uint64_t now = monotonic_ms();
    if (!urgent) {
        // An urgent paint also resets this interval, so ordinary output right after it waits up to
        // paint_interval_ms again.
        if (now - last_paint_ms_ < static_cast<std::uint64_t>(opt_.paint_interval_ms)) return;
        // Long output: the door is not waiting, so this is the only chance to take new
        // monitors and their keys.
        follow_node();
        service();
    }
    last_paint_ms_ = now;
    std::string frame;
    if (caller_changes_ != caller_terminal_changes()) {
        caller_changes_ = caller_terminal_changes();
        frame = caller_frame();  // a resize: watchers see the caller's new size
    }
    if (bell_pending_) monitor_frame_append(frame, mon_bell, {});
    // Cleared even when nobody watches, so a monitor attached later does not get an old bell.
    bell_pending_ = false;
    for (auto& c : clients_) {
        if (!c->watching || c->dead) continue;
        std::string frames = frame;
        // This marks the changes as shown before they are sent. That holds because queue takes all
        // of the bytes or drops the client, so a live client's shadow never runs ahead of its
        // stream.
        monitor_screen_update(model_ ? *model_ : console_screen(), c->shadow, frames);
        queue(*c, frames);
    }
    reap();
}

void MonitorServer::bell() {
    const std::uint64_t now = monotonic_ms();
    // Bells close together become one: of tones at 1000, 1100 and 1300 ms, the first and the last
    // count. The frame itself goes out with the next paint.
    if (now - last_bell_ms_ < bell_interval_ms) return;
    last_bell_ms_ = now;
    bell_pending_ = true;
}

void MonitorServer::shutdown(int exit_code) {
    // The last screen is queued ahead of BYE, since BYE ends each connection.
    paint(true);
    // Only the low byte travels, as in a process exit status: 256 becomes 0 and -1 becomes 255.
    const char code = static_cast<char>(exit_code & 0xFF);
    std::string bye;
    monitor_frame_append(bye, mon_bye, std::string_view(&code, 1));
    for (auto& c : clients_) {
        // From here flush drops each client as soon as its output is out, which is what empties
        // clients_ and ends the loop below early.
        c->closing = true;
        queue(*c, bye);
    }
    reap();
    // The node's socket is given up before the flush wait, so the next door need not wait for slow
    // monitors.
    close_listener();
    // The last screen and the BYE, for a short while at most: the door is ending.
    const std::uint64_t until = monotonic_ms() + shutdown_flush_ms;
    while (!clients_.empty() && monotonic_ms() < until) {
        std::vector<pollfd> fds;
        for (auto& c : clients_) fds.push_back({c->fd, POLLOUT, 0});
        // Slices of 20 ms let the 200 ms limit be checked again even if no socket becomes
        // writable.
        if (::poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR) break;
        for (auto& c : clients_) flush(*c);
        reap();
    }
    for (auto& c : clients_) drop(*c);
    clients_.clear();
}

// ---------------------------------------------------------------------------------------------
// Hooks into the door: the console device and the program end are wrapped, so the monitor sees
// every paint and every end without the terminal code knowing of it.

namespace {

std::unique_ptr<MonitorServer> server;

struct MonitorConsole final : ConsoleDevice {
    ConsoleDevice* inner = nullptr;

    void refresh(const ConsoleModel& model, bool urgent) override {
        // The real device is drawn first; the monitors get the same model afterwards.
        if (inner) inner->refresh(model, urgent);
        if (server) server->paint(model, urgent);
    }
    // Monitor keys reach the door through the local key queue, which the device reads also when
    // it is headless.
    bool key_waiting() override { return inner ? inner->key_waiting() : local_keys_waiting(); }
    std::uint8_t read_key() override {
        // Without an inner device the loop below waits in idle_wait, which keeps serving the
        // monitors whose keys it needs. A pending break ends the wait, and 0 is returned if no key
        // came.
        if (inner) return inner->read_key();
        while (!local_keys_waiting() && !door_break_pending) idle_wait(static_cast<int>(idle_longest_ms));
        return local_keys_waiting() ? local_keys_pop() : 0;
    }
    void tone(unsigned hz) override {
        if (inner) inner->tone(hz);
        if (server) server->bell();
    }
    void no_tone() override {
        if (inner) inner->no_tone();
    }
    void delay(unsigned ms) override {
        if (inner) inner->delay(ms);
    }
    void cursor_shape(int start, int end) override {
        if (inner) inner->cursor_shape(start, end);
    }
    // Answers for a real device only; attached monitors do not count as a keyboard.
    bool has_keyboard() override { return inner && inner->has_keyboard(); }
};

struct MonitorEnd final : ProgramEnd {
    ProgramEnd* inner = nullptr;
    // The server leaves the idle loop after its shutdown, so the wrapped end cannot drive it again
    // through a wait.
    void finish(int code) override {
        if (server) {
            server->shutdown(code);
            idle_unregister(server.get());
        }
        if (inner) inner->finish(code);
        // Reached when there is no inner end or it returns; the process ends without running
        // static destructors.
        std::_Exit(code);
    }
    void log_line(std::string_view line) override {
        if (inner) inner->log_line(line);
    }
};

// Static, because door_platform holds pointers to both until the process ends.
MonitorConsole console_hook;
MonitorEnd end_hook;

}  // namespace

MonitorServer* monitor_server() { return server.get(); }

void monitor_start() {
    // A second run would store each hook as its own inner, and the first call through it would
    // recurse without end.
    if (server) return;
    auto folder = std::make_shared<MonitorDir>();
    std::string error;
    if (!monitor_socket_dir(*folder, error, true)) {
        door_log_line("adshow: monitor: " + error + "; running without a monitor");
        return;
    }
    if (!folder->is_open()) return;  // ADSHOW_MONITOR=off
    MonitorServer::Options options;
    options.dir = folder->path();
    options.folder = folder;
    // The effective user is also what the folder's ownership is checked against.
    options.door_uid = ::geteuid();
    options.remove_at_exit = true;
    server = std::make_unique<MonitorServer>(options);
    idle_register(server.get());
    // The old device is saved before the hook replaces it; the same goes for the program end
    // below.
    console_hook.inner = door_platform.console;
    door_platform.console = &console_hook;
    end_hook.inner = door_platform.end;
    door_platform.end = &end_hook;
}
