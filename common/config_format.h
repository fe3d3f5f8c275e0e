// SPDX-License-Identifier: MIT
// What the door and adsetup share of AD.CFG beyond its four lines: the drop-file types line 3 may
// name, compared upper-cased. The index plus one is the door's drop type (1 LOCAL ... 4 DOOR32.SYS).
#pragma once

#include <string_view>

constexpr std::string_view config_drop_types[] = {"LOCAL", "DOOR.SYS", "DORINFO.DEF", "DOOR32.SYS"};
// What adsetup writes when line 3 names none of them.
constexpr std::string_view config_default_drop_type = "DOOR.SYS";
