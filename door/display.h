// SPDX-License-Identifier: MIT
// Streams a display file to both displays, up to its end or first Ctrl-Z.
#pragma once

#include "door/text.h"

void show_file(const Text& name);
