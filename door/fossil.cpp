// SPDX-License-Identifier: MIT
#include "door/fossil.h"

#include "door/ansi.h"
#include "door/session.h"

namespace {

// Line-setting bytes for the rates the FOSSIL rate code can express, all 8N1. Any other rate
// (57600, 115200 stored as 49664, 0, a modem connect rate in between) leaves the line as the
// driver has it: reprogramming it to 300 or 1200 bit/s would cut the caller off.
struct LineSetting {
    std::uint16_t rate;
    std::uint8_t line;
};

constexpr LineSetting line_settings[] = {
    {300, 0x43},   {600, 0x63},   {1200, 0x83},  {2400, 0xA3},
    {4800, 0xC3},  {9600, 0xE3},  {19200, 0x03}, {38400, 0x23},
};

FossilDriver* driver() { return door_platform.fossil; }

}  // namespace

void port_send_byte(std::uint8_t ch) {
    if (FossilDriver* d = driver()) d->transmit(session.port, ch);
}

namespace {

// The emulator's answers go to the caller, in a remote session only.
struct PortAnswers final : AnsiAnswerSink {
    bool takes() const override { return !session.local_mode && port_sees_queries(); }
    void take(std::string_view answer) override { port_send_bytes(answer); }
} port_answers;

}  // namespace

AnsiAnswerSink& ansi_port_answers = port_answers;

void port_send_text(const Text& s) {
    port_send_bytes(s.view());
}

void port_send_bytes(std::string_view bytes) {
    if (bytes.empty()) return;
    if (FossilDriver* d = driver())
        d->transmit_run(session.port, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::size_t port_send_some(std::string_view bytes) {
    if (bytes.empty()) return 0;
    FossilDriver* d = driver();
    if (!d) return bytes.size();
    return d->transmit_some(session.port, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool port_takes_file_runs() {
    FossilDriver* d = driver();
    return d && d->takes_file_runs(session.port);
}

FileSent port_send_file_some(const FileRun& run) {
    FossilDriver* d = driver();
    if (!d) return {run.size(), false};
    return d->transmit_file_some(session.port, run);
}

void port_end_file_runs() {
    if (FossilDriver* d = driver()) d->end_file_runs(session.port);
}

void port_push() {
    if (FossilDriver* d = driver()) d->push(session.port);
}

bool port_char_ready() {
    FossilDriver* d = driver();
    return d && (d->status(session.port) & status_data_ready) != 0;
}

void port_read_byte(std::uint8_t& ch) {
    ch = 0;
    if (!port_char_ready()) return;
    ch = driver()->receive(session.port);
}

bool port_sees_queries() {
    FossilDriver* d = driver();
    return !d || d->terminal_sees_queries(session.port);
}

bool port_carrier() {
    FossilDriver* d = driver();
    return d && (d->status(session.port) & status_carrier) != 0;
}

bool port_open() {
    FossilDriver* d = driver();
    if (!d || d->initialise(session.port) != fossil_signature) return false;
    for (const LineSetting& s : line_settings) {
        if (s.rate == session.baud_rate) {
            d->set_line(session.port, s.line);
            break;
        }
    }
    return true;
}

void port_flush_output() {
    if (FossilDriver* d = driver()) d->flush_output(session.port);
}

void port_close() {
    if (FossilDriver* d = driver()) d->deinitialise(session.port);
}
