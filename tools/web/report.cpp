// SPDX-License-Identifier: MIT
#include "tools/web/report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/web/html.h"
#include "tools/web/png.h"

namespace {

// Builds the statistics page as one string, from top to bottom. report_html fills the table from
// the per-ad rows and collects the bars of two charts in the same pass, then adds the day, node
// and session parts. Chart labels stay plain UTF-8 until bar_chart escapes them, while log text in
// table cells goes through from_log; escaping at both places would show the references themselves
// to the reader. Styles, charts and pictures are all inline, so the page loads nothing else.
struct Bar {
    std::string label;  // UTF-8, not escaped
    double value = 0;
};

// Whole values print without a decimal point and others with one place: 12.0 gives "12", 2.5 gives
// "2.5". The test casts to long long and back, so the value must lie within that type's range.
std::string number(double v) {
    char buf[32];
    if (v == static_cast<double>(static_cast<long long>(v)))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Text from a log for the page: printable as the text report has it, then escaped.
std::string from_log(std::string_view s) { return html_escape(printable(s)); }

// A horizontal bar chart; each bar's label and value also stand in data- attributes.
std::string bar_chart(std::string_view id, std::string_view title, const std::vector<Bar>& bars, std::string_view unit) {
    // `id`, `title` and `unit` go into the markup as they are, so callers pass literals with no
    // special characters; only the labels are escaped.
    constexpr int label_width = 170, bar_width = 420, row = 22, value_width = 90;
    double most = 0;
    for (const Bar& b : bars) most = std::max(most, b.value);
    // Three bars give 3 * 22 + 8 = 74 pixels. An empty chart keeps the height of one row, which
    // the word "none" needs.
    const int height = std::max(1, static_cast<int>(bars.size())) * row + 8;
    std::string svg = "<figure id=\"" + std::string(id) + "\">\n<figcaption>" + std::string(title) +
                      "</figcaption>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(label_width + bar_width + value_width) + "\" height=\"" +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"" + std::string(title) + "\">\n";
    if (bars.empty()) svg += "<text x=\"0\" y=\"16\" class=\"none\">none</text>\n";
    int y = 4;
    for (const Bar& b : bars) {
        // The longest bar fills bar_width and the others scale to it, rounded: with a maximum of
        // 40, a value of 10 gives 10 / 40 * 420 + 0.5, cut to 105. When all values are 0 the test
        // on `most` avoids a division by zero. The rect below is drawn at least one pixel wide, so
        // a zero bar still shows.
        const int w = most > 0 ? static_cast<int>(b.value / most * bar_width + 0.5) : 0;
        const std::string label = html_escape(b.label), value = number(b.value);
        svg += "<g class=\"bar\" data-label=\"" + label + "\" data-value=\"" + value + "\"><text x=\"" +
               std::to_string(label_width - 6) + "\" y=\"" + std::to_string(y + 15) +
               "\" text-anchor=\"end\">" + label + "</text><rect x=\"" + std::to_string(label_width) + "\" y=\"" +
               std::to_string(y + 3) + "\" width=\"" + std::to_string(std::max(w, 1)) +
               "\" height=\"16\"/><text x=\"" + std::to_string(label_width + w + 6) + "\" y=\"" +
               std::to_string(y + 15) + "\">" + value + std::string(unit) + "</text></g>\n";
        y += row;
    }
    return svg + "</svg>\n</figure>\n";
}

// Adds up the views of rows that share a day or a node, since several rows may carry the same one.
// Only the map chosen by `by_day` is filled, so just one of the two loops at the end adds bars.
// The maps also set the order: days sort as text, nodes as numbers, so node 2 comes before node
// 10.
std::vector<Bar> summed(const LogStats& stats, bool by_day) {
    std::map<std::string, double> day;
    std::map<unsigned, double> node;
    for (const AdRow& r : stats.ad_rows()) {
        if (by_day)
            day[r.key.day] += static_cast<double>(r.shown);
        else
            node[r.key.node] += static_cast<double>(r.shown);
    }
    std::vector<Bar> bars;
    for (const auto& [k, v] : day) bars.push_back({printable(k), v});
    for (const auto& [k, v] : node) bars.push_back({"node " + std::to_string(k), v});
    return bars;
}

}  // namespace

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits, highest
// first. A short last group is filled with zero bits; its n bytes give n + 1 digits and "=" makes
// up the rest. "M" (77) becomes 0x4D0000, whose first digits are 19 and 16, so the result is
// "TQ==".
std::string base64(std::string_view bytes) {
    constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Session figures and line counts come from `by_ad` alone; as all three have read the same lines,
// `by_day` and `by_node` serve only their own charts.
std::string report_html(const LogStats& by_ad, const LogStats& by_day, const LogStats& by_node,
                        const std::map<int, std::string>& thumbnails) {
    const std::vector<AdRow> ads = by_ad.ad_rows();
    const SessionSummary s = by_ad.sessions();
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Ad statistics</title>\n"
        "<style>\nbody{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}\n"
        "h1{font-size:22px}h2{font-size:18px;margin-top:1.5em}\n"
        "table{border-collapse:collapse}td,th{padding:3px 8px;border-bottom:1px solid #ddd;text-align:right}\n"
        "td.file,th.file{text-align:left}\nimg.thumb{display:block;border:1px solid #888}\n"
        "figure{margin:1em 0}figcaption{font-weight:bold;margin-bottom:4px}\n"
        "svg text{font-size:13px;fill:#222}svg rect{fill:#0000aa}\n"
        "#sessions-ended svg rect{fill:#aa5500}#median-seconds svg rect{fill:#00aa00}\n"
        "#views-per-day svg rect{fill:#00aaaa}#views-per-node svg rect{fill:#aa00aa}\n"
        "dl{display:grid;grid-template-columns:max-content auto;gap:2px 12px}dt{font-weight:bold}dd{margin:0}\n"
        "</style>\n</head>\n<body>\n<h1>Ad statistics</h1>\n";

    page += "<h2>Views per ad</h2>\n<table id=\"ads\">\n<tr><th></th><th>ad</th><th class=\"file\">file</th>"
            "<th>shown</th><th>callers</th><th>total s</th><th>median s</th><th class=\"file\">last shown</th></tr>\n";
    std::vector<Bar> views, medians;
    for (const AdRow& r : ads) {
        // An ad without a picture keeps its row, with an empty first cell.
        const auto t = thumbnails.find(r.key.ad);
        page += "<tr data-ad=\"" + std::to_string(r.key.ad) + "\"><td>";
        if (t != thumbnails.end())
            page += "<img class=\"thumb\" alt=\"ad " + std::to_string(r.key.ad) + "\" src=\"data:image/png;base64," +
                    base64(t->second) + "\">";
        page += "</td><td data-k=\"ad\">" + std::to_string(r.key.ad) + "</td><td class=\"file\" data-k=\"file\">" +
                from_log(r.file) + "</td><td data-k=\"shown\">" + std::to_string(r.shown) +
                "</td><td data-k=\"callers\">" + std::to_string(r.callers) + "</td><td data-k=\"total_seconds\">" +
                std::to_string(r.total_seconds) + "</td><td data-k=\"median_seconds\">" + number(r.median_seconds) +
                "</td><td class=\"file\" data-k=\"last_shown\">" + from_log(r.last_shown) + "</td></tr>\n";
        // Made printable but not escaped, because bar_chart does that. The number in front keeps
        // ads with the same file name apart.
        const std::string label = std::to_string(r.key.ad) + "  " + printable(r.file);
        views.push_back({label, static_cast<double>(r.shown)});
        medians.push_back({label, r.median_seconds});
    }
    page += "</table>\n";
    // Chart ids are also selectors in the style sheet above, which gives most charts a bar colour
    // of their own; a renamed id falls back to the general blue.
    page += bar_chart("views-per-ad", "Times shown, per ad", views, "");
    page += bar_chart("median-seconds", "Median seconds an ad was watched", medians, " s");
    page += "<h2>Views per day and per node</h2>\n";
    page += bar_chart("views-per-day", "Ads shown, per day", summed(by_day, true), "");
    page += bar_chart("views-per-node", "Ads shown, per node", summed(by_node, false), "");

    page += "<h2>Sessions</h2>\n<dl id=\"sessions\">\n<dt>sessions</dt><dd data-k=\"count\">" +
            std::to_string(s.count) + "</dd>\n<dt>median length, seconds</dt><dd data-k=\"median_seconds\">" +
            number(s.median_seconds) + "</dd>\n<dt>left from the menu without an ad</dt><dd data-k=\"without_ad\">" +
            std::to_string(s.without_ad) + "</dd>\n<dt>lines read</dt><dd data-k=\"lines_read\">" +
            std::to_string(by_ad.lines_read()) + "</dd>\n<dt>lines not readable</dt><dd data-k=\"lines_unreadable\">" +
            std::to_string(by_ad.lines_unreadable()) + "</dd>\n</dl>\n";
    std::vector<Bar> ended;
    // `s.ended` is indexed in step with `end_reasons`, so the two must keep the same order.
    // Reasons that never occurred get no bar.
    for (std::size_t i = 0; i < std::size(end_reasons); ++i)
        if (s.ended[i]) ended.push_back({std::string(end_reasons[i]), static_cast<double>(s.ended[i])});
    page += bar_chart("sessions-ended", "How sessions ended", ended, "");
    page += "</body>\n</html>\n";
    return page;
}
