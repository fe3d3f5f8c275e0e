// SPDX-License-Identifier: MIT
// admon's side of the monitor over arbitrary bytes from a door: the frame reader splits the stream
// the same way whatever pieces it comes in; screen frames keep the model inside the screen (or are
// refused whole); SYNC paints it through the view; and every text from the socket, as admon shows
// it, carries no control character to the sysop's terminal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/console.h"
#include "door/cp437.h"
#include "platform/monitor_protocol.h"
#include "platform/terminal.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_monitor_admon: %s\n", what);
    std::abort();
}

struct Frame {
    std::uint8_t type;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

std::vector<Frame> split(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    MonitorFrameReader r;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < size; at += piece) {
        r.feed(data + at, std::min(piece, size - at));
        Frame f{};
        while (r.next(f.type, f.payload)) frames.push_back(f);
    }
    return frames;
}

// No C0 control, DEL or C1 control (as UTF-8) may reach the terminal.
void check_printable(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        if (b < 0x20 || b == 0x7F) fail("a control character in a text shown to the sysop");
        if (b == 0xC2 && i + 1 < s.size() && static_cast<std::uint8_t>(s[i + 1]) < 0xA0)
            fail("a C1 control in a text shown to the sysop");
    }
}

std::string glyphs(std::string_view cp437) {
    std::string s;
    for (char c : cp437) s += cp437_utf8(static_cast<std::uint8_t>(c));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned shape = data[0];
    const std::size_t piece = 1 + shape % 97;
    ++data;
    --size;

    const std::vector<Frame> frames = split(data, size, 1 << 16);
    if (split(data, size, piece) != frames) fail("the frames depend on how the stream was split");

    static ConsoleModel model;
    model = ConsoleModel{};
    TerminalView view;
    view.set_size(static_cast<int>(1 + shape % 30), static_cast<int>(1 + shape % 90));
    std::string out;
    for (const Frame& f : frames) {
        switch (f.type) {
        case mon_refused:
            check_printable(terminal_printable_line("refused: " + f.payload));
            break;
        case mon_info: {
            MonitorInfo info;
            if (monitor_info_decode(f.payload, info)) check_printable(glyphs(info.name));
            break;
        }
        case mon_caller: {
            MonitorCaller caller;
            if (monitor_caller_decode(f.payload, caller)) {
                if (caller.type.size() > 40) fail("a terminal type longer than 40");
                for (char ch : caller.type)
                    if (ch <= 0x20 || ch >= 0x7F) fail("a terminal type that is not printable ASCII");
            } else if (f.payload.size() >= 4) {
                fail("a CALLER frame of four bytes or more refused");
            }
            break;
        }
        case mon_sync:
            out.clear();
            view.paint(model, out);
            break;
        default: {
            const ConsoleModel before = model;
            if (!monitor_apply(model, f.type, f.payload) &&
                std::memcmp(&before.cells, &model.cells, sizeof model.cells) != 0)
                fail("a refused frame changed the screen");
            if (model.cur_x < 1 || model.cur_x > screen_cols || model.cur_y < 1 || model.cur_y > screen_rows)
                fail("the cursor left the screen");
        }
        }
    }
    return 0;
}
