// SPDX-License-Identifier: MIT
// The caller's link, chosen when the door opens the port (the drop file has been read by then):
// --link, else ADSHOW_LINK, else the channel the drop file names, else standard input/output.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "door/fossil.h"
#include "platform/link.h"

// The link the board named (--link or ADSHOW_LINK), parsed once at the start.
struct LinkRequest {
    std::optional<LinkSpec> parsed;  // a good value
    std::string error;             // a bad one: one line naming the value and where it came from
    bool given() const { return parsed.has_value() || !error.empty(); }
};

// Parses `value`, which came from `source` ("--link" or "ADSHOW_LINK").
LinkRequest link_request(std::string_view value, std::string_view source);

// A FOSSIL driver that picks its link at initialise and passes every call on to it. A bad
// explicit value is reported then, as the reason the link cannot be had; the link taken is noted
// for the log's start line.
std::unique_ptr<FossilDriver> make_chosen_link(LinkRequest request);

// "DOOR32.SYS handle 5", or with the handle as the drop file wrote it when that is no number
// ("DOOR.SYS handle \"X\""), for messages.
std::string drop_handle_name(const DropLink& drop);
