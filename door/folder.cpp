// SPDX-License-Identifier: MIT
#include "door/folder.h"

#include <filesystem>
#include <system_error>

#include "door/session.h"

// Builds paths inside the door's folder and answers file system questions. The free functions at
// the end pass each question through files(), which picks the platform's object when one is set
// and otherwise the shared std::filesystem one.
std::string door_dir() { return door_platform.dir; }

std::string door_file(std::string_view name) {
    std::string path = door_platform.dir;
    if (path.empty()) return std::string(name);
    // Either slash counts as a separator, so "/bbs" and "/bbs/" both give "/bbs/MAIN.ANS".
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    return path;
}

namespace {

struct StandardFiles : FileQueries {
    FileKind kind(const std::string& path) override {
        namespace fs = std::filesystem;
        // The system's calls end a path at its first NUL, so "a\0b" would be answered as "a".
        if (path.find('\0') != std::string::npos) return FileKind::missing;
        std::error_code ec;
        const fs::file_status s = fs::status(path, ec);
        if (ec || !fs::exists(s)) return FileKind::missing;
        if (fs::is_regular_file(s)) return FileKind::regular;
        if (fs::is_directory(s)) return FileKind::directory;
        return FileKind::other;
    }
    bool names(const std::string& dir, std::vector<std::string>& out) override {
        namespace fs = std::filesystem;
        out.clear();
        if (dir.find('\0') != std::string::npos) return false;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        // A failed increment sets ec and ends the loop; the names gathered before it stay in `out`
        // although the result is false.
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        return !ec;
    }
    std::string absolute(const std::string& path) override {
        std::error_code ec;
        const std::filesystem::path a = std::filesystem::absolute(path, ec);
        return ec ? path : a.lexically_normal().string();
    }
};

// Looked up at each call, so a platform object set later takes effect at once.
FileQueries& files() { return door_platform.files ? *door_platform.files : standard_file_queries(); }

}  // namespace

FileQueries& standard_file_queries() {
    static StandardFiles standard;
    return standard;
}

FileKind door_file_kind(const std::string& path) { return files().kind(path); }
bool door_directory_names(const std::string& dir, std::vector<std::string>& out) { return files().names(dir, out); }
std::string door_absolute_path(const std::string& path) { return files().absolute(path); }
