// SPDX-License-Identifier: MIT
// The bytes of a held display file that wait to be drawn, kept by the file itself.
#pragma once

#include <cstdint>
#include <memory>

#include "door/held_file.h"
#include "door/spool.h"

class HeldSpool final : public HeldBytes {
public:
    // Takes the file of a display that starts (whatever the last one left is let go), at most
    // `bound` of its bytes waiting at a time.
    void take(std::unique_ptr<HeldFile> file, std::uint64_t bound);
    // The file on display, held or not; none once it is closed.
    HeldFile* file() const { return file_.get(); }
    // The display has read all it shows: the file is closed as soon as nothing of it waits.
    void finish();

    bool append(std::string_view bytes) override;
    std::size_t read(std::uint64_t offset, std::span<char> out) override;
    void forget(std::uint64_t offset) override;
    void reset() override;
    std::uint64_t bound() const override { return bound_; }
    bool intact() override;

private:
    void close_when_done();

    std::unique_ptr<HeldFile> file_;
    bool held_ = false;
    bool finished_ = false;
    std::uint64_t end_ = 0, forgotten_ = 0;
    std::uint64_t bound_ = 0;
};
