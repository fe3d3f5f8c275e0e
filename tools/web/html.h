// SPDX-License-Identifier: MIT
// A canvas as HTML text: one element per run of one colour pair, the glyphs as Unicode, the 16
// VGA colours as classes; and the escaping every page of ours uses for outside text.
#pragma once

#include <string>
#include <string_view>

#include "tools/web/canvas.h"
#include "tools/web/sauce.h"

// Text for an HTML element or attribute: &, <, >, " and ' as references; bytes that are not
// printable UTF-8 (control characters, broken sequences) as U+FFFD.
std::string html_escape(std::string_view text);

// The stylesheet of the colour classes (f0-f15 foreground, b0-b15 background) and of the art's
// block (class "ans").
std::string html_art_style();

// The art as <pre class="ans">: rows separated by line ends, each a run of <span>s.
std::string html_art(const Canvas& canvas, bool ice);

// The title a page and a gallery give a file: the SAUCE title (with its author and group), or the
// file's name.
std::string art_title(const Sauce& sauce, std::string_view name);

// A whole page for one file.
std::string html_page(const Canvas& canvas, const Sauce& sauce, std::string_view name, bool ice);
