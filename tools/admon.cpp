// SPDX-License-Identifier: MIT
// admon: the sysop's window into a running door. Without a node it lists the running doors;
// with one it shows that door's local screen (status bar included) and sends the keys typed here
// to the door as its local keyboard's, so ALT-C opens a chat with the caller. Ctrl-] detaches and
// leaves the door running.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/printable.h"
#include "common/command_line.h"
#include "common/version.h"
#include "door/cp437.h"
#include "platform/monitor_protocol.h"
#include "platform/terminal.h"

namespace {

constexpr std::string_view usage =
    "usage: admon [NODE]\n"
    "Without NODE: lists the doors running on this machine (node, caller, minutes left).\n"
    "With NODE: shows that node's local screen and sends your keys to it as the sysop's own:\n"
    "ALT-C opens (and closes) a chat with the caller. Ctrl-] detaches; the door goes on.\n"
    "The sockets are looked for in $ADSHOW_MONITOR, else $XDG_RUNTIME_DIR/adshow, else\n"
    "${TMPDIR:-/tmp}/adshow-<uid>, as the door makes them.\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n";

constexpr CommandLineRules monitor_rules = {
    .program = "admon", .options = {}, .dash_words_are_operands = false, .help_operand = {}};

constexpr std::uint8_t detach_key = 0x1D;  // Ctrl-]
// The door answers between two pieces of its work; a caller who reads slowly makes it wait.
constexpr int answer_timeout_ms = 10000;
// A door whose connection queue stays full (stopped, or stuck) is given up on after this.
constexpr int connect_timeout_ms = 2000;
constexpr int connect_retry_ms = 50;

// Every line admon prints goes through the printable filter: a door (or what poses as one) names
// itself in REFUSED reasons and INFO, and none of that may reach the terminal as a control.
void print_line(std::FILE* to, const std::string& s) {
    std::fprintf(to, "%s\n", terminal_printable_line(s).c_str());
}

void say(const std::string& s) { print_line(stderr, "admon: " + s); }

std::string utf8_of(std::string_view cp437) {
    std::string s;
    for (char c : cp437) s += cp437_utf8(static_cast<std::uint8_t>(c));
    return s;
}

// ---- the connection --------------------------------------------------------------------------

struct Connection {
    int fd = -1;
    MonitorFrameReader in;
    std::string out;
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

// connect() without blocking: a door that does not accept (stopped, with its queue full) makes a
// Unix socket refuse with EAGAIN, tried again for a short while.
int connect_bounded(int fd, const sockaddr_un& addr) {
    for (int waited = 0;; waited += connect_retry_ms) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int so_error = 0;
            socklen_t len = sizeof so_error;
            if (::poll(&p, 1, connect_timeout_ms) <= 0) return ETIMEDOUT;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return errno;
            return so_error;
        }
        if (errno != EAGAIN || waited >= connect_timeout_ms) return errno;
        ::poll(nullptr, 0, connect_retry_ms);
    }
}

// Connects to a node's socket in the folder opened (whatever its path has become); false with
// `why` said for the sysop.
bool connect_node(const MonitorDir& dir, int node, Connection& c, std::string& why, int& err) {
    const std::string path = monitor_socket_path(dir.path(), node);
    const std::string through = dir.entry(monitor_socket_name(node));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (through.size() >= sizeof addr.sun_path) {
        why = path + ": the path is too long for a socket";
        err = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, through.c_str(), through.size() + 1);
    c.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    err = c.fd < 0 ? errno : connect_bounded(c.fd, addr);
    if (err != 0) {
        if (err == ENOENT || err == ECONNREFUSED)
            why = "no door is running on node " + std::to_string(node);
        else if (err == EAGAIN || err == ETIMEDOUT)
            why = path + ": the door takes no connections (stopped, or stuck); try again later";
        else if (err == EACCES || err == EPERM)
            why = path + ": permission denied: only the user the door runs as, and root, may watch it";
        else
            why = path + ": " + std::strerror(err);
        return false;
    }
    // The socket must belong to the door of the folder's owner (or root), so that no other user's
    // program can pose as the door and read the sysop's keys.
    struct stat st{};
    ucred cred{};
    socklen_t len = sizeof cred;
    if (!dir.stat(st) || ::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != st.st_uid && cred.uid != 0)) {
        why = path + ": the program listening there is not run by the directory's owner; not attaching";
        err = EPERM;
        return false;
    }
    return true;
}

