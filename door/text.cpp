// SPDX-License-Identifier: MIT
#include "door/text.h"

#include <cerrno>
#include <vector>

#include "door/folder.h"
#include "door/input.h"
#include "door/session.h"

namespace {

// A line is read a byte at a time; this often the reader looks for a break or a hang-up as the
// waits do, so that an endless line (a link to /dev/zero) never holds the door past its board's
// stop signals.
constexpr unsigned signal_check_every = 64 * 1024;

void check_break_or_hangup() {
    door_check_break();
    if (door_platform.hung_up && door_platform.hung_up()) caller_hung_up();
}

// The next byte, EOF at the end; a read cut short by a signal is looked at and tried again.
int next_byte(TextFile& f) {
    for (;;) {
        if (++f.since_check >= signal_check_every) {
            f.since_check = 0;
            check_break_or_hangup();
        }
        const int c = std::getc(f.file);
        if (c != EOF || !std::ferror(f.file)) return c;
        if (errno != EINTR) io_error_stop(f.path, "read", errno);
        std::clearerr(f.file);
        check_break_or_hangup();
    }
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The shared number reading; false for anything that is not a whole, in-range number.
bool parse_number(std::string_view s, std::int32_t& out) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const bool hex = i < s.size() && s[i] == '$';
    if (hex) ++i;
    if (i == s.size()) return false;

    // One past the largest magnitude allowed; accumulation stops as soon as it is passed.
    const std::uint64_t limit = negative ? 0x80000000ULL : 0x7FFFFFFFULL;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const int d = hex ? hex_value(s[i]) : (is_digit(s[i]) ? s[i] - '0' : -1);
        if (d < 0) return false;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        if (value > limit) return false;
    }
    out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                   : static_cast<std::int32_t>(value);
    return true;
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// `name` inside `dir`, as a path.
std::string path_join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace

std::int32_t read_number(std::string_view s) {
    std::int32_t v = 0;
    return parse_number(s, v) ? v : 0;
}

bool is_number(std::string_view s) {
    std::int32_t v = 0;
    return parse_number(s, v);
}

Text upper_text(const Text& t) {
    Text r = t;
    for (std::size_t i = 0; i < r.len; ++i)
        if (r.data[i] >= 'a' && r.data[i] <= 'z') r.data[i] = static_cast<char>(r.data[i] - 0x20);
    return r;
}

Text number_text(std::uint16_t n) {
    char digits[5];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n = static_cast<std::uint16_t>(n / 10);
    } while (n != 0);
    Text r;
    while (k > 0) r += digits[--k];
    return r;
}

Text signed_text(std::int32_t n) {
    // Magnitude in 64 bits so that the most negative value has one.
    std::int64_t v = n;
    Text r;
    if (v < 0) {
        r += '-';
        v = -v;
    }
    char digits[10];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (k > 0) r += digits[--k];
    return r;
}

// Each component is looked up as given first, then case-insensitively in its directory (the
// smallest of several case-variants, so the choice does not depend on directory order). A drive
// prefix such as "C:" has no meaning here and is matched as an ordinary component.
std::string dos_path(std::string_view name) {
    // A NUL would end the name early in every system call and open some other file.
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};

    std::string unix_name(name);
    for (char& c : unix_name)
        if (c == '\\') c = '/';

    const bool absolute = unix_name.front() == '/';
    std::string result = absolute ? "/" : "";
    std::vector<std::string> entries;

    std::size_t pos = 0;
    while (pos <= unix_name.size()) {
        std::size_t slash = unix_name.find('/', pos);
        if (slash == std::string::npos) slash = unix_name.size();
        const std::string_view component(unix_name.data() + pos, slash - pos);
        pos = slash + 1;
        if (component.empty()) continue;

        const std::string dir = result.empty() ? std::string(".") : result;
        std::string found;
        if (component == "." || component == ".." ||
            door_file_kind(path_join(dir, component)) != FileKind::missing) {
            found = component;
        } else {
            // What a directory that cannot be read to its end gave is still looked at.
            door_directory_names(dir, entries);
            for (const std::string& entry : entries)
                if (same_name(entry, component) && (found.empty() || entry < found)) found = entry;
            if (found.empty()) return {};
        }
        if (!result.empty() && result.back() != '/') result += '/';
        result += found;
    }
    return result;
}

TextFile::~TextFile() {
    // Read-only: nothing can be lost, and a destructor must not end the program.
    if (file) std::fclose(file);
}

bool text_open(TextFile& f, std::string_view dos_name) {
    text_close(f);
    f.at_end = false;
    f.pending = -1;
    f.path = dos_path(dos_name);
    if (f.path.empty()) return false;
    if (door_file_kind(f.path) == FileKind::directory) return false;
    // Opening a FIFO waits for its writer: a break or hang-up meanwhile ends the door there.
    while (!(f.file = std::fopen(f.path.c_str(), "rb")) && errno == EINTR) check_break_or_hangup();
    return f.file != nullptr;
}

void text_read_line(TextFile& f, Text& line) {
    line.clear();
    if (!f.file || f.at_end) return;
    for (;;) {
        int c = f.pending;
        f.pending = -1;
        if (c < 0) c = next_byte(f);
        if (c == EOF) {
            f.at_end = true;
            return;
        }
        if (c == 26) {
            f.at_end = true;
            return;
        }
        if (c == '\n') return;
        if (c == '\r') {
            const int next = next_byte(f);
            if (next != '\n') f.pending = next;
            return;
        }
        if (line.len < text_max) line.data[line.len++] = static_cast<char>(c);
    }
}

void text_close(TextFile& f) {
    if (!f.file) return;
    std::FILE* file = f.file;
    f.file = nullptr;
    f.at_end = true;
    if (std::fclose(file) != 0) io_error_stop(f.path, "close", errno);
}
