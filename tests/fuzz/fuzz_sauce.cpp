// SPDX-License-Identifier: MIT
// The SAUCE reader over arbitrary file ends: nothing crashes or reads outside the bytes, every
// field is printable UTF-8 (no control character can reach a terminal or a page), and the
// comments never exceed what the bytes can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/web/html.h"
#include "tools/web/sauce.h"

namespace {

// No control character for a terminal, and nothing that could end an HTML text or attribute once
// escaped.
void check_text(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    if (html_escape(s).find_first_of("<>\"'") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // As it is, and with a record's id where a record would start, so that mutations reach the
    // fields and the comment block.
    std::string with_id(bytes);
    if (with_id.size() >= sauce_record_size) with_id.replace(with_id.size() - sauce_record_size, 5, "SAUCE");
    for (std::string_view tail : {bytes, std::string_view(with_id)}) {
        const Sauce s = sauce_parse(tail);
        for (const std::string* f : {&s.title, &s.author, &s.group, &s.date}) check_text(*f);
        for (const std::string& c : s.comments) check_text(c);
        if (s.comments.size() * 64 > tail.size()) std::abort();
        if (html_escape(bytes).find_first_of("<>\"'\x1b") != std::string::npos) std::abort();
    }
    return 0;
}
