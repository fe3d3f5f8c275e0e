// SPDX-License-Identifier: MIT
#include "common/printable.h"

// Copies text byte by byte, escaping through a hex table, high half first: 1Bh becomes \x1B and a
// double quote \x22.
std::string printable_text(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
