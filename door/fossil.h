// SPDX-License-Identifier: MIT
// The port layer: eight operations over a FOSSIL-style driver, on the port in the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/text.h"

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
