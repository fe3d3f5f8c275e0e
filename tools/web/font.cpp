// SPDX-License-Identifier: MIT
#include "tools/web/font.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "door/cp437.h"

namespace {

// Bounds the data after decompression. font_load tests it before each read, so the data can pass
// it by up to one buffer.
constexpr std::size_t psf_size_max = 4 << 20;  // the largest console fonts are some 100 KiB

// Both views point into the bytes given to header, which must outlive this struct; font_parse
// copies the bitmaps it needs out of them.
struct Glyphs {
    std::size_t count = 0, size = 0;
    std::string_view bitmaps;  // count * size bytes
    std::string_view table;    // the Unicode table, empty when none
    bool utf8 = false;         // PSF 2's table is UTF-8, PSF 1's UCS-2
};

// Little-endian: the loop starts at the highest byte and shifts the lower ones in, so 20 00 00 00
// gives 32. The caller must make sure that four bytes are there from `at` on.
std::uint32_t le32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Tells the two PSF formats apart by their opening bytes and fills g with the glyph count, the
// bytes per glyph and the views. It checks only that the data is long enough; whether the size
// suits is for font_parse to decide.
bool header(std::string_view psf, Glyphs& g, int& width, int& height, std::string& error) {
    if (psf.size() >= 4 && static_cast<unsigned char>(psf[0]) == 0x36 && static_cast<unsigned char>(psf[1]) == 0x04) {
        const auto mode = static_cast<unsigned char>(psf[2]);
        // Bit 0 of the mode byte doubles the glyph count. PSF 1 has no width field: its glyphs are
        // 8 pixels wide, one byte a row, so the bytes per glyph are also the height.
        g.count = mode & 1 ? 512 : 256;
        g.size = static_cast<unsigned char>(psf[3]);
        width = 8;
        height = static_cast<int>(g.size);
        // For 256 glyphs of 16 bytes, 4096 bytes must follow the 4-byte header. The comma operator
        // sets error and returns false.
        if (psf.size() - 4 < g.count * g.size) return error = "the font file is cut short", false;
        g.bitmaps = psf.substr(4, g.count * g.size);
        // Either bit announces a Unicode table, which runs from the last bitmap to the end of the
        // data.
        if (mode & 6) g.table = psf.substr(4 + g.count * g.size);
        return true;
    }
    // 32 bytes is the fixed part of a PSF 2 header, so the le32 reads below, the last at offset
    // 28, stay inside the data.
    if (psf.size() >= 32 && psf.substr(0, 4) == "\x72\xb5\x4a\x86") {
        const std::uint32_t header_size = le32(psf, 8), flags = le32(psf, 12), count = le32(psf, 16),
                            size = le32(psf, 20);
        height = static_cast<int>(le32(psf, 24));
        width = static_cast<int>(le32(psf, 28));
        // The order matters: header_size is compared first because the unsigned subtraction would
        // wrap round if it were larger than the data. The bounds on count and size keep their
        // product small.
        if (header_size > psf.size() || count > 65536 || size > 4096 ||
            psf.size() - header_size < static_cast<std::size_t>(count) * size)
            return error = "the font file is cut short", false;
        g.count = count;
        g.size = size;
        g.bitmaps = psf.substr(header_size, g.count * g.size);
        if (flags & 1) g.table = psf.substr(header_size + g.count * g.size);
        g.utf8 = true;
        return true;
    }
    error = "not a PSF console font";
    return false;
}

// For each glyph, the first code point of each of its single-character entries.
std::vector<std::vector<char32_t>> unicode_table(const Glyphs& g) {
    // One list per glyph, even without a table; the lists are then empty and font_parse falls back
    // to the byte's own index.
    std::vector<std::vector<char32_t>> per(g.count);
    std::size_t i = 0, glyph = 0;
    const std::string_view t = g.table;
    bool in_sequence = false;
    // A table that ends early leaves the remaining glyphs with empty lists.
    while (glyph < g.count && i < t.size()) {
        char32_t cp = 0;
        bool end = false, seq = false;
        if (!g.utf8) {
            if (i + 1 >= t.size()) break;
            cp = static_cast<char32_t>(static_cast<unsigned char>(t[i]) | static_cast<unsigned char>(t[i + 1]) << 8);
            i += 2;
            end = cp == 0xFFFF;
            seq = cp == 0xFFFE;
        } else {
            const auto b = static_cast<unsigned char>(t[i]);
            // FF and FE do not occur in UTF-8, so PSF 2 can use them as single-byte markers where
            // PSF 1 has FFFF and FFFE.
            if (b == 0xFF || b == 0xFE) {
                end = b == 0xFF;
                seq = b == 0xFE;
                ++i;
            } else {
                // The lead byte gives the length, and 0x7F >> n masks off its length bits. C3 A9
                // has n = 2: C3 & 1F is 3, then 3 << 6 | 29h gives E9h.
                const int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                cp = n == 1 ? b : static_cast<char32_t>(b & (0x7F >> n));
                for (int k = 1; k < n && i + static_cast<std::size_t>(k) < t.size(); ++k)
                    cp = cp << 6 | (static_cast<unsigned char>(t[i + static_cast<std::size_t>(k)]) & 0x3F);
                i += static_cast<std::size_t>(n);
            }
        }
        if (end) {
            // The end marker also closes an open sequence, so the next glyph's single characters
            // are collected again.
            ++glyph;
            in_sequence = false;
        } else if (seq) {
            in_sequence = true;  // combining sequences name no single character
        } else if (!in_sequence) {
            per[glyph].push_back(cp);
        }
    }
    return per;
}

}  // namespace

