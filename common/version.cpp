// SPDX-License-Identifier: MIT
#include "common/version.h"

#ifndef ADSHOW_VERSION
#error "ADSHOW_VERSION comes from the project's CMakeLists.txt"
#endif

// Joins the program's name to one literal put together at compile time, which needs ADSHOW_VERSION
// to be a string literal itself.
std::string version_text(std::string_view program) {
    std::string text(program);
    text += " " ADSHOW_VERSION "\n"
            "Copyright (c) 2026 the adshow authors\n"
            "MIT License: free to use, change and share; there is no warranty.\n";
    return text;
}
