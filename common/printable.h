// SPDX-License-Identifier: MIT
// Text from outside (an argument, a drop file's line, a variable) in a message: printable ASCII as
// it is, except " and \, and every other byte as \xHH, so that it can stand between quotes and
// cannot act on the terminal that shows the message.
#pragma once

#include <string>
#include <string_view>

std::string printable_text(std::string_view text);
