// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

// The lexically normal form of an absolute path, as std::filesystem gives it: one slash between
// names, no ".", each name followed by ".." gone with it, ".." at the root gone; it ends in a slash
// where the input did or where its last name went away.
std::string normal_absolute(std::string_view path) {
    std::vector<std::string_view> names;
    bool trailing = false;
    for (std::size_t at = 0; at < path.size();) {
        if (path[at] == '/') {
            ++at;
            continue;
        }
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        at = end;
        trailing = name == "." || name == "..";
        if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else if (name != ".") {
            names.push_back(name);
        }
    }
    if (path.back() == '/') trailing = true;
    std::string out = "/";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += '/';
        out += names[i];
    }
    if (trailing && !names.empty()) out += '/';
    return out;
}

struct LinuxFiles : FileQueries {
    FileKind kind(const std::string& path) override {
        struct stat st {};
        // A NUL would end the name early and ask about some other file.
        if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return FileKind::missing;
        if (S_ISREG(st.st_mode)) return FileKind::regular;
        if (S_ISDIR(st.st_mode)) return FileKind::directory;
        return FileKind::other;
    }

    bool names(const std::string& dir, std::vector<std::string>& out) override {
        out.clear();
        if (dir.find('\0') != std::string::npos) return false;
        const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
        if (!d) return false;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(d.get());
            if (!e) return errno == 0;
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") out.emplace_back(name);
        }
    }

    std::string absolute(const std::string& path) override {
        if (path.empty()) return path;
        if (path.front() == '/') return normal_absolute(path);
        const std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
        if (!cwd) return path;
        std::string joined = cwd.get();
        joined += '/';
        joined += path;
        return normal_absolute(joined);
    }
};

}  // namespace

FileQueries* linux_file_queries() {
    static LinuxFiles files;
    return &files;
}
