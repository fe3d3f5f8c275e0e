// SPDX-License-Identifier: MIT
// The port layer: eight operations over a FOSSIL-style driver, on the port in the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/text.h"

// A run of an open regular file for the driver to send: its bytes from offset `from` up to `to`.
// `fd` is the platform's handle of the file (HeldFile::handle). `bytes`, when given, are those
// bytes as the sender read them (to - from of them): telnet framing looks for FFh in them instead
// of reading the file again, and wherever the file cannot go to the caller straight, they are what
// is sent.
struct FileRun {
    int fd = -1;
    std::uint64_t from = 0, to = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size() const { return to > from ? to - from : 0; }
};

// What became of a run: `taken` of its bytes, from its start, are sent or stored (or go nowhere,
// the caller being gone); `ended` when the file ended after `taken` bytes, before the run did.
struct FileSent {
    std::uint64_t taken = 0;
    bool ended = false;
};

// The driver functions the door uses. Status: high byte line status (bit 0 data waiting), low byte
// modem status (bit 7 carrier detect).
struct FossilDriver {
    virtual ~FossilDriver() = default;
    virtual std::uint16_t set_line(std::int16_t port, std::uint8_t line) = 0;  // 00h
    virtual std::uint16_t transmit(std::int16_t port, std::uint8_t ch) = 0;    // 01h, waits for room
    // 01h for each byte of a run, first to last; a driver may take the run at once.
    virtual void transmit_run(std::int16_t port, const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) transmit(port, bytes[i]);
    }
    // As transmit_run for as many bytes of the run, first to last, as the driver can take without
    // waiting; returns how many it took. A driver that cannot tell takes them all, waiting as
    // transmit_run does. Bytes that go nowhere (the caller is gone) count as taken.
    virtual std::size_t transmit_some(std::int16_t port, const std::uint8_t* bytes, std::size_t n) {
        transmit_run(port, bytes, n);
        return n;
    }
    // Sends what the driver holds back, as far as it can without waiting: the door is about to
    // be busy for a while. A driver that holds nothing back does nothing.
    virtual void push(std::int16_t port) { (void)port; }
    // Whether runs of a file are worth handing over as runs (transmit_file_some): the driver sends
    // them from the file itself, with no copy through the door.
    virtual bool takes_file_runs(std::int16_t port) {
        (void)port;
        return false;
    }
    // As transmit_some of the run's bytes, for a run of a file the sender read as `bytes` (always
    // given to a driver that does not take runs of its own: that is what this one sends).
    virtual FileSent transmit_file_some(std::int16_t port, const FileRun& run) {
        FileSent r;
        if (run.bytes) r.taken = transmit_some(port, run.bytes, static_cast<std::size_t>(run.size()));
        else r.ended = true;
        return r;
    }
    // The sender leaves a series of transmit_file_some calls (it is about to draw, wait or end the
    // display): what the driver keeps set up for the series is let go. Nothing by default.
    virtual void end_file_runs(std::int16_t port) { (void)port; }
    // Whether the caller's terminal reads what is sent itself, and so sees the position queries
    // in it; one drawn from a model on this side (which answers nothing) does not.
    virtual bool terminal_sees_queries(std::int16_t port) {
        (void)port;
        return true;
    }
    virtual std::uint8_t receive(std::int16_t port) = 0;                       // 02h, waits for a byte
    virtual std::uint16_t status(std::int16_t port) = 0;                       // 03h
    virtual std::uint16_t initialise(std::int16_t port) = 0;                   // 04h, 1954h if present
    virtual void deinitialise(std::int16_t port) = 0;                          // 05h
    virtual void flush_output(std::int16_t port) = 0;                          // 08h
    // Why the driver could not be had (empty when it could); shown below the start-up error.
    virtual Text failure_reason() { return {}; }
};

constexpr std::uint16_t fossil_signature = 0x1954;
constexpr std::uint16_t status_data_ready = 0x0100;
constexpr std::uint16_t status_carrier = 0x0080;

void port_send_byte(std::uint8_t ch);
void port_send_text(const Text& s);
// The same for a run of any length (file display): one transmit per byte, in order.
void port_send_bytes(std::string_view bytes);
// As much of the run as the driver takes without waiting, first to last; gives how many bytes
// that was. With no driver every byte goes nowhere and counts as taken.
std::size_t port_send_some(std::string_view bytes);
// Whether the driver sends runs of a file from the file itself.
bool port_takes_file_runs();
// transmit_file_some on the session's port; with no driver every byte goes nowhere and counts as
// taken.
FileSent port_send_file_some(const FileRun& run);
// Ends a series of port_send_file_some calls: before the sender draws, waits or leaves the display.
void port_end_file_runs();
// What the driver holds back goes out, as far as it can without waiting.
void port_push();
bool port_char_ready();
void port_read_byte(std::uint8_t& ch);
bool port_carrier();
// Whether the position queries sent reach a terminal that would read an answer (see FossilDriver).
bool port_sees_queries();
bool port_open();
void port_flush_output();
void port_close();