bool font_parse(std::string_view psf, VgaFont& font, std::string& error) {
    Glyphs g;
    int width = 0, height = 0;
    if (!header(psf, g, width, height, error)) return false;
    // At 8 pixels wide a row is one byte, so a 16-row glyph must take 16 bytes. At least 256
    // glyphs are needed because the byte value itself serves as the fallback index below.
    if (width != glyph_width || height != glyph_height || g.size != static_cast<std::size_t>(glyph_height) ||
        g.count < 256) {
        error = "not an 8x16 font of 256 glyphs (" + std::to_string(width) + "x" + std::to_string(height) + ", " +
                std::to_string(g.count) + " glyphs)";
        return false;
    }
    // Byte b's glyph is the one the table gives its code point; without a table, or for a code
    // point the table lacks, the font is taken to be in code page 437's order.
    const auto table = unicode_table(g);
    for (int b = 0; b < 256; ++b) {
        std::size_t index = static_cast<std::size_t>(b);
        bool found = false;
        for (std::size_t k = 0; k < table.size() && !found; ++k) {
            // The first glyph that lists the code point wins. Byte 82h is U+00E9 in code page 437:
            // if glyph 233 lists that, its bitmap goes to rows[130].
            for (char32_t cp : table[k]) {
                if (cp == cp437_unicode[b]) {
                    index = k;
                    found = true;
                    break;
                }
            }
        }
        std::memcpy(font.rows[static_cast<std::size_t>(b)].data(), g.bitmaps.data() + index * g.size, glyph_height);
    }
    return true;
}

bool font_load(const std::string& path, VgaFont& font, std::string& error) {
    std::string name = path;
    if (name.empty()) {
        for (std::string_view p : font_paths) {
            // Opening is the whole test for existence; the file found is opened again below, on
            // the same path as one the caller named.
            if (gzFile probe = gzopen(std::string(p).c_str(), "rb")) {
                gzclose(probe);
                name = p;
                break;
            }
        }
        if (name.empty()) {
            error = "no 8x16 console font (/usr/share/consolefonts/default8x16.psf.gz): install the "
                    "Debian package console-data or kbd, or name one with --font";
            return false;
        }
    }
    // gzopen also reads files that are not compressed, passing their bytes through, so plain .psf
    // files need no branch of their own.
    gzFile f = gzopen(name.c_str(), "rb");
    if (!f) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    std::string data;
    char buf[65536];
    int n = 0;
    while (data.size() <= psf_size_max && (n = gzread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    // gzread returns -1 on an error, which ends the loop just as the end of the file does; only
    // the sign of n tells them apart.
    if (n < 0) {
        error = name + ": cannot be read";
        return false;
    }
    if (!font_parse(data, font, error)) {
        error = name + ": " + error;
        return false;
    }
    font.path = name;
    return true;
}
