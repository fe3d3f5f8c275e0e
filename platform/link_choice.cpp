// SPDX-License-Identifier: MIT
#include "platform/link_choice.h"

#include <string_view>

#include "door/session.h"
#include "platform/link.h"

namespace {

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
        return link_ ? link_->transmit_some(port, bytes, n) : n;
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
        if (!reason_.empty()) return Text(reason_);
        return link_ ? link_->failure_reason() : Text{};
    }

    std::uint16_t initialise(std::int16_t port) override {
        if (link_) return link_->initialise(port);
        reason_.clear();
        if (request_.value) return open_explicit(port);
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
    std::uint16_t open_explicit(std::int16_t port) {
        std::string error;
        link_ = link_create(*request_.value, error, request_.source);
        if (!link_) {
            reason_ = error;
            return 0;
        }
        return link_->initialise(port);
    }

    // The drop file's descriptor, a raw telnet socket; one that cannot be used leaves the caller
    // on standard input/output, as without a drop file's channel.
    std::uint16_t open_handle(std::int16_t port, const DropLink& drop) {
        const std::string named = std::string(drop.file) + " handle " + std::to_string(drop.handle);
        std::string why;
        if (drop.handle >= 0) {
            LinkSpec parsed;
            parsed.kind = LinkSpec::Socket;
            parsed.fd = drop.handle;
            parsed.telnet = true;
            link_ = make_socket_link(parsed);
            if (link_->initialise(port) == fossil_signature) {
                console_set_sysop_screen();
                return fossil_signature;
            }
            why = link_->failure_reason().str();
            link_.reset();
        } else {
            why = "no descriptor";
        }
        door_log_line(named + ": " + why + "; the caller is taken on standard input/output");
        return open_stdio(port, named + ": " + why);
    }

    std::uint16_t open_stdio(std::int16_t port, const std::string& before) {
        link_ = make_stdio_link(false);
        const std::uint16_t answer = link_->initialise(port);
        if (answer != fossil_signature && !before.empty()) reason_ = before + "; " + link_->failure_reason().str();
        return answer;
    }

    LinkRequest request_;
    std::unique_ptr<LinkDriver> link_;
    std::string reason_;
};

}  // namespace

LinkRequest link_request(const std::optional<std::string>& option, const char* environment) {
    if (option) return {option, "--link"};
    if (environment && *environment) return {std::string(environment), "ADSHOW_LINK"};
    return {};
}

std::unique_ptr<FossilDriver> make_chosen_link(LinkRequest request) {
    return std::make_unique<ChosenLink>(std::move(request));
}
