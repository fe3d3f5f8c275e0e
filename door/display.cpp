// SPDX-License-Identifier: MIT
#include "door/display.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "door/ansi.h"
#include "door/folder.h"
#include "door/fossil.h"
#include "door/log.h"
#include "door/output.h"
#include "door/pipe.h"
#include "door/session.h"

namespace {

constexpr std::size_t read_block = 64 * 1024;
constexpr char ctrl_z = 26;

// Closes the file if the display is cut short (a break, a halt in tests).
struct OpenFile {
    std::FILE* f = nullptr;
    ~OpenFile() {
        if (f) std::fclose(f);
    }
};

std::FILE* open_display_file(const std::string& path) {
    if (path.empty()) return nullptr;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return nullptr;
    return std::fopen(path.c_str(), "rb");
}

// One read block, to both displays. The caller's stream is that of the block going out in pieces
// of one Text each, every piece followed by the position answers its bytes ended; between answers
// the pieces go out as one run.
void send_and_draw(std::string_view shown) {
    if (session.local_mode) {
        ansi_write(shown);
        return;
    }
    std::size_t sent = 0, drawn = 0;
    Text answer;
    while (drawn < shown.size()) {
        drawn += ansi_write_upto_answer(ansi, shown.substr(drawn), answer);
        if (answer.empty()) break;
        const std::size_t piece_end = std::min(shown.size(), ((drawn - 1) / text_max + 1) * text_max);
        if (piece_end > sent) {
            port_send_bytes(shown.substr(sent, piece_end - sent));
            sent = piece_end;
        }
        port_send_text(answer);
    }
    port_send_bytes(shown.substr(sent));
}

// Streams the file up to its end or first Ctrl-Z.
void stream(OpenFile& file, const std::string& path) {
    static char buffer[read_block];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, read_block, file.f);
        if (got < read_block && std::ferror(file.f)) io_error_stop(path, "read", errno);
        const void* z = std::memchr(buffer, ctrl_z, got);
        const std::size_t shown = z ? static_cast<std::size_t>(static_cast<const char*>(z) - buffer) : got;
        send_and_draw(std::string_view(buffer, shown));
        if (z || got < read_block) return;
        // A caller who hung up gets nothing more: the rest of a long file would only hold off
        // the hang-up that the next key wait reports.
        if (!session.local_mode && !port_carrier()) return;
    }
}

}  // namespace

void show_file(const Text& name) {
    const bool saved_ansi = session.ansi_enabled;
    session.ansi_enabled = true;
    const std::uint8_t saved_fore = session.fore_color;
    const std::uint8_t saved_back = session.back_color;

    const std::string path = dos_path(door_file(name.view()));
    OpenFile file{open_display_file(path)};
    if (!file.f) {
        door_log_missing(name);
        writeln_pipe(Text("|12File: |11") + name + " |12Missing! Please tell the SysOp.");
    } else {
        stream(file, path);
        std::FILE* f = file.f;
        file.f = nullptr;
        if (std::fclose(f) != 0) io_error_stop(path, "close", errno);
    }

    set_colors(saved_fore, saved_back);
    session.ansi_enabled = saved_ansi;
}
