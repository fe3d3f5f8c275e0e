// SPDX-License-Identifier: MIT
#include "tools/web/sauce.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/cp437.h"

namespace {

// Offsets within the 128-byte record.
constexpr std::size_t at_title = 7, at_author = 42, at_group = 62, at_date = 82, at_data_type = 94,
                      at_file_type = 95, at_tinfo1 = 96, at_tinfo2 = 98, at_comments = 104, at_flags = 105;
// A comment line has this fixed length with no terminator; field_text cuts the padding.
constexpr std::size_t comment_size = 64;

// Low byte first: 0x50 0x00 gives 80. The casts to unsigned char keep a byte of 0x80 or more from
// turning negative where char is signed. The caller makes sure that `at + 1` lies within `s`.
std::uint16_t le16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// Only the end is trimmed, so blanks and NULs inside the text are converted like any other byte; a
// field of nothing but padding gives an empty string.
std::string field_text(std::string_view raw) {
    std::size_t n = raw.size();
    while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += cp437_utf8(static_cast<std::uint8_t>(raw[i]));
    return out;
}

// Eight digits are split as they stand, "19960317" to "1996-03-17", with no check that month and
// day exist.
std::string date_text(std::string_view raw) {
    bool digits = raw.size() == 8;
    for (char c : raw) digits = digits && c >= '0' && c <= '9';
    if (!digits) return field_text(raw);
    return std::string(raw.substr(0, 4)) + '-' + std::string(raw.substr(4, 2)) + '-' + std::string(raw.substr(6, 2));
}

}  // namespace

Sauce sauce_parse(std::string_view tail) {
    Sauce s;
    // This one length check covers every fixed offset read from the record below.
    if (tail.size() < sauce_record_size) return s;
    const std::string_view r = tail.substr(tail.size() - sauce_record_size);
    if (r.substr(0, 5) != "SAUCE") return s;
    s.present = true;
    s.title = field_text(r.substr(at_title, 35));
    s.author = field_text(r.substr(at_author, 20));
    s.group = field_text(r.substr(at_group, 20));
    s.date = date_text(r.substr(at_date, 8));
    s.data_type = static_cast<std::uint8_t>(r[at_data_type]);
    s.file_type = static_cast<std::uint8_t>(r[at_file_type]);
    const std::uint8_t flags = static_cast<std::uint8_t>(r[at_flags]);
    // Character data (ASCII, ANSI, ANSI animation) and binary text carry the width and the
    // iCE flag; the other kinds use those fields for something else.
    if (s.data_type == 1 && s.file_type <= 2) {
        s.width = le16(r, at_tinfo1);
        s.lines = le16(r, at_tinfo2);
        s.ice = (flags & 1) != 0;
    } else if (s.data_type == 5) {
        // Here the file type byte holds half the width: 80 means 160 columns. The largest, 255 * 2
        // = 510, fits the field, and `lines` stays 0.
        s.width = static_cast<std::uint16_t>(s.file_type * 2);
        s.ice = (flags & 1) != 0;
    } else if (s.data_type == 6) {
        s.width = le16(r, at_tinfo1);
        s.lines = le16(r, at_tinfo2);
    }
    // The comment block stands right before the record; a count that does not meet "COMNT"
    // where it says is not believed.
    const std::size_t count = static_cast<unsigned char>(r[at_comments]);
    // Two comments make a block of 5 + 2 * 64 = 133 bytes, so the tail must hold at least 261 with
    // the record. If it is shorter, or the mark is absent, `comments` stays empty and the fields
    // already read are kept.
    const std::size_t block = 5 + count * comment_size;
    if (count > 0 && tail.size() >= sauce_record_size + block) {
        const std::string_view b = tail.substr(tail.size() - sauce_record_size - block, block);
        if (b.substr(0, 5) == "COMNT") {
            for (std::size_t i = 0; i < count; ++i) s.comments.push_back(field_text(b.substr(5 + i * comment_size, comment_size)));
        }
    }
    return s;
}

Sauce sauce_read(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string tail;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(sauce_record_size)) {
        const std::size_t want = static_cast<std::size_t>(st.st_size) < sauce_tail_max ? static_cast<std::size_t>(st.st_size)
                                                                                      : sauce_tail_max;
        tail.resize(want);
        const ssize_t n = ::pread(fd, tail.data(), want, st.st_size - static_cast<off_t>(want));
        // A failed read leaves the tail empty, which sauce_parse answers with `present` false.
        tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return sauce_parse(tail);
}
