// SPDX-License-Identifier: MIT
// The configuration file: found by its name in any letter case (the door matches names
// as DOS did), checked before the questions, and replaced in one step after them:
// a new file beside the old one, synced, then renamed over it.

#include "setup.h"

#include "common/config_format.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* config_name = "AD.CFG";

bool same_name_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a;
        char y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Every entry of the current directory whose name is the configuration file's in some case.
std::vector<std::string> matching_names() {
    DIR* d = opendir(".");
    if (d == nullptr) setup_fail("current directory", "read", errno);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) setup_fail("current directory", "read", errno);
            break;
        }
        if (same_name_ignoring_case(e->d_name, config_name)) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// True when all names lead to the same file through symbolic links (made so that both
// spellings work); chosen is then set to the one name that is not a link, if there is one.
bool one_file(const std::vector<std::string>& names, std::string& chosen) {
    struct stat first {};
    bool have_first = false;
    bool chosen_is_link = true;
    for (const std::string& n : names) {
        struct stat st {};
        if (stat(n.c_str(), &st) != 0) return false;
        if (!have_first) {
            first = st;
            have_first = true;
        } else if (st.st_dev != first.st_dev || st.st_ino != first.st_ino) {
            return false;
        }
        struct stat lst {};
        if (lstat(n.c_str(), &lst) != 0) return false;
        if (!S_ISLNK(lst.st_mode)) {
            // Two hard links would part ways at the rename.
            if (!chosen_is_link) return false;
            chosen = n;
            chosen_is_link = false;
        }
    }
    return true;
}

// Line 3 of the old file, read as the door reads it: a line ends at CR, CR LF or LF, Ctrl-Z
// ends the file, only the first 255 bytes of a line count. Kept when it names a drop-file type,
// so that a door set up for another drop file still starts after adsetup ran again.
std::string drop_type_line(int fd, const std::string& shown) {
    std::string line;
    int line_number = 1;
    bool after_cr = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) setup_fail(shown, "read", errno);
        if (n == 0) break;
        for (ssize_t i = 0; i < n && line_number <= 3; ++i) {
            const char c = buf[i];
            if (c == 26) {
                line_number = 4;
                break;
            }
            const bool lf_of_crlf = after_cr && c == '\n';
            after_cr = c == '\r';
            if (lf_of_crlf) continue;
            if (c == '\r' || c == '\n') {
                ++line_number;
            } else if (line_number == 3 && line.size() < answer_max) {
                line += c;
            }
        }
        if (line_number > 3) break;
    }
    std::string upper = line;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const std::string_view type : config_drop_types)
        if (upper == type) return line;
    return std::string(config_default_drop_type);
}

void write_all(int fd, const char* data, std::size_t len, const std::string& shown,
               const std::string& temp) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            unlink(temp.c_str());
            setup_fail(shown, "write new file (old file left unchanged)", err);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void append(std::string& out, const Answer& a) {
    out.append(a.data, a.len);
    out.append("\r\n");
}

}  // namespace

void config_find(ConfigFile& cfg) {
    const std::vector<std::string> names = matching_names();
    if (names.empty()) {
        std::fprintf(stderr, "adsetup: %s: open for reading: %s (none in any letter case in the "
                             "current directory; run adsetup where the door's configuration file is)\n",
                     config_name, std::strerror(ENOENT));
        std::exit(ENOENT);
    }
    cfg.shown = names.front();
    if (names.size() > 1 && !one_file(names, cfg.shown)) {
        // The door would read one of them and this run might write another.
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
        setup_fail_text("several configuration files differ only in letter case (" + list +
                            "); keep one of them and run adsetup again",
                        1);
    }

    // A link is kept and the file it leads to is replaced: that is the file the door reads.
    struct stat st {};
    if (lstat(cfg.shown.c_str(), &st) != 0) setup_fail(cfg.shown, "look up", errno);
    if (S_ISLNK(st.st_mode)) {
        char* real = realpath(cfg.shown.c_str(), nullptr);
        if (real == nullptr) setup_fail(cfg.shown, "follow link", errno);
        cfg.target = real;
        std::free(real);
        const std::size_t slash = cfg.target.rfind('/');
        cfg.dir = slash == 0 ? "/" : cfg.target.substr(0, slash);
        cfg.base = cfg.target.substr(slash + 1);
    } else {
        cfg.target = cfg.shown;
        cfg.dir.assign(1, '.');  // assigning "." trips a false -Wrestrict in GCC 12 at -O3
        cfg.base = cfg.shown;
    }

    // Open for reading only to test that it is there and is a file.
    const int fd = open(cfg.target.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) setup_fail(cfg.target, "open for reading", errno);
    if (fstat(fd, &st) != 0) setup_fail(cfg.target, "status", errno);
    if (S_ISDIR(st.st_mode)) setup_fail(cfg.target, "open", EISDIR);
    if (!S_ISREG(st.st_mode)) setup_fail_text(cfg.target + ": not a regular file; left unchanged", 1);
    cfg.drop_type = drop_type_line(fd, cfg.target);
    close(fd);
    cfg.mode = st.st_mode & 07777;
    cfg.uid = st.st_uid;
    cfg.gid = st.st_gid;

    // Failures the replacement would meet are reported now, before any question.
    if (faccessat(AT_FDCWD, cfg.target.c_str(), W_OK, AT_EACCESS) != 0)
        setup_fail(cfg.target, "open for writing", errno);
    if (faccessat(AT_FDCWD, cfg.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        setup_fail(cfg.shown, ("replace: directory " + cfg.dir + " not writable").c_str(), errno);
}

void config_replace(const ConfigFile& cfg, const Answer answers[3]) {
    std::string out;
    append(out, answers[0]);
    append(out, answers[1]);
    out.append(cfg.drop_type);
    out.append("\r\n");
    append(out, answers[2]);

    // From here on the new file either takes the old one's place or is removed.
    sigset_t stop_signals;
    sigset_t old_mask;
    sigemptyset(&stop_signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stop_signals, s);
    sigprocmask(SIG_BLOCK, &stop_signals, &old_mask);

    std::string temp = cfg.dir + "/." + cfg.base + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        setup_fail(cfg.shown, ("create new file in " + cfg.dir + " (old file left unchanged)").c_str(), errno);
    write_all(fd, out.data(), out.size(), cfg.shown, temp);

    // Keep the old file's owner where allowed (root fixing a sysop's file) and its mode.
    if (cfg.uid != geteuid() || cfg.gid != getegid()) {
        [[maybe_unused]] const int r = fchown(fd, cfg.uid, cfg.gid);
    }
    const auto fail_temp = [&](const char* operation) {
        const int err = errno;
        unlink(temp.c_str());
        setup_fail(cfg.shown, operation, err);
    };
    if (fchmod(fd, cfg.mode) != 0) fail_temp("set mode of new file (old file left unchanged)");
    if (fsync(fd) != 0) fail_temp("sync new file (old file left unchanged)");
    if (close(fd) != 0) fail_temp("close new file (old file left unchanged)");
    if (rename(temp.c_str(), cfg.target.c_str()) != 0)
        fail_temp("replace with new file (old file left unchanged)");

    // Make the rename itself durable; some file systems cannot sync a directory (EINVAL).
    const int dfd = open(cfg.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        if (fsync(dfd) != 0 && errno != EINVAL)
            setup_fail(cfg.shown, ("replaced, but sync of directory " + cfg.dir + " failed").c_str(), errno);
        close(dfd);
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}
