// SPDX-License-Identifier: MIT
// The web renderings' readers and drawing: SAUCE records that tell the truth and ones that lie,
// console fonts of both PSF versions, the blink bit's two drawings and the ninth pixel column,
// and HTML escaping of outside text.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/web/canvas.h"
#include "tools/web/font.h"
#include "tools/web/html.h"
#include "tools/web/png.h"
#include "tools/web/sauce.h"

namespace {

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

struct Record {
    std::string title = "Neon", author = "Ann", group = "Blorn", date = "20261225";
    std::uint8_t data_type = 1, file_type = 1, comments = 0, flags = 0;
    unsigned width = 80;
    std::uint32_t size = 0;
    std::string bytes() const {
        std::string r = "SAUCE00" + padded(title, 35) + padded(author, 20) + padded(group, 20) + padded(date, 8) +
                        le32(size) + static_cast<char>(data_type) + static_cast<char>(file_type) + le16(width) +
                        le16(25) + le16(0) + le16(0) + static_cast<char>(comments) + static_cast<char>(flags) +
                        std::string(22, '\0');
        return r;
    }
};

std::string comment_block(std::vector<std::string> lines) {
    std::string b = "COMNT";
    for (auto& l : lines) b += padded(l, 64);
    return b;
}

TEST(Sauce, FieldsOfATrueRecord) {
    Record r;
    r.flags = 1;
    r.comments = 2;
    r.title = std::string("Neon \x01\x1b[2J\0\0", 12);
    const Sauce s = sauce_parse("art\x1a" + comment_block({"one", "two"}) + r.bytes());
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.title, "Neon \u263A\u2190[2J");  // control bytes as their glyphs, NULs cut
    EXPECT_EQ(s.author, "Ann");
    EXPECT_EQ(s.group, "Blorn");
    EXPECT_EQ(s.date, "2026-12-25");
    EXPECT_EQ(s.width, 80);
    EXPECT_TRUE(s.ice);
    EXPECT_EQ(s.comments, (std::vector<std::string>{"one", "two"}));
}

TEST(Sauce, RecordsThatLieOrAreNotThere) {
    struct Case {
        const char* what;
        std::string bytes;
        bool present;
        std::size_t comments;
        std::string date;
        std::uint16_t width;
        bool ice;
    };
    Record many;
    many.comments = 255;  // and no comment block
    many.size = 0xFFFFFFFF;
    Record short_block;
    short_block.comments = 3;  // the block holds one
    Record odd_date;
    odd_date.date = "12/25/26";
    Record picture;  // bitmap data: its type fields mean something else
    picture.data_type = 2;
    picture.flags = 1;
    Record binary_text;
    binary_text.data_type = 5;
    binary_text.file_type = 80;
    binary_text.flags = 1;
    const Case cases[] = {
        {"empty", "", false, 0, "", 0, false},
        {"short", "SAUCE00", false, 0, "", 0, false},
        {"no id", std::string(128, 'x'), false, 0, "", 0, false},
        {"comment count without a block", "x" + many.bytes(), true, 0, "2026-12-25", 80, false},
        {"comment count beyond the block", comment_block({"a"}) + short_block.bytes(), true, 0, "2026-12-25", 80, false},
        {"a date that is not one", odd_date.bytes(), true, 0, "12/25/26", 80, false},
        {"a picture", picture.bytes(), true, 0, "2026-12-25", 0, false},
        {"binary text", binary_text.bytes(), true, 0, "2026-12-25", 160, true},
    };
    for (const Case& c : cases) {
        const Sauce s = sauce_parse(c.bytes);
        EXPECT_EQ(s.present, c.present) << c.what;
        EXPECT_EQ(s.comments.size(), c.comments) << c.what;
        EXPECT_EQ(s.date, c.date) << c.what;
        EXPECT_EQ(s.width, c.width) << c.what;
        EXPECT_EQ(s.ice, c.ice) << c.what;
    }
}

// A font whose glyph k is filled with the byte k, in PSF 1 without a table; or with k + 1, in PSF 2
// with a UTF-8 table that puts code page 437's full block (U+2588) at glyph 3.
std::string psf1_font() {
    std::string f = "\x36\x04";
    f += '\0';
    f += static_cast<char>(16);
    for (int k = 0; k < 256; ++k) f += std::string(16, static_cast<char>(k));
    return f;
}
std::string psf2_font() {
    std::string f = "\x72\xb5\x4a\x86" + le32(0) + le32(32) + le32(1) + le32(256) + le32(16) + le32(16) + le32(8);
    for (int k = 0; k < 256; ++k) f += std::string(16, static_cast<char>(k + 1));
    f += "A\xFF";                             // glyph 0: 'A'
    f += "B\xFE" "B\xCC\x81\xFF";             // glyph 1: 'B', then a combining sequence
    f += "\xFF";                              // glyph 2: nothing
    f += "\xE2\x96\x88\xFF";                  // glyph 3: the full block
    f += std::string(252, '\xFF');
    return f;
}

