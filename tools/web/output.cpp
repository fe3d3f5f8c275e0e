// SPDX-License-Identifier: MIT
#include "tools/web/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Writes the data to a temporary file in the target's own directory and renames it over the target
// once writing and closing have both succeeded. For "out/a.png" the template is
// "out/.a.png.XXXXXX"; staying in that directory keeps both names on one file system, which rename
// needs. From the first write on, a failure is kept in `err`, and the end of the function removes
// the temporary file and reports it.
bool write_whole_file(const std::string& path, std::string_view data, std::string& error) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st {};
    if (base.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    std::string temp = dir + "/." + base + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    temp = name.data();
    // mkstemp makes it 0600; an output for a web server is as readable as any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can be the first call to report a failed write, so it counts before the rename; an
    // earlier error keeps precedence.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        error = path + ": " + std::strerror(err);
        return false;
    }
    return true;
}
