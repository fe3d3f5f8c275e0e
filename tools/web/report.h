// SPDX-License-Identifier: MIT
// adstat's report as one self-contained web page: tables of the same numbers as the text report,
// and charts as inline SVG (views per ad, per day, per node, how sessions ended, median seconds).
#pragma once

#include <map>
#include <string>

#include "tools/adstat/stats.h"

// `by_ad`, `by_day` and `by_node` have read the same lines, grouped each way. `thumbnails` maps
// an ad's number to a PNG picture of it (the page carries it inline).
std::string report_html(const LogStats& by_ad, const LogStats& by_day, const LogStats& by_node,
                        const std::map<int, std::string>& thumbnails);

// Bytes as base64, for data: addresses.
std::string base64(std::string_view bytes);
