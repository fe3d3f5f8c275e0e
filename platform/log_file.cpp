// SPDX-License-Identifier: MIT
#include "platform/log_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "door/folder.h"
#include "door/text.h"
#include "platform/platform.h"
#include "platform/unowned_output.h"

namespace {

// Decides where log lines go and writes them, one write for each line. log_target turns the
// setting into a target, LogFileSink::open opens it if it is a file, and write_line sends the
// lines there or to standard error. The first failure of any of these goes to fail, which warns
// and sets the target to none, so that later lines are dropped and the door runs on. open has to
// come before write_line.
constexpr std::string_view default_name = "ADSHOW.LOG";
constexpr int fifo_wait_ms = 300;

}  // namespace

std::string log_folder() { return door_dir(); }

// Takes the path dos_path gives for the name, or the name as built when it gives an empty one.
std::string log_default_path() {
    const std::string name = door_file(default_name);
    const std::string found = dos_path(name);
    return found.empty() ? name : found;
}

// A missing value, a path and an empty value all leave kind as LogTarget starts it; only - and
// none change it. An empty value also sets a warning, while a missing one is silent. Only none and
// NONE are recognised: None would be a file name.
LogTarget log_target(const std::optional<std::string>& value, std::string_view source) {
    LogTarget t;
    if (!value) return t;
    const std::string_view v = *value;
    if (v == "-") {
        t.kind = LogTarget::standard_error;
    } else if (v == "none" || v == "NONE") {
        t.kind = LogTarget::none;
    } else if (!v.empty()) {
        t.path = std::string(v);
    } else {
        t.warning = "adshow: " + std::string(source) + " needs PATH, - or none; logging to " +
                    std::string(default_name) + " in the door's folder";
    }
    return t;
}

LogFileSink::~LogFileSink() {
    if (fd_ >= 0) ::close(fd_);
}

void LogFileSink::open(const LogTarget& target) {
    kind_ = target.kind;
    path_ = target.path;
    if (kind_ != LogTarget::file) return;
    // An empty path stands for the default log, and is filled in here so that messages can name
    // it.
    if (path_.empty()) path_ = log_default_path();
    // O_NONBLOCK: a FIFO with no reader fails at once instead of holding the start-up.
    fd_ = fd_above_standard(
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (fd_ < 0) fail(std::strerror(errno));
}

// Safe to call with no file open, as after a failed open or for standard error.
void LogFileSink::fail(const std::string& why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Has to be read before kind_ is changed on the next line, or standard error would be reported
    // as an empty path.
    const std::string where = kind_ == LogTarget::standard_error ? std::string("standard error") : path_;
    // Set before warn_ runs, so a warning that itself comes back to write_line is dropped instead
    // of failing again.
    kind_ = LogTarget::none;
    if (warn_) warn_("adshow: log " + where + ": " + why + "; running without a log");
}

LogStamp LogFileSink::stamp() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    LogStamp s;
    s.year = local.tm_year + 1900;
    s.month = local.tm_mon + 1;
    s.day = local.tm_mday;
    s.hour = local.tm_hour;
    s.minute = local.tm_min;
    // A leap second can be given as 60; it is written as 59.
    s.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    // Seconds east of UTC made into minutes: 7200 gives 120, -12600 gives -210.
    s.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
    s.monotonic_ms = static_cast<std::int64_t>(monotonic_ms());
    return s;
}

std::uint32_t LogFileSink::process_id() { return static_cast<std::uint32_t>(::getpid()); }

void LogFileSink::write_line(std::string_view line) {
    if (kind_ == LogTarget::none) return;
    std::string out(line);
    out += '\n';
    if (kind_ == LogTarget::standard_error) {
        // With no stderr_ function set, the line is dropped and the log stays on.
        if (stderr_ && !stderr_(out)) fail("cannot write");
        return;
    }
    // One write: O_APPEND puts the whole line at the end of the file, between other nodes' lines.
    const std::uint64_t deadline = monotonic_ms() + (stuck_ ? 0 : fifo_wait_ms);
    for (;;) {
        const ssize_t r = ::write(fd_, out.data(), out.size());
        if (r == static_cast<ssize_t>(out.size())) return;
        // A short write is not continued: the rest would be a second append, and another node's
        // line could come between.
        if (r >= 0) {
            fail("line cut short (" + std::to_string(r) + " of " + std::to_string(out.size()) +
                 " bytes written; disk full?)");
            return;
        }
        // A signal came before anything was written, so the same line is tried again.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(std::strerror(errno));
            return;
        }
        // A FIFO or terminal as the log, and its reader takes nothing just now.
        const std::uint64_t now = monotonic_ms();
        // A reader gets 300 ms for a line before the log is given up. stuck_ takes that wait away
        // from later lines, should the sink be opened again.
        if (now >= deadline) {
            stuck_ = true;
            fail("its reader takes nothing");
            return;
        }
        // Waits for room for the time left only; the write is then tried again whatever poll
        // returned.
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(deadline - now));
    }
}