TEST(Font, BothVersionsAndTheirTables) {
    VgaFont font;
    std::string error;
    ASSERT_TRUE(font_parse(psf1_font(), font, error)) << error;
    EXPECT_EQ(font.rows[0xDB][5], 0xDB);  // no table: code page 437's order
    ASSERT_TRUE(font_parse(psf2_font(), font, error)) << error;
    EXPECT_EQ(font.rows['A'][0], 1);
    EXPECT_EQ(font.rows['B'][0], 2);
    EXPECT_EQ(font.rows[0xDB][0], 4);
    EXPECT_EQ(font.rows['a'][0], 'a' + 1);  // not in the table: its place in code page 437
}

TEST(Font, FontsThatDoNotFit) {
    std::string error;
    VgaFont font;
    std::string tall = psf1_font();
    tall[3] = 14;
    const std::string cases[] = {"", "not a font", psf1_font().substr(0, 1000), tall, psf2_font().substr(0, 40)};
    for (const std::string& c : cases) {
        error.clear();
        EXPECT_FALSE(font_parse(c, font, error)) << c.size();
        EXPECT_FALSE(error.empty());
    }
}

// The picture read back by libpng as RGB.
std::vector<std::uint8_t> decoded(const std::string& png, int& width) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    return px;
}

TEST(Png, BlinkBitAndNinthColumn) {
    // One row: a full block (DBh, inside C0h-DFh) and an 'X' in bright white on red with the
    // blink bit; every glyph all set in its last pixel column only.
    VgaFont font;
    for (auto& glyph : font.rows) glyph.fill(0x01);
    Canvas c;
    c.rows = 1;
    c.cells.assign(screen_cols, Cell{' ', 0x07});
    c.cells[0] = Cell{0xDB, 0xCF};
    c.cells[1] = Cell{'X', 0xCF};
    struct Case {
        PngStyle style;
        int back;  // the background the blink bit gives
    };
    for (const Case& k : {Case{{9, false}, 4}, Case{{9, true}, 12}, Case{{8, true}, 12}}) {
        EXPECT_EQ(cell_colours(0xCF, k.style.ice).back, k.back);
        EXPECT_EQ(cell_colours(0xCF, k.style.ice).fore, 15);
        std::string png, error;
        ASSERT_TRUE(png_canvas(c, font, k.style, png, error)) << error;
        int width = 0;
        const std::vector<std::uint8_t> px = decoded(png, width);
        ASSERT_EQ(width, screen_cols * k.style.cell_width);
        auto colour_at = [&](int x) {
            const std::uint8_t* p = &px[static_cast<std::size_t>(x) * 3];
            for (int i = 0; i < 16; ++i)
                if (vga_palette[i].r == p[0] && vga_palette[i].g == p[1] && vga_palette[i].b == p[2]) return i;
            return -1;
        };
        const int w = k.style.cell_width;
        EXPECT_EQ(colour_at(0), k.back);
        EXPECT_EQ(colour_at(7), 15);
        EXPECT_EQ(colour_at(w + 7), 15);
        if (w == 9) {
            EXPECT_EQ(colour_at(8), 15) << "a box character's ninth column repeats its eighth";
            EXPECT_EQ(colour_at(w + 8), k.back) << "any other character's is background";
        }
    }
    EXPECT_TRUE(ninth_column_repeats(0xC0));
    EXPECT_TRUE(ninth_column_repeats(0xDF));
    EXPECT_FALSE(ninth_column_repeats(0xBF));
    EXPECT_FALSE(ninth_column_repeats(0xE0));
}

TEST(Html, OutsideTextIsEscaped) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
        {"caf\xC3\xA9 \xE2\x96\x88", "caf\xC3\xA9 \xE2\x96\x88"},
        {"\x1b[2J\x7f", "\xEF\xBF\xBD[2J\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST(Html, ArtRunsAndGlyphs) {
    Canvas c;
    c.rows = 2;
    c.cells.assign(2 * screen_cols, Cell{' ', 0x07});
    c.cells[0] = Cell{'<', 0x1E};
    c.cells[1] = Cell{0x01, 0x1E};
    c.cells[2] = Cell{'&', 0x9E};  // blink: another run only with iCE colours
    const std::string plain = html_art(c, false), ice = html_art(c, true);
    const std::string first = "<pre class=\"ans\"><span class=\"f14 b1\">&lt;\u263A&amp;</span>";
    EXPECT_EQ(plain.substr(0, first.size()), first);
    EXPECT_NE(ice.find("<span class=\"f14 b9\">&amp;</span>"), std::string::npos);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 1);
}

}  // namespace
