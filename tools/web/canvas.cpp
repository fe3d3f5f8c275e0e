// SPDX-License-Identifier: MIT
#include "tools/web/canvas.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tools/preview_screen.h"

namespace {

// Keeps full-width rows as the window scrolls them off, up to the height limit.
struct KeptRows : ScrollSink {
    // Whole rows one after another, so the size divided by screen_cols is the number of rows kept.
    std::vector<Cell> cells;
    bool full = false;
    void dropping(const Cell* row, int left, int right) override {
        if (left != 1 || right != screen_cols) return;  // only the door's own narrow windows
        // The limit is tested before a row is added: with 5000 rows kept, the next one to drop
        // sets full and is left out. canvas_from_file looks at the flag between blocks, so more
        // calls can follow once it is set.
        if (cells.size() >= static_cast<std::size_t>(full_rows_max) * screen_cols) {
            full = true;
            return;
        }
        cells.insert(cells.end(), row, row + screen_cols);
    }
};

// True for a cell that shows nothing: an empty-looking character on background 0 with the top
// attribute bit clear. The foreground is ignored, so a space in 07h is blank while a space in 1Fh,
// on blue, is not.
bool blank(const Cell& c) { return (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF) && (c.attr & 0xF0) == 0; }

// Reads up to `n` bytes; a pipe or device that sends nothing for input_wait_ms ends the read.
ssize_t read_some(int fd, bool regular, char* buf, std::size_t n, bool& stalled) {
    for (;;) {
        if (!regular) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, input_wait_ms);
            // A timeout returns 0 just as the end of input does; stalled is how the caller tells
            // them apart.
            if (r == 0) {
                stalled = true;
                return 0;
            }
            if (r < 0 && errno == EINTR) continue;
        }
        const ssize_t got = ::read(fd, buf, n);
        // The descriptor of a pipe stays non-blocking, so EAGAIN can come even after poll; going
        // round again waits in poll.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got;
    }
}

}  // namespace

Canvas canvas_of_screen(const ConsoleModel& m) {
    Canvas c;
    c.rows = screen_rows;
    // Copies the cells, so the canvas stays as it is when the next file is drawn on the same
    // console.
    c.cells.assign(&m.cells[0][0], &m.cells[0][0] + screen_rows * screen_cols);
    return c;
}

bool canvas_from_file(const std::string& path, View view, Canvas& out, std::string& error) {
    // Not blocking in open: a FIFO without a writer would wait there for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // st starts zeroed, so if fstat itself failed S_ISDIR is false and errno gives the reason.
        error = path + ": " + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return false;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    preview_bind();
    preview_start_screen();
    KeptRows kept;
    // Set after the start screen is drawn, so what is kept comes from the file. For View::screen
    // no sink is set, full stays false and the input is read to its end.
    if (view == View::full) console_local().scroll_sink = &kept;
    const std::uint8_t fore = session.fore_color, back = session.back_color;
    static char block[64 * 1024];
    std::uint64_t total = 0;
    bool ok = true, stalled = false;
    out = Canvas{};
    while (!kept.full) {
        const ssize_t n = read_some(fd, regular, block, sizeof block, stalled);
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        std::size_t len = static_cast<std::size_t>(n);
        if (total + len > input_bytes_max) {
            // Trims the block to what the limit still allows, so total ends at exactly
            // input_bytes_max.
            len = static_cast<std::size_t>(input_bytes_max - total);
            out.input_cut = true;
        }
        total += len;
        const void* z = std::memchr(block, '\x1a', len);
        ansi_write(std::string_view(block, z ? static_cast<std::size_t>(static_cast<const char*>(z) - block) : len));
        if (z || out.input_cut) break;
    }
    ::close(fd);
    set_colors(fore, back);
    // The sink is a local of this call while the console outlives it, so it must be detached
    // before any return from here on.
    console_local().scroll_sink = nullptr;
    if (!ok) return false;
    if (stalled) out.input_cut = true;

    if (view == View::screen) {
        const Canvas screen = canvas_of_screen(console_screen());
        out.rows = screen.rows;
        out.cells = screen.cells;
        return true;
    }
    // The whole file: the rows that scrolled away, then the window's rows down to the last that
    // holds anything (the status line is the door's, not the art's).
    out.cells = std::move(kept.cells);
    out.cut = kept.full;
    if (!out.cut) {
        const ConsoleModel& console = console_screen();
        // win_bottom counts rows from 1 and cells from 0, hence last - 1 in the test. One row is
        // left even when the window is blank.
        int last = console.win_bottom;
        auto row_blank = [](const Cell* r) {
            for (int c = 0; c < screen_cols; ++c)
                if (!blank(r[c])) return false;
            return true;
        };
        while (last > 1 && row_blank(console.cells[last - 1])) --last;
        for (int r = 0; r < last; ++r) {
            // The limit covers scrolled and window rows together: 4990 kept rows leave room for 10
            // of the window's.
            if (out.cells.size() >= static_cast<std::size_t>(full_rows_max) * screen_cols) {
                out.cut = true;
                break;
            }
            out.cells.insert(out.cells.end(), console.cells[r], console.cells[r] + screen_cols);
        }
    }
    out.rows = static_cast<int>(out.cells.size() / screen_cols);
    return true;
}
