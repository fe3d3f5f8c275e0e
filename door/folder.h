// SPDX-License-Identifier: MIT
// The door's own folder: where AD.CFG, MAIN.ANS and the ads are read (the drop file has /D), and
// what the kit asks of the file system beyond reading files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The folder as the board gave it (--dir); empty for the working directory.
std::string door_dir();
// A DOS-style file name inside that folder, for dos_path and text_open (no 255-byte cut).
std::string door_file(std::string_view name);

// What a path names, symbolic links followed. A path that cannot be looked at is missing.
enum class FileKind : std::uint8_t { missing, regular, directory, other };

// The file system's answers, as the platform gives them (door_platform.files). Without one (tools,
// tests) the standard library's std::filesystem gives the same answers; the platform's keep its
// pages, a good part of the door's resident memory, out of the door.
struct FileQueries {
    virtual ~FileQueries() = default;
    virtual FileKind kind(const std::string& path) = 0;
    // The names in a directory, "." and ".." left out; false when it cannot be read.
    virtual bool names(const std::string& dir, std::vector<std::string>& out) = 0;
    // `path` made absolute from the working directory and lexically normal (symbolic links are not
    // followed); `path` as it is when the working directory cannot be had. (Slashes alone are "/"
    // here, where libstdc++ leaves them as they are.)
    virtual std::string absolute(const std::string& path) = 0;
};

FileKind door_file_kind(const std::string& path);
bool door_directory_names(const std::string& dir, std::vector<std::string>& out);
std::string door_absolute_path(const std::string& path);

// The standard library's answers, also what the platform's are held against.
FileQueries& standard_file_queries();
