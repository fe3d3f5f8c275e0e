// SPDX-License-Identifier: MIT
// The third-party ANSI art used by tests and benchmarks, read in place.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "door/cp437.h"

#ifndef ADSHOW_CORPUS_DIR
#error "ADSHOW_CORPUS_DIR must name the corpus directory"
#endif

// The corpus is optional (the build's ADSHOW_CORPUS_DIR names it): a test that needs it skips
// with this one line when it is missing or empty.
#define CORPUS_OR_SKIP(files) \
    if ((files).empty()) GTEST_SKIP() << "no .ANS files in " << ADSHOW_CORPUS_DIR << " (ADSHOW_CORPUS_DIR)"

// The .ans files of the corpus (the extension in any case), sorted by name; empty when the corpus
// is not there.
inline std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> v;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ADSHOW_CORPUS_DIR, ec)) {
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ext == ".ans" && e.is_regular_file(ec)) v.push_back(e.path());
    }
    std::sort(v.begin(), v.end());
    return v;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the door shows of a display file: everything before its first Ctrl-Z.
inline std::string_view shown_part(std::string_view file) { return file.substr(0, file.find('\x1a')); }

// Every corpus file's shown part, joined.
inline std::string corpus_joined() {
    std::string joined;
    for (const auto& f : corpus_files()) joined += shown_part(read_file(f));
    return joined;
}

// For libvterm, which reads UTF-8 (its 8-bit mode takes 80h-9Fh as controls): every byte but the
// controls both emulators act on becomes its code page 437 glyph.
inline std::string cp437_to_vterm_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 0x1B)
            out += c;
        else
            out += cp437_utf8(b);
    }
    return out;
}
