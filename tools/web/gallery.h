// SPDX-License-Identifier: MIT
// The door folder's ads as a web page: index.html with a thumbnail of MAIN.ANS and of each
// numbered ad, each opening its whole rendering (PNG and HTML). Plain files, no script.
#pragma once

#include <string>
#include <vector>

#include "tools/web/font.h"

// The ads the door can show, in its menu's order.
constexpr int gallery_ads_max = 25;
// A thumbnail is the ad's screen at a quarter of its size.
constexpr int thumbnail_scale = 4;

struct GalleryResult {
    int written = 0;                    // ads in the gallery
    std::vector<std::string> warnings;  // files left out or cut, one line each
};

// Writes `out`/index.html and the ads' pictures and pages from door folder `folder`. False with
// `error` set when the output cannot be written.
bool gallery_write(const std::string& folder, const std::string& out, const VgaFont& font, int cell_width,
                   GalleryResult& result, std::string& error);
