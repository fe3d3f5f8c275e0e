// SPDX-License-Identifier: MIT
// TEMPORARY reference scanner (replaced by the fast one from h-scan at merge).
#include <cstring>

#include "door/ansi.h"

AnsiParse ansi_parse_state(const AnsiState& st) {
    if (!st.esc_seen) return AnsiParse::text;
    return st.csi_seen ? AnsiParse::control : AnsiParse::escape;
}

std::size_t ansi_next_query(AnsiParse& s, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        switch (s) {
        case AnsiParse::text:
            if (b == 0x1B) s = AnsiParse::escape;
            break;
        case AnsiParse::escape:
            if (b == '[') s = AnsiParse::control;
            else if (std::strchr("ABCHK78", b) && b) s = AnsiParse::text;
            break;
        case AnsiParse::control:
            if (b && std::strchr("ABCDHfJKmnrsu", b)) {
                s = AnsiParse::text;
                if (b == 'n') return i;
            }
            break;
        }
    }
    return bytes.size();
}
