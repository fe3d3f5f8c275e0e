// SPDX-License-Identifier: MIT
// --idle and --max-time: whole minutes into the kit's limits; a bad value is one line for the
// sysop, and the default stays.
#include <string>

#include "door/limits.h"
#include "door/session.h"
#include "platform/options.h"
#include "platform/platform.h"

namespace {

void apply(const std::optional<std::string>& value, const char* name, std::int16_t& minutes,
           const char* fallback) {
    if (!value || door_minutes_option(*value, minutes)) return;
    door_log_line(std::string("adshow: --") + name + "=" + *value +
                  ": not a whole number of minutes from 0 to 32767; using " + fallback);
}

}  // namespace

void limits_apply_options() {
    const DoorOptions& o = door_options();
    apply(o.idle, "idle", door_limits.idle_minutes, "10 (0 turns the inactivity limit off)");
    apply(o.max_time, "max-time", door_limits.max_time, "the drop file's minutes");
}
