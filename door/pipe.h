// SPDX-License-Identifier: MIT
// Pipe colour codes: "|09" sets colour 9, "|16".."|23" a background, other numbers vanish.
#pragma once

#include "door/text.h"

void write_pipe(const Text& s);
void writeln_pipe(const Text& s);
