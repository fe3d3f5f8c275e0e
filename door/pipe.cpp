// SPDX-License-Identifier: MIT
#include "door/pipe.h"

#include "door/output.h"

void write_pipe(const Text& s) {
    const int n = static_cast<int>(s.size());
    int p = 1;
    while (p <= n) {
        if (s.at(static_cast<std::size_t>(p)) != '|') {
            door_write(Text(std::string_view(s.data + p - 1, 1)));
            ++p;
            continue;
        }
        // The field: at most two characters after the bar, fewer at the end of the text.
        const std::string_view field = s.view().substr(static_cast<std::size_t>(p), 2);
        if (p == n || !is_number(field)) {
            door_write(Text("|"));
            ++p;
            continue;
        }
        const std::int32_t code = read_number(field);
        if (code >= 1 && code <= 15)
            set_fore(static_cast<std::uint8_t>(code));
        else if (code >= 16 && code <= 23)
            set_back(static_cast<std::uint8_t>(code - 16));
        p += 3;
    }
}

void writeln_pipe(const Text& s) {
    write_pipe(s);
    door_newline();
}
