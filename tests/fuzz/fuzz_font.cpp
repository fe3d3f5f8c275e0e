// SPDX-License-Identifier: MIT
// The console font reader over arbitrary bytes: nothing crashes or reads outside them, whatever
// the header's sizes and the Unicode table claim.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/web/font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    VgaFont font;
    std::string error;
    (void)font_parse(bytes, font, error);
    // The same bytes behind a valid header of each version, so that mutations reach the glyphs
    // and the tables.
    std::string psf1 = std::string("\x36\x04\x02\x10", 4) + std::string(bytes);
    (void)font_parse(psf1, font, error);
    std::string psf2("\x72\xb5\x4a\x86\0\0\0\0\x20\0\0\0\x01\0\0\0\0\x01\0\0\x10\0\0\0\x10\0\0\0\x08\0\0\0", 32);
    (void)font_parse(psf2 + std::string(bytes), font, error);
    return 0;
}
