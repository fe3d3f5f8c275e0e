// SPDX-License-Identifier: MIT
// Text: the kit's string value, at most 255 bytes of code page 437, no heap.
// Joining cuts at 255. Number reading and text-file lines are shared by every reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

constexpr std::size_t text_max = 255;

struct Text {
    std::uint8_t len = 0;
    char data[text_max] = {};

    constexpr Text() = default;
    constexpr Text(const char* s) : Text(std::string_view(s)) {}
    constexpr Text(std::string_view s) {
        const std::size_t n = s.size() < text_max ? s.size() : text_max;
        for (std::size_t i = 0; i < n; ++i) data[i] = s[i];
        len = static_cast<std::uint8_t>(n);
    }

    constexpr std::size_t size() const { return len; }
    constexpr bool empty() const { return len == 0; }
    constexpr const char* begin() const { return data; }
    constexpr const char* end() const { return data + len; }
    // 1-based character position, as the door counts.
    constexpr unsigned char at(std::size_t pos) const { return static_cast<unsigned char>(data[pos - 1]); }
    constexpr std::string_view view() const { return {data, len}; }
    std::string str() const { return std::string(data, len); }

    // Appends, dropping whatever would pass 255 bytes.
    constexpr Text& operator+=(std::string_view s) {
        for (char c : s) {
            if (len == text_max) break;
            data[len++] = c;
        }
        return *this;
    }
    constexpr Text& operator+=(const Text& t) { return *this += t.view(); }
    constexpr Text& operator+=(const char* s) { return *this += std::string_view(s); }
    constexpr Text& operator+=(char c) { return *this += std::string_view(&c, 1); }
    constexpr void clear() { len = 0; }
    constexpr void pop_back() { if (len) --len; }

    friend constexpr bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend constexpr bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend constexpr bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
};

constexpr Text operator+(Text a, const Text& b) { return a += b; }
constexpr Text operator+(Text a, std::string_view b) { return a += b; }
constexpr Text operator+(Text a, const char* b) { return a += std::string_view(b); }
constexpr Text operator+(Text a, char c) { return a += c; }

// The shared number reading: leading spaces, optional sign, decimal digits or "$" and hex digits,
// using the whole rest of the text; anything else (or outside 32 bits) reads as 0.
std::int32_t read_number(std::string_view s);
inline std::int32_t read_number(const Text& t) { return read_number(t.view()); }
inline std::int32_t read_number(const char* s) { return read_number(std::string_view(s)); }
// Whether the text reads as a number at all (read_number gives 0 both for "0" and for junk).
bool is_number(std::string_view s);

// Letters a-z upper-cased; every other byte, code page 437 letters included, unchanged.
Text upper_text(const Text& t);
// 0..65535 in decimal, no sign, no leading zeros.
Text number_text(std::uint16_t n);
// Signed decimal, for the status bar and the position answer.
Text signed_text(std::int32_t n);

// Opens a file by DOS-style name: a backslash separates directories and each component is matched
// case-insensitively (an exact match first). Empty string when nothing matches.
std::string dos_path(std::string_view name);

// A text file read line by line: CR LF, CR or a lone LF ends a line; Ctrl-Z ends the file; a line
// longer than 255 is cut and the rest of it skipped; lines after the end read as empty.
struct TextFile {
    std::FILE* file = nullptr;
    std::string path;   // for error reports
    bool at_end = false;
    int pending = -1;   // one byte read ahead
    unsigned since_check = 0;  // bytes read since the last look for a break or hang-up

    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();
};

// Opens for reading; false when the file cannot be opened (or is a directory).
bool text_open(TextFile& f, std::string_view dos_name);
// Reads the next line into `line`; a read error ends the program with the I/O error stop.
void text_read_line(TextFile& f, Text& line);
void text_close(TextFile& f);
