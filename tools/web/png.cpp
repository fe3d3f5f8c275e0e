// SPDX-License-Identifier: MIT
#include "tools/web/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

struct Sink {
    std::string* out;
    std::string message;
};

void write_bytes(png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(p));
    s->out->append(reinterpret_cast<const char*>(data), n);
}
void flush_nothing(png_structp) {}
void on_error(png_structp p, png_const_charp message) {
    static_cast<Sink*>(png_get_error_ptr(p))->message = message;
    png_longjmp(p, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Each glyph row byte as eight bytes, 0xFF where a pixel is set (leftmost first).
constexpr auto pixel_masks = [] {
    std::array<std::uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int x = 0; x < 8; ++x)
            if (b & (0x80 >> x)) t[static_cast<std::size_t>(b)] |= std::uint64_t{0xFF} << (8 * x);
    return t;
}();

// The palette index of each pixel of one pixel row `y` of canvas row `r`.
void pixel_row(const Canvas& canvas, const VgaFont& font, PngStyle style, int r, int y, std::uint8_t* px) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    const Cell* row = canvas.row(r);
    for (int c = 0; c < screen_cols; ++c) {
        const CellColours col = cell_colours(row[c].attr, style.ice);
        const std::uint8_t bits = font.rows[row[c].ch][static_cast<std::size_t>(y)];
        const std::uint64_t mask = pixel_masks[bits];
        const std::uint64_t eight = (mask & (ones * static_cast<std::uint64_t>(col.fore))) |
                                    (~mask & (ones * static_cast<std::uint64_t>(col.back)));
        std::memcpy(px, &eight, 8);  // little-endian: byte 0 is the leftmost pixel
        px += 8;
        if (style.cell_width == 9)
            *px++ = static_cast<std::uint8_t>(ninth_column_repeats(row[c].ch) && (bits & 1) ? col.fore : col.back);
    }
}

// What write_png hands to the part that libpng may leave by longjmp.
struct Job {
    png_structp p;
    png_infop info;
    int width, height;
    bool palette;
    png_byte* bytes;   // one row, a byte per palette index or three per pixel
    png_byte* packed;  // a palette row, two pixels a byte
    std::size_t packed_size;
    const png_color* colours;
    void (*row)(const void* fn, int y, png_byte* bytes);
    const void* fn;
};

// Every libpng call that can fail, in a frame of its own that holds no C++ object, so that the
// longjmp of an error skips no destructor and clobbers nothing of the caller's.
[[gnu::noinline]] bool write_rows(const Job& j) {
    if (setjmp(png_jmpbuf(j.p))) return false;
    // Text art packs well even at a low level; 3 keeps files within some 40 % of zlib's default
    // size at twice its speed.
    png_set_compression_level(j.p, 3);
    png_set_IHDR(j.p, j.info, static_cast<png_uint_32>(j.width), static_cast<png_uint_32>(j.height),
                 j.palette ? 4 : 8, j.palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (j.palette) png_set_PLTE(j.p, j.info, j.colours, static_cast<int>(vga_palette.size()));
    png_write_info(j.p, j.info);
    for (int y = 0; y < j.height; ++y) {
        j.row(j.fn, y, j.bytes);
        if (j.palette) {
            for (std::size_t i = 0; i < j.packed_size; ++i)
                j.packed[i] = static_cast<png_byte>(j.bytes[2 * i] << 4 | (j.bytes[2 * i + 1] & 0x0F));
            png_write_row(j.p, j.packed);
        } else {
            png_write_row(j.p, j.bytes);
        }
    }
    png_write_end(j.p, j.info);
    return true;
}

// `row(y, bytes)` gives PNG row y as one byte per pixel (palette) or three (RGB); a palette row is
// packed two pixels a byte here.
template <typename RowFn>
bool write_png(int width, int height, bool palette, std::string& png, std::string& error, const RowFn& row) {
    png.clear();
    Sink sink{&png, {}};
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!p) return error = "libpng: out of memory", false;
    png_infop info = png_create_info_struct(p);
    std::vector<png_byte> bytes(static_cast<std::size_t>(width) * (palette ? 1 : 3) + 1);
    std::vector<png_byte> packed(static_cast<std::size_t>(width + 1) / 2);
    std::vector<png_color> colours;
    for (const Rgb& c : vga_palette) colours.push_back(png_color{c.r, c.g, c.b});
    bool ok = false;
    if (info) {
        png_set_write_fn(p, &sink, write_bytes, flush_nothing);
        const Job job{p, info, width, height, palette, bytes.data(), packed.data(), packed.size(), colours.data(),
                      [](const void* fn, int y, png_byte* b) { (*static_cast<const RowFn*>(fn))(y, b); }, &row};
        ok = write_rows(job);
    }
    png_destroy_write_struct(&p, &info);
    if (!ok) error = "libpng: " + (sink.message.empty() ? std::string("out of memory") : sink.message);
    return ok;
}

}  // namespace

bool png_canvas(const Canvas& canvas, const VgaFont& font, PngStyle style, std::string& png, std::string& error) {
    const int width = screen_cols * style.cell_width;
    return write_png(width, canvas.rows * glyph_height, true, png, error, [&](int y, png_byte* bytes) {
        pixel_row(canvas, font, style, y / glyph_height, y % glyph_height, bytes);
    });
}

bool png_thumbnail(const Canvas& canvas, const VgaFont& font, PngStyle style, int scale, std::string& png,
                   std::string& error) {
    const int full_width = screen_cols * style.cell_width, full_height = canvas.rows * glyph_height;
    const int width = full_width / scale, height = full_height / scale;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(full_width));
    std::vector<unsigned> sum(static_cast<std::size_t>(width) * 3);
    return write_png(width, height, false, png, error, [&](int y, png_byte* bytes) {
        std::fill(sum.begin(), sum.end(), 0u);
        for (int dy = 0; dy < scale; ++dy) {
            const int fy = y * scale + dy;
            pixel_row(canvas, font, style, fy / glyph_height, fy % glyph_height, px.data());
            for (int x = 0; x < width * scale; ++x) {
                const Rgb& c = vga_palette[px[static_cast<std::size_t>(x)]];
                unsigned* s = &sum[static_cast<std::size_t>(x / scale) * 3];
                s[0] += c.r;
                s[1] += c.g;
                s[2] += c.b;
            }
        }
        const unsigned n = static_cast<unsigned>(scale * scale);
        for (std::size_t i = 0; i < sum.size(); ++i) bytes[i] = static_cast<png_byte>((sum[i] + n / 2) / n);
    });
}
