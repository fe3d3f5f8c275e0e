// SPDX-License-Identifier: MIT
// --node's values: whatever the board or the environment gives, a value is taken only when it is
// auto or auto:N with N a node, and then says so exactly; anything else is one line of error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/node_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    NodeSetting s;
    std::string error;
    const bool ok = node_setting_parse(value, s, error);
    if (ok != s.automatic) std::abort();
    if (!ok) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    if (s.last < 1 || s.last > node_max) std::abort();
    const std::string again = s.last == node_auto_default_last && value == "auto" ? "auto" : "auto:" + std::to_string(s.last);
    // The same value written without leading zeros reads the same.
    NodeSetting t;
    if (!node_setting_parse(again, t, error) || t.last != s.last) std::abort();
    if (value != "auto" && value.substr(0, 5) != "auto:") std::abort();
    return 0;
}