// Reads until a frame is in; false at end of stream, on an error or after the timeout.
bool read_frame(Connection& c, std::uint8_t& type, std::string& payload, int timeout_ms) {
    for (;;) {
        if (c.in.next(type, payload)) return true;
        pollfd p{c.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[8192];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        c.in.feed(buf, static_cast<std::size_t>(n));
    }
}

bool send_now(Connection& c, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{c.fd, POLLOUT, 0};
            if (::poll(&p, 1, answer_timeout_ms) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// The door's HELLO, then ours. False with `why` set when it refuses or speaks another protocol.
bool greet(Connection& c, MonitorMode mode, std::string& why) {
    std::uint8_t type = 0;
    std::string p;
    if (!read_frame(c, type, p, answer_timeout_ms)) {
        why = "the door did not answer";
        return false;
    }
    if (type == mon_refused) {
        why = "refused: " + p;
        return false;
    }
    if (type != mon_hello || p.size() < 4) {
        why = "the door's answer is not the monitor protocol";
        return false;
    }
    if (static_cast<std::uint8_t>(p[0]) != monitor_protocol_version) {
        why = "the door speaks monitor protocol " + std::to_string(static_cast<std::uint8_t>(p[0])) +
              ", this admon " + std::to_string(monitor_protocol_version);
        return false;
    }
    const char hello[2] = {static_cast<char>(monitor_protocol_version), static_cast<char>(mode)};
    std::string frame;
    monitor_frame_append(frame, mon_client_hello, std::string_view(hello, 2));
    if (!send_now(c, frame)) {
        why = "the door closed the connection";
        return false;
    }
    return true;
}

// INFO, and what the door told before it of the caller's terminal (doors before that frame send
// none: `caller` stays empty).
bool read_info(Connection& c, MonitorInfo& info, MonitorCaller& caller, std::string& why) {
    std::uint8_t type = 0;
    std::string p;
    while (read_frame(c, type, p, answer_timeout_ms)) {
        if (type == mon_refused) {
            why = "refused: " + p;
            return false;
        }
        if (type == mon_caller && !monitor_caller_decode(p, caller)) caller = {};
        if (type != mon_info) continue;
        if (monitor_info_decode(p, info)) return true;
        why = "the door's INFO is malformed";
        return false;
    }
    why = "the door did not answer";
    return false;
}

// The socket folder, opened, and judged as opened: private as the door requires, and the folder
// of the doors meant (see monitor_dir_trusted).
bool find_dir(MonitorDir& dir, bool listing) {
    std::string error;
    uid_t owner = 0;
    if (!monitor_socket_dir(dir, error, false, ::geteuid() == 0) ||
        (dir.is_open() && !monitor_dir_trusted(dir, ::geteuid(), owner, error))) {
        struct stat st{};
        if (listing && !dir.is_open() && !dir.path().empty() && ::lstat(dir.path().c_str(), &st) != 0 &&
            errno == ENOENT) {
            print_line(stdout, "No doors are running (there is no " + dir.path() + ").");
            std::exit(0);
        }
        say(error);
        return false;
    }
    if (!dir.is_open()) {
        say("monitoring is off (ADSHOW_MONITOR=off)");
        return false;
    }
    return true;
}

// ---- listing ---------------------------------------------------------------------------------

// The caller's column: the list fits 80 columns with a terminal type of 8 letters.
constexpr std::size_t name_width = 28;

int list_nodes() {
    MonitorDir dir;
    if (!find_dir(dir, true)) return 1;
    std::vector<int> nodes;
    const int listed = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr) {
        while (dirent* e = ::readdir(d)) {
            int node = 0;
            char tail[8] = {};
            if (std::sscanf(e->d_name, "node%d.so%7s", &node, tail) == 2 &&
                std::string_view(tail) == "ck" && node > 0 && node < 256 && monitor_socket_name(node) == e->d_name)
                nodes.push_back(node);
        }
        ::closedir(d);
    } else if (listed >= 0) {
        ::close(listed);
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> lines;
    for (int node : nodes) {
        Connection c;
        std::string why;
        int err = 0;
        MonitorInfo info;
        MonitorCaller caller;
        if (!connect_node(dir, node, c, why, err)) {
            if (err != ENOENT && err != ECONNREFUSED) lines.push_back("node " + std::to_string(node) + ": " + why);
            continue;  // a socket left by a door that was killed
        }
        if (!greet(c, mon_mode_info, why) || !read_info(c, info, caller, why)) {
            lines.push_back("node " + std::to_string(node) + ": " + why);
            continue;
        }
        std::string name = utf8_of(info.name);
        if (info.flags & mon_flag_local) name += " (local)";
        char row[64];
        std::snprintf(row, sizeof row, "%4d  ", node);
        std::string line = row;
        line += name;
        const std::size_t width = [&] {
            std::size_t w = 0;  // glyphs, not bytes
            for (unsigned char ch : name) w += (ch & 0xC0) != 0x80;
            return w;
        }();
        if (width < name_width) line.append(name_width - width, ' ');
        std::snprintf(row, sizeof row, "  %12d  %-7s", info.minutes_left,
                      info.flags & mon_flag_local ? "-" : info.flags & mon_flag_utf8 ? "utf8" : "cp437");
        line += row;
        const std::string size = caller.cols || caller.rows
                                     ? std::to_string(caller.cols) + "x" + std::to_string(caller.rows)
                                     : "-";
        std::snprintf(row, sizeof row, "  %-9s  %s", size.c_str(), caller.type.empty() ? "-" : caller.type.c_str());
        line += row;
        if (info.flags & mon_flag_chat) line += "  in chat";
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    bool any = false;
    for (const auto& l : lines) any = any || l.rfind("node ", 0) != 0;
    if (lines.empty()) {
        std::printf("No doors are running.\n");
        return 0;
    }
    if (any)
        std::printf("Node  %-*s  %12s  %-7s  %-9s  %s\n", static_cast<int>(name_width), "Caller", "Minutes left", "Charset",
                    "Size", "Terminal");
    for (const auto& l : lines) print_line(stdout, l);
    return 0;
}

// ---- watching --------------------------------------------------------------------------------

// The sysop's terminal as found, for every way out (fatal signals included).
termios saved_tio{};
bool tio_saved = false;
char leave_seq[64] = {};
std::size_t leave_len = 0;
volatile sig_atomic_t taken = 0;
// The terminal reopened non-blocking while watching (else standard output itself), and the
// signalfd: a terminal that stops reading must not keep admon from its SIGTERM, which waits there.
int out_fd = STDOUT_FILENO;
int stop_fd = -1;


// Async-signal-safe. A terminal that takes nothing for about a second is given up on.
void write_bounded(int fd, const char* p, std::size_t n) {
    for (int waits = 0; n > 0;) {
        const ssize_t r = ::write(fd, p, n);
        if (r > 0) {
            p += r;
            n -= static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && errno == EAGAIN && ++waits <= 10) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else {
            return;
        }
    }
}

// The last word after watching, on a terminal that may have stopped reading.
void say_at_end(const std::string& s) {
    const std::string line = terminal_printable_line("admon: " + s) + "\n";
    const int fd = terminal_reopen_nonblocking(STDERR_FILENO);
    write_bounded(fd, line.data(), line.size());
    if (fd != STDERR_FILENO) ::close(fd);
}

// Async-signal-safe.
void restore_terminal() {
    if (!taken) return;
    taken = 0;
    write_bounded(out_fd, leave_seq, leave_len);
    if (tio_saved) {
        // TCSAFLUSH would wait for the output to drain, from a terminal that may not read.
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
}

void on_fatal_signal(int sig) {
    restore_terminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// False when the rest was given up: the terminal is gone, or a signal waits (the main loop acts
// on it). A paint cut short is then painted again whole.
bool write_out(std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(out_fd, s.data(), s.size());
        if (n > 0) {
            s.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p[2] = {{out_fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(p, stop_fd >= 0 ? 2 : 1, 1000) > 0 && (p[1].revents & POLLIN)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void paint_out(TerminalView& view, const ConsoleModel& model, std::string& out) {
    out.clear();
    view.paint(model, out);
    if (!write_out(out)) view.invalidate();
}

void take_terminal(const TerminalView& view) {
    termios raw = saved_tio;
    // Everything goes to the door: Ctrl-C is a key there, not an end of admon.
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    std::string enter;
    view.enter_sequence(enter);
    taken = 1;
    write_out(enter);
}

void read_terminal_size(TerminalView& view) {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0)
        view.set_size(ws.ws_row, ws.ws_col);
    else
        view.set_size(0, 0);
}

int parse_node(std::string_view s) {
    int v = 0;
    if (s.empty() || s.size() > 3) return 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return 0;
        v = v * 10 + (ch - '0');
    }
    return v <= 255 ? v : 0;
}

int watch(int node) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        say("standard input and output must be a terminal to watch a node");
        return 1;
    }
    MonitorDir dir;
    if (!find_dir(dir, false)) return 1;
    Connection c;
    std::string why;
    int err = 0;
    if (!connect_node(dir, node, c, why, err) || !greet(c, mon_mode_watch, why)) {
        say(why);
        return 1;
    }
    if (::tcgetattr(STDIN_FILENO, &saved_tio) != 0) {
        say(std::string("cannot read the terminal's settings: ") + std::strerror(errno));
        return 1;
    }
    tio_saved = true;

    const char* term = std::getenv("TERM");
    TerminalView view(terminal_traits_for(term ? term : ""));
    view.set_small_note("admon");
    {
        std::string leave;
        view.leave_sequence(leave);
        leave_len = std::min(leave.size(), sizeof leave_seq);
        std::memcpy(leave_seq, leave.data(), leave_len);
    }

    // Ends and resizes arrive on a descriptor; crashes still restore the terminal.
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&mask, s);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sig_fd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    stop_fd = sig_fd;
    out_fd = terminal_reopen_nonblocking(STDOUT_FILENO);
    struct sigaction fatal{};
    fatal.sa_handler = on_fatal_signal;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(s, &fatal, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::atexit(restore_terminal);

    ConsoleModel model{};
    bool painted_once = false;
    read_terminal_size(view);
    take_terminal(view);

    std::string ending;  // said after the terminal is back
    int code = 0;
    std::string out;
    for (bool running = true; running;) {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                         {c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0},
                         {sig_fd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo si{};
            while (::read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGWINCH) {
                    write_out("\x1b[0m\x1b[2J");
                    read_terminal_size(view);
                    if (painted_once) {
                        paint_out(view, model, out);
                    }
                } else if (si.ssi_signo == SIGTSTP) {
                    restore_terminal();
                    ::raise(SIGSTOP);
                } else if (si.ssi_signo == SIGCONT) {
                    if (!taken) {
                        take_terminal(view);
                        read_terminal_size(view);
                        paint_out(view, model, out);
                    }
                } else {
                    ending = "detached from node " + std::to_string(node) + " (signal " +
                             std::to_string(si.ssi_signo) + ")";
                    running = false;
                }
            }
        }
        if (!running) break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[1024];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
                ending = "the terminal went away";
                break;
            }
            if (n > 0) {
                const auto* end = static_cast<const char*>(std::memchr(buf, detach_key, static_cast<std::size_t>(n)));
                const std::size_t keys = end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(n);
                if (keys > 0) monitor_frame_append(c.out, mon_keys, std::string_view(buf, keys));
                if (end) {
                    send_now(c, c.out);  // what was typed before the detach still counts
                    ending = "detached from node " + std::to_string(node) + "; the door goes on";
                    break;
                }
            }
        }
        if (!c.out.empty()) {
            const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) c.out.erase(0, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                ending = "the door closed the connection";
                break;
            }
            if (c.out.size() > 64 * 1024) {
                ending = "the door does not take keys any more; detached";
                code = 1;
                break;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[16384];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                ending = "node " + std::to_string(node) + ": the door closed the connection";
                break;
            }
            c.in.feed(buf, static_cast<std::size_t>(n));
            std::uint8_t type = 0;
            std::string p;
            while (running && c.in.next(type, p)) {
                if (type == mon_sync) {
                    paint_out(view, model, out);
                    painted_once = true;
                } else if (type == mon_bye) {
                    ending = "node " + std::to_string(node) + ": the door has ended";
                    if (!p.empty())
                        ending += " (exit code " + std::to_string(static_cast<std::uint8_t>(p[0])) + ")";
                    running = false;
                } else if (type == mon_refused) {
                    ending = "refused: " + p;
                    code = 1;
                    running = false;
                } else if (!monitor_apply(model, type, p)) {
                    ending = "the door sent a malformed screen update; detached";
                    code = 1;
                    running = false;
                }
            }
        }
    }
    restore_terminal();
    if (!ending.empty()) say_at_end(ending);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = command_line_parse(monitor_rules, argc, argv);
    if (!line.error.empty()) return command_line_fail(line.error);
    if (line.info == CommandLine::Info::help) return command_line_print(usage);
    if (line.info == CommandLine::Info::version) return command_line_print(version_text("admon"));
    if (line.operands.size() > 1) return command_line_fail("admon: one NODE at most (try admon --help)");
    if (line.operands.empty()) return list_nodes();
    const std::string_view node_text = line.operands[0];
    const int node = parse_node(node_text);
    if (node < 1) {
        say("not a node number (1 to 255): " + printable_text(node_text));
        std::fputs(usage.data(), stderr);
        return 2;
    }
    return watch(node);
}
