// SPDX-License-Identifier: MIT
// The platform's absolute paths over arbitrary input, held against the standard library's: the
// same lexically normal path for every string but one of slashes alone (which libstdc++ leaves as
// it is, where the platform gives "/").
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/folder.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string ours = linux_file_queries()->absolute(path);
    if (!path.empty() && path.find_first_not_of('/') == std::string::npos) {
        if (ours != "/") std::abort();
        return 0;
    }
    const std::string theirs = standard_file_queries().absolute(path);
    if (ours != theirs) {
        std::fprintf(stderr, "fuzz_paths: \"%s\" gave \"%s\", the standard library \"%s\"\n", path.c_str(), ours.c_str(),
                     theirs.c_str());
        std::abort();
    }
    return 0;
}
