// SPDX-License-Identifier: MIT
// The door's side of the monitor over arbitrary bytes from a monitor: a real MonitorServer on a
// socket in a private directory, a client that connects, (maybe) greets properly, then sends the
// input in pieces while the server is serviced and paints. Whatever comes, the server never
// blocks, keeps its limits, turns KEYS only into whole PC keys, and still serves the next monitor.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/console.h"
#include "door/session.h"
#include "platform/monitor.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_monitor_door: %s\n", what);
    std::abort();
}

std::string dir;
MonitorServer* server = nullptr;

void remove_dir() {
    delete server;
    server = nullptr;
    ::unlink(monitor_socket_path(dir, 1).c_str());
    ::rmdir(dir.c_str());
}

void start_server() {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/adshow-fuzzmon-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
    dir = tmpl;
    MonitorServer::Options o;
    o.dir = dir;
    o.door_uid = ::geteuid();
    o.out_limit = 64 * 1024;
    o.paint_interval_ms = 0;
    server = new MonitorServer(o);
    std::string message;
    session.node = 1;
    if (!server->listen_node(1, message)) fail(message.c_str());
    std::atexit(remove_dir);
}

int connect_client() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = monitor_socket_path(dir, 1);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect");
    return fd;
}

// What the door sent, read without waiting; false once the door has closed the connection.
bool read_door(int fd, MonitorFrameReader& in) {
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            in.feed(buf, static_cast<std::size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void drain_keys() {
    while (local_keys_waiting()) {
        if (local_keys_pop() == 0 && (!local_keys_waiting() || local_keys_pop() == 0))
            fail("a monitor's keys gave an extended key without its scan code");
    }
}

void serve() {
    server->service();
    server->paint(true);
    drain_keys();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!server) start_server();
    if (size < 1) return 0;
    const unsigned shape = data[0];
    ++data;
    --size;
    local_keys_clear();
    console_reset();

    const int fd = connect_client();
    serve();
    MonitorFrameReader in;
    if (shape & 1) {  // a monitor that greets as it should, then sends the rest
        const char hello[2] = {static_cast<char>(monitor_protocol_version), static_cast<char>(mon_mode_watch)};
        std::string frame;
        monitor_frame_append(frame, mon_client_hello, std::string_view(hello, 2));
        [[maybe_unused]] const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    bool open = true;
    for (std::size_t at = 0, piece = 0; at < size && open; ++piece) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + ((shape >> 1) + piece * 13) % 61);
        const ssize_t sent = ::send(fd, data + at, n, MSG_NOSIGNAL);
        if (sent <= 0) break;  // the door dropped us, or its buffer is full
        at += static_cast<std::size_t>(sent);
        if (piece % 4 == 3) console_write_byte(static_cast<std::uint8_t>('A' + piece % 26));
        serve();
        open = read_door(fd, in);
        if (server->client_count() > 1) fail("a closed monitor still counted");
    }
    serve();
    read_door(fd, in);
    std::uint8_t type = 0;
    std::string payload;
    while (in.next(type, payload)) {
        if (type == mon_cells || type == mon_cursor) {
            ConsoleModel m{};
            if (!monitor_apply(m, type, payload)) fail("the door sent a malformed screen frame");
        }
    }
    ::close(fd);
    serve();
    if (server->client_count() != 0) fail("a monitor that hung up is still served");
    // The next monitor is still greeted.
    const int next = connect_client();
    serve();
    MonitorFrameReader hello_in;
    read_door(next, hello_in);
    if (!hello_in.next(type, payload) || type != mon_hello) fail("the next monitor was not greeted");
    ::close(next);
    serve();
    return 0;
}
