// SPDX-License-Identifier: MIT
#include "door/held_spool.h"

#include <algorithm>

// Lets a held file serve as its own store of waiting bytes: append only moves the end mark, read
// fetches from the file below that mark, and the file closes once finish has been called and
// forget has reached the end.
void HeldSpool::take(std::unique_ptr<HeldFile> file, std::uint64_t bound) {
    file_ = std::move(file);
    held_ = file_ != nullptr;
    finished_ = false;
    end_ = forgotten_ = 0;
    bound_ = bound;
}

void HeldSpool::finish() {
    finished_ = true;
    close_when_done();
}

bool HeldSpool::append(std::string_view bytes) {
    if (!held_) return false;
    end_ += bytes.size();
    return true;
}

std::size_t HeldSpool::read(std::uint64_t offset, std::span<char> out) {
    if (!held_ || offset >= end_) return 0;
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end_ - offset)));
    int error = 0;
    const long got = file_->read_at(offset, out, error);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void HeldSpool::forget(std::uint64_t offset) {
    forgotten_ = std::max(forgotten_, offset);
    close_when_done();
}

void HeldSpool::reset() {
    if (held_) file_->let_go();
    held_ = false;
    end_ = forgotten_ = 0;
    close_when_done();
}

bool HeldSpool::intact() { return held_ && file_->intact(); }

void HeldSpool::close_when_done() {
    // Both conditions count: until finish is called more may be appended, so having forgotten 100
    // of 100 bytes closes nothing yet.
    if (finished_ && (!held_ || forgotten_ >= end_)) {
        held_ = false;
        file_.reset();
    }
}
