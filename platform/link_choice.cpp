// SPDX-License-Identifier: MIT
#include "platform/link_choice.h"

#include <string_view>

#include "common/printable.h"
#include "door/log.h"
#include "door/session.h"
#include "platform/link.h"

namespace {

// Picks the caller's link at the first initialise and then acts as a thin relay to it. An explicit
// request is tried alone; failing one, the drop file's channel decides between a refusal with a
// hint, a socket that may fall back to standard input/output, and standard input/output itself.
// The choice rests in one owned link pointer, and until it is set every other call gets a harmless
// answer. When no link is had, the reason is kept for failure_reason, which the caller asks after
// initialise has returned something other than the FOSSIL signature.
constexpr std::string_view serial_hint =
    ": the caller is on a serial line (comm type 1); name its device with --link=serial:PATH or "
    "ADSHOW_LINK=serial:PATH";

class ChosenLink final : public FossilDriver {
public:
    explicit ChosenLink(LinkRequest request) : request_(std::move(request)) {}

    std::uint16_t set_line(std::int16_t port, std::uint8_t line) override {
        return link_ ? link_->set_line(port, line) : 0;
    }
    std::uint16_t transmit(std::int16_t port, std::uint8_t ch) override {
        return link_ ? link_->transmit(port, ch) : 0;
    }
    void transmit_run(std::int16_t port, const std::uint8_t* bytes, std::size_t n) override {
        if (link_) link_->transmit_run(port, bytes, n);
    }
    std::size_t transmit_some(std::int16_t port, const std::uint8_t* bytes, std::size_t n) override {
        // With no link yet, all n bytes count as taken, so a sender that loops until its run is
        // gone comes to an end instead of waiting on nothing.
        return link_ ? link_->transmit_some(port, bytes, n) : n;
    }
    bool takes_file_runs(std::int16_t port) override { return link_ && link_->takes_file_runs(port); }
    FileSent transmit_file_some(std::int16_t port, const FileRun& run) override {
        // As in transmit_some: the whole run counts as taken, and not as cut short by the file's
        // end.
        return link_ ? link_->transmit_file_some(port, run) : FileSent{run.size(), false};
    }
    void end_file_runs(std::int16_t port) override {
        if (link_) link_->end_file_runs(port);
    }
    void push(std::int16_t port) override {
        if (link_) link_->push(port);
    }
    std::uint8_t receive(std::int16_t port) override { return link_ ? link_->receive(port) : 0; }
    std::uint16_t status(std::int16_t port) override { return link_ ? link_->status(port) : 0; }
    void deinitialise(std::int16_t port) override {
        if (link_) link_->deinitialise(port);
    }
    void flush_output(std::int16_t port) override {
        if (link_) link_->flush_output(port);
    }
    Text failure_reason() override {
        // A reason composed here goes before the link's own, because it can also tell of an
        // earlier link that was tried and dropped.
        if (!reason_.empty()) return Text(reason_);
        return link_ ? link_->failure_reason() : Text{};
    }

    std::uint16_t initialise(std::int16_t port) override {
        // The choice is made once: a later call opens the same link again, even one whose first
        // initialise failed.
        if (link_) return link_->initialise(port);
        reason_.clear();
        // An explicit link that fails is not replaced by another; the link stays set, and
        // failure_reason passes on its own words.
        if (request_.parsed) return open_explicit(port, *request_.parsed);
        if (!request_.error.empty()) {
            // Reported here, as the reason; not a second time among the start's warnings.
            door_take_held_line(request_.error);
            reason_ = request_.error;
            return 0;
        }
        const DropLink& drop = session.drop_link;
        switch (drop.kind) {
        case DropLink::on_serial:
            reason_ = std::string(drop.file) + std::string(serial_hint);
            return 0;
        case DropLink::on_socket: return open_handle(port, drop);
        default: return open_stdio(port, {});
        }
    }

private:
    // Notes the kind of link only when the signature came back, and hands the answer on unchanged
    // either way.
    std::uint16_t taken(std::uint16_t answer, LinkSpec::Kind kind) {
        if (answer == fossil_signature) door_log_note(log_word(LogKey::link), link_kind_name(kind));
        return answer;
    }

    std::uint16_t open_explicit(std::int16_t port, const LinkSpec& parsed) {
        link_ = link_open(parsed);
        return taken(link_->initialise(port), parsed.kind);
    }

    // The drop file's descriptor, a raw telnet socket; one that cannot be used leaves the caller
    // on standard input/output, as without a drop file's channel. The line about it is written
    // once the caller's place is known, so that it never lands on the caller's own terminal.
    std::uint16_t open_handle(std::int16_t port, const DropLink& drop) {
        std::string why;
        // Descriptor 0 is accepted; only a negative handle counts as none.
        if (drop.handle >= 0) {
            LinkSpec parsed;
            parsed.kind = LinkSpec::Socket;
            parsed.fd = drop.handle;
            parsed.telnet = true;
            link_ = make_socket_link(parsed);
            if (link_->initialise(port) == fossil_signature) {
                // Reached only once the socket has answered, so the fallback to standard
                // input/output leaves the console as it was.
                console_set_sysop_screen();
                return taken(fossil_signature, LinkSpec::Socket);
            }
            // Copied out before the reset below, which destroys the link that holds the reason.
            why = link_->failure_reason().str();
            link_.reset();
        } else {
            why = "no descriptor";
        }
        const std::string refused = drop_handle_name(drop) + ": " + why;
        const std::uint16_t answer = open_stdio(port, refused);
        if (answer == fossil_signature) door_log_line(refused + "; the caller is taken on standard input/output");
        return answer;
    }

    // `before` tells what was refused earlier, or is empty. If this link fails too, both reasons
    // are joined, as in "DOOR32.SYS handle 5: no descriptor; ..."; with an empty `before`, reason_
    // stays empty and the link's own is used.
    std::uint16_t open_stdio(std::int16_t port, const std::string& before) {
        link_ = make_stdio_link(false);
        const std::uint16_t answer = link_->initialise(port);
        if (answer != fossil_signature && !before.empty()) reason_ = before + "; " + link_->failure_reason().str();
        return taken(answer, LinkSpec::Stdio);
    }

    LinkRequest request_;
    std::unique_ptr<LinkDriver> link_;
    std::string reason_;
};

}  // namespace

LinkRequest link_request(std::string_view value, std::string_view source) {
    LinkRequest r;
    LinkSpec parsed;
    // Exactly one outcome is kept: parsed stays unset when link_parse fails, and its message is
    // then in r.error.
    if (link_parse(value, parsed, r.error, source)) r.parsed = parsed;
    return r;
}

std::unique_ptr<FossilDriver> make_chosen_link(LinkRequest request) {
    return std::make_unique<ChosenLink>(std::move(request));
}

std::string drop_handle_name(const DropLink& drop) {
    const std::string_view written = drop.written.view();
    // A number is digits with an optional leading minus: "5" and "-1" pass, while "", "-" and "5x"
    // are quoted.
    bool number = !written.empty();
    for (std::size_t i = 0; i < written.size() && number; ++i)
        number = (written[i] >= '0' && written[i] <= '9') || (i == 0 && written[i] == '-' && written.size() > 1);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + a temporary string.
    std::string name(drop.file);
    name += " handle ";
    if (number) {
        name += written;
    } else {
        name += '"';
        // Text that is no number comes from the drop file as it stands, so it goes through
        // printable_text before it reaches a message.
        name += printable_text(written);
        name += '"';
    }
    return name;
}
