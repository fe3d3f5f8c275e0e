// SPDX-License-Identifier: MIT
#include "door/folder.h"

#include "door/session.h"

std::string door_dir() { return door_platform.dir; }

std::string door_file(std::string_view name) {
    std::string path = door_platform.dir;
    if (path.empty()) return std::string(name);
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    return path;
}
