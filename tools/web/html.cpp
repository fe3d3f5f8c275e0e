// SPDX-License-Identifier: MIT
#include "tools/web/html.h"

#include "door/cp437.h"
#include "tools/web/png.h"

namespace {

// html_escape puts this in the place of each byte it cannot pass on.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at s[i], 0 when there is none.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length; continuation bytes (80-BF) and F8 upwards give 0,
    // as they cannot start a character.
    const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC has
    // n = 3: 2, then 82h, then 20ACh.
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. It refuses overlong forms: C0 AF
    // decodes to 2Fh, below 80h.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // Tab and line feed count as control characters here too, so html_escape replaces them as
    // well.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;  // control characters
    return n;
}

// Writes each channel as two digits, high half first: AAh, 55h, 0 become #aa5500.
std::string hex(const Rgb& c) {
    constexpr char digits[] = "0123456789abcdef";
    std::string s = "#";
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

}  // namespace

// Takes UTF-8 and gives text that fits both element content and quoted attribute values, which is
// why the two quote marks are replaced as well.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; ++i; continue;
        case '<': out += "&lt;"; ++i; continue;
        case '>': out += "&gt;"; ++i; continue;
        case '"': out += "&quot;"; ++i; continue;
        case '\'': out += "&#39;"; ++i; continue;
        default: break;
        }
        if (const std::size_t n = utf8_length(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            // Skips a single byte, so a valid character right after a broken one survives: C3
            // followed by 'A' gives one replacement and then the A.
            out += replacement;
            ++i;
        }
    }
    return out;
}

std::string html_art_style() {
    std::string css =
        ".ans{display:inline-block;margin:0;padding:0;font-size:16px;line-height:16px;"
        "font-family:\"Px437 IBM VGA 8x16\",\"Perfect DOS VGA 437\",\"DejaVu Sans Mono\",\"Liberation Mono\","
        "\"Courier New\",monospace;white-space:pre;background:#000;color:#aaa}\n";
    // One .f and one .b class per palette entry; html_art writes the same numbers, so the two must
    // change together.
    for (std::size_t i = 0; i < vga_palette.size(); ++i) {
        css += ".f" + std::to_string(i) + "{color:" + hex(vga_palette[i]) + "}";
        css += ".b" + std::to_string(i) + "{background-color:" + hex(vga_palette[i]) + "}\n";
    }
    return css;
}

// Puts each run of cells with the same colours into one span. Runs end with the row, so the line
// breaks stand between spans.
std::string html_art(const Canvas& canvas, bool ice) {
    std::string out = "<pre class=\"ans\">";
    // An estimate to save reallocations; the string still grows when the markup needs more.
    out.reserve(static_cast<std::size_t>(canvas.rows) * screen_cols * 3);
    for (int r = 0; r < canvas.rows; ++r) {
        if (r) out += '\n';
        const Cell* row = canvas.row(r);
        for (int c = 0; c < screen_cols;) {
            // Runs are compared by the colours cell_colours gives, not by attribute, so differing
            // attributes that look the same share a span.
            const CellColours col = cell_colours(row[c].attr, ice);
            out += "<span class=\"f" + std::to_string(col.fore) + " b" + std::to_string(col.back) + "\">";
            // The body runs before the test, so a run holds at least one cell and c moves on each
            // time.
            do {
                const std::uint8_t ch = row[c].ch;
                switch (ch) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                default: out += cp437_utf8(ch);
                }
                ++c;
            } while (c < screen_cols && cell_colours(row[c].attr, ice).fore == col.fore &&
                     cell_colours(row[c].attr, ice).back == col.back);
            out += "</span>";
        }
    }
    out += "</pre>";
    return out;
}

// Gives, say, "Title by Author (Group)". Without a title the author and group are left out and the
// file name is used. The result is not escaped; html_page does that.
std::string art_title(const Sauce& sauce, std::string_view name) {
    if (!sauce.present || sauce.title.empty()) return std::string(name);
    std::string t = sauce.title;
    if (!sauce.author.empty()) t += " by " + sauce.author;
    if (!sauce.group.empty()) t += " (" + sauce.group + ")";
    return t;
}

std::string html_page(const Canvas& canvas, const Sauce& sauce, std::string_view name, bool ice) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        html_escape(art_title(sauce, name)) +
        "</title>\n<style>\nbody{background:#000;color:#aaa;margin:1em;font-family:sans-serif}\n"
        "figcaption{margin-top:.5em;font-size:14px}\n" +
        html_art_style() + "</style>\n</head>\n<body>\n<figure>\n" + html_art(canvas, ice) +
        "\n<figcaption>" + html_escape(art_title(sauce, name));
    if (sauce.present && !sauce.date.empty()) out += ", " + html_escape(sauce.date);
    // For a cut canvas, rows is the number of rows that were kept, so the caption states how much
    // is shown.
    if (canvas.cut) out += " (the first " + std::to_string(canvas.rows) + " rows)";
    out += "</figcaption>\n</figure>\n</body>\n</html>\n";
    return out;
}
