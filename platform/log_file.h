// SPDX-License-Identifier: MIT
// The door log on Linux: one line per event appended with one write to a file that any number of
// nodes share (O_APPEND), or standard error. A log that cannot be written costs the caller
// nothing: one warning for the sysop, then the door runs on without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/log.h"

struct LogTarget {
    enum Kind { file, standard_error, none };
    Kind kind = file;
    std::string path;     // file; empty: the default, log_default_path() when the log opens
    std::string warning;  // a bad value: what the sysop is told (the default is used)
};

// The log's folder when no path is given: the door's folder (--dir; else the working directory).
std::string log_folder();
// ADSHOW.LOG in that folder, matched case-insensitively as the door matches its files.
std::string log_default_path();
// The value of --log or ADSHOW_LOG (from `source`): PATH, "-" (standard error) or "none"; none
// given: the default file; an empty one: the default file and a warning.
LogTarget log_target(const std::optional<std::string>& value, std::string_view source = "--log");

class LogFileSink final : public LogSink {
public:
    using Warn = void (*)(std::string_view line);
    // Writes one line (with its line end) to standard error; false when it could not.
    using StderrWrite = bool (*)(std::string_view line);

    LogFileSink(Warn warn, StderrWrite to_stderr) : warn_(warn), stderr_(to_stderr) {}
    ~LogFileSink() override;
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    // Opens the target; a file that cannot be opened is warned about and leaves the log off.
    // The target's own warning is the caller's to report.
    void open(const LogTarget& target);
    bool active() const { return kind_ != LogTarget::none; }
    bool on_stderr() const { return kind_ == LogTarget::standard_error; }

    LogStamp stamp() override;
    std::uint32_t process_id() override;
    void write_line(std::string_view line) override;

private:
    void fail(const std::string& why);

    Warn warn_;
    StderrWrite stderr_;
    LogTarget::Kind kind_ = LogTarget::none;
    std::string path_;
    int fd_ = -1;
    bool stuck_ = false;
};
