// SPDX-License-Identifier: MIT
// The caller's link, chosen when the door opens the port (the drop file has been read by then):
// --link, else ADSHOW_LINK, else the channel the drop file names, else standard input/output.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "door/fossil.h"

struct LinkRequest {
    std::optional<std::string> value;  // --link or ADSHOW_LINK when either was given
    std::string source;                // "--link" or "ADSHOW_LINK", for messages
};

// --link wins over ADSHOW_LINK; an empty ADSHOW_LINK counts as not set.
LinkRequest link_request(const std::optional<std::string>& option, const char* environment);

// A FOSSIL driver that picks its link at initialise and passes every call on to it. A bad
// explicit value is reported then, as a link that cannot be had.
std::unique_ptr<FossilDriver> make_chosen_link(LinkRequest request);
