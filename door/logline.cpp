// SPDX-License-Identifier: MIT
#include "door/logline.h"

#include <array>

namespace {

// The writer emits upper-case hex digits only, while hex_value accepts either case when a line is
// read back.
constexpr char hex_digits[] = "0123456789ABCDEF";

// Writer and parser share this test, so what log_append_value leaves bare is exactly what
// log_parse_line takes bare. Space ends a field, and bytes of 0x80 or more fail, so a value
// holding UTF-8 is quoted.
constexpr bool bare_byte(unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '='; }

struct Escape {
    char byte;
    char letter;
};
// Read in both directions: byte to letter when writing, letter to byte when parsing. The letter x
// must stay out of this table, because the parser looks here before it tries \xHH.
constexpr Escape escapes[] = {{'"', '"'}, {'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

// Code points that are valid UTF-8 yet act on a terminal, reorder what it shows or show nothing:
// C1 controls, the soft hyphen, the Arabic letter mark, the Mongolian vowel separator, zero-width
// and bidirectional marks, the line and paragraph separators, the invisible operators, the
// byte-order mark, the interlinear annotation controls.
struct Range {
    char32_t first, last;
};
constexpr Range unshown[] = {
    {0x80, 0x9F},     {0xAD, 0xAD},     {0x61C, 0x61C},   {0x180E, 0x180E}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
};

// Length of a printable UTF-8 character at s[0] (a byte of 0x80 or more), 0 when there is none.
std::size_t printable_utf8(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte gives the length. C0 and C1 could only begin overlong forms, F5 and above
    // would pass 0x10FFFF, and 80 to BF are continuation bytes, so none of them starts a
    // character.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Indexed by len, the smallest code point that needs that many bytes. E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused as overlong; surrogates are refused as well.
    constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    for (const Range& r : unshown)
        if (cp >= r.first && cp <= r.last) return 0;
    return len;
}

// Exactly two digits, as the parser requires: 0x1B becomes \x1B.
void append_hex(std::string& out, unsigned char c) {
    out += "\\x";
    out += hex_digits[c >> 4];
    out += hex_digits[c & 0x0F];
}

// Writes the last two decimal digits with a leading zero, 7 as "07". v must not be negative, or
// the characters would fall below '0'.
void append_two(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

constexpr bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// 1 to 12; the Gregorian calendar, so 2026-02-29 and 2026-04-31 are no days.
constexpr int days_in_month(int year, int month) {
    // The table is indexed by month - 1, so the month must already be known to be 1 to 12.
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Event words hold no digit and no underscore; a key may hold an underscore. A word outside these
// sets can be written, but log_parse_line then refuses the line.
constexpr bool event_byte(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }
constexpr bool key_byte(char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '-'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Digits at s[at..at+n) as a number; -1 when any is not a digit.
int digits(std::string_view s, std::size_t at, std::size_t n) {
    // The caller makes sure that at + n lies within s; the widths used here are 2 and 4, so v
    // cannot overflow.
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "key=digits" at the front of `rest`; the token and its space are taken off.
bool take_number_field(std::string_view& rest, std::string_view key, std::uint32_t& value) {
    // The size test comes first: it guarantees a character after the '=' and makes the index at
    // key.size() valid.
    if (rest.size() <= key.size() + 1 || rest.substr(0, key.size()) != key || rest[key.size()] != '=') return false;
    std::size_t i = key.size() + 1;
    const std::size_t first = i;
    std::uint64_t v = 0;
    while (i < rest.size() && is_digit(rest[i])) {
        v = v * 10 + static_cast<std::uint64_t>(rest[i] - '0');
        // Checked after every digit, so v stays within 32 bits before the next multiplication and
        // the 64-bit sum cannot wrap.
        if (v > 0xFFFFFFFFu) return false;
        ++i;
    }
    // Refuses "node=" without digits and "node=1x". On every false return, rest and value are left
    // as they were.
    if (i == first || (i < rest.size() && rest[i] != ' ')) return false;
    value = static_cast<std::uint32_t>(v);
    // "node=1 pid=42 ad" becomes "pid=42 ad", ready for the next call.
    rest.remove_prefix(i < rest.size() ? i + 1 : i);
    return true;
}

}  // namespace

void log_append_value(std::string& out, std::string_view value) {
    // An empty value is written as "", since the parser refuses a key with nothing after its '='.
    bool bare = !value.empty();
    for (char c : value) bare = bare && bare_byte(static_cast<unsigned char>(c));
    if (bare) {
        out += value;
        return;
    }
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        bool escaped = false;
        // The table is tried before the printable range because '"' and '\' are printable
        // themselves and would otherwise go out unescaped.
        for (const Escape& e : escapes) {
            if (value[i] == e.byte) {
                out += '\\';
                out += e.letter;
                escaped = true;
                break;
            }
        }
        if (escaped) {
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += value[i++];
        } else if (const std::size_t n = c >= 0x80 ? printable_utf8(value.substr(i)) : 0) {
            out += value.substr(i, n);
            i += n;
        } else {
            // Only one byte is consumed, so decoding starts again at the next one. U+0085 (C2 85)
            // is in the unshown ranges: C2 is written as \xC2, then 85, now a stray continuation
            // byte, as \x85.
            append_hex(out, c);
            ++i;
        }
    }
    out += '"';
}

void log_append_time(std::string& out, const LogStamp& t) {
    // The clamp keeps the year at four digits; log_parse_time relies on fixed positions.
    const int year = t.year < 0 ? 0 : t.year > 9999 ? 9999 : t.year;
    append_two(out, year / 100);
    append_two(out, year % 100);
    out += '-';
    append_two(out, t.month);
    out += '-';
    append_two(out, t.day);
    out += 'T';
    append_two(out, t.hour);
    out += ':';
    append_two(out, t.minute);
    out += ':';
    append_two(out, t.second);
    int offset = t.utc_offset_minutes;
    out += offset < 0 ? '-' : '+';
    // The sign is already written, so the division and remainder work on a positive number: -210
    // gives "-03:30".
    if (offset < 0) offset = -offset;
    append_two(out, offset / 60);
    out += ':';
    append_two(out, offset % 60);
}

std::string log_format_line(const LogStamp& t, unsigned node, std::uint32_t pid, std::string_view event,
                            std::span<const LogField> fields) {
    std::string out;
    out.reserve(96);
    log_append_time(out, t);
    out += " node=";
    out += std::to_string(node);
    out += " pid=";
    out += std::to_string(pid);
    out += ' ';
    // The event and the keys go out unescaped; only values pass through log_append_value.
    out += event;
    for (const LogField& f : fields) {
        out += ' ';
        out += f.key;
        out += '=';
        log_append_value(out, f.value);
    }
    return out;
}

bool log_valid_date(int year, int month, int day) {
    // The month is tested before days_in_month uses it as an index; the order of the && terms
    // matters.
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

std::int64_t log_days_from_civil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Rounds down for negative years too: y = -1 gives era -1, where plain division would give 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months count from March = 0 to February = 11, with January and February in the year before,
    // so a leap day falls at the year's end and shifts no later month.
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
    // For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

bool log_parse_time(std::string_view s, std::int64_t& epoch) {
    // YYYY-MM-DDTHH:MM:SS then +HH:MM, -HH:MM or Z.
    if (s.size() != 25 && s.size() != 20) return false;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // digits gives -1 for a non-digit, which these ranges refuse. Second 60 is let through for a
    // leap second and yields the same epoch as second 0 of the next minute.
    if (year < 0 || !log_valid_date(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return false;
    int offset = 0;
    if (s.size() == 20) {
        if (s[19] != 'Z') return false;
    } else {
        if ((s[19] != '+' && s[19] != '-') || s[22] != ':') return false;
        const int oh = digits(s, 20, 2), om = digits(s, 23, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return false;
        offset = (oh * 60 + om) * (s[19] == '-' ? -1 : 1);
    }
    // Local time minus its offset is UTC: 08:31:08+01:00 counts as 07:31:08. epoch is written only
    // on success.
    epoch = log_days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
            static_cast<std::int64_t>(offset) * 60;
    return true;
}

// When a key occurs twice, the first one wins.
std::string_view LogRecord::get(std::string_view key) const {
    for (std::size_t i = 0; i < field_count; ++i)
        if (fields[i].key == key) return fields[i].value;
    return {};
}

// Tells a field written as "" from one that is absent; get returns an empty view for both.
bool LogRecord::has(std::string_view key) const {
    for (std::size_t i = 0; i < field_count; ++i)
        if (fields[i].key == key) return true;
    return false;
}

bool log_parse_line(std::string_view line, LogRecord& out) {
    // field_count stays 0 until the whole line has passed, so a refused line shows no fields,
    // though time, node or pid may already be set.
    out.field_count = 0;
    out.storage.clear();
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    out.time = line.substr(0, sp);
    if (!log_parse_time(out.time, out.epoch)) return false;
    std::string_view rest = line.substr(sp + 1);

    std::uint32_t node = 0;
    if (!take_number_field(rest, "node", node) || !take_number_field(rest, "pid", out.pid)) return false;
    out.node = node;

    std::size_t n = 0;
    while (n < rest.size() && event_byte(rest[n])) ++n;
    if (n == 0 || (n < rest.size() && rest[n] != ' ')) return false;
    out.event = rest.substr(0, n);
    // The space after the event stays in rest, because the loop below expects one space before
    // each field.
    rest.remove_prefix(n);

    // Quoted values are unescaped into storage first; their views are taken once it stops growing.
    struct Pending {
        std::string_view key;
        std::string_view bare;
        std::size_t at = 0, len = 0;
        bool quoted = false;
    };
    std::array<Pending, LogRecord::max_fields> pending;
    std::size_t count = 0;
    while (!rest.empty()) {
        if (rest[0] != ' ') return false;
        rest.remove_prefix(1);
        std::size_t k = 0;
        while (k < rest.size() && key_byte(rest[k])) ++k;
        // A doubled or trailing space ends up here with k at 0 and refuses the line.
        if (k == 0 || k >= rest.size() || rest[k] != '=') return false;
        Pending p;
        p.key = rest.substr(0, k);
        rest.remove_prefix(k + 1);
        if (!rest.empty() && rest[0] == '"') {
            p.quoted = true;
            p.at = out.storage.size();
            std::size_t i = 1;
            for (;;) {
                if (i >= rest.size()) return false;  // no closing quote: a cut line
                const char c = rest[i];
                if (c == '"') break;
                if (c != '\\') {
                    out.storage += c;
                    ++i;
                    continue;
                }
                if (i + 1 >= rest.size()) return false;
                const char e = rest[i + 1];
                bool known = false;
                for (const Escape& x : escapes) {
                    if (e == x.letter) {
                        out.storage += x.byte;
                        known = true;
                        break;
                    }
                }
                if (known) {
                    i += 2;
                } else if (e == 'x' && i + 3 < rest.size() && hex_value(rest[i + 2]) >= 0 &&
                           hex_value(rest[i + 3]) >= 0) {
                    // \x1B gives 1 * 16 + 11 = 27.
                    out.storage += static_cast<char>(hex_value(rest[i + 2]) * 16 + hex_value(rest[i + 3]));
                    i += 4;
                } else {
                    return false;
                }
            }
            p.len = out.storage.size() - p.at;
            // i stands on the closing quote, which must be followed by a space or the end of the
            // line.
            rest.remove_prefix(i + 1);
            if (!rest.empty() && rest[0] != ' ') return false;
        } else {
            std::size_t v = 0;
            while (v < rest.size() && rest[v] != ' ') {
                if (!bare_byte(static_cast<unsigned char>(rest[v]))) return false;
                ++v;
            }
            if (v == 0) return false;
            p.bare = rest.substr(0, v);
            rest.remove_prefix(v);
        }
        // A field beyond the limit is dropped only after its syntax was checked, so damage there
        // still refuses the line.
        if (count < pending.size()) pending[count++] = p;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Pending& p = pending[i];
        out.fields[i] = {p.key, p.quoted ? std::string_view(out.storage).substr(p.at, p.len) : p.bare};
    }
    out.field_count = count;
    return true;
}
