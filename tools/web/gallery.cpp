// SPDX-License-Identifier: MIT
#include "tools/web/gallery.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "door/cp437.h"
#include "door/text.h"
#include "tools/web/canvas.h"
#include "tools/web/html.h"
#include "tools/web/output.h"
#include "tools/web/png.h"
#include "tools/web/sauce.h"

namespace {

// One ad that has been drawn. gallery_write collects these while it writes the pictures and builds
// index.html from them at the end.
struct Entry {
    std::string file;   // as the door names it
    std::string stem;   // of the outputs
    std::string title;  // UTF-8, not escaped
    std::string by;     // author, group, date
    int width = 0, height = 0;
};

// Joins with exactly one slash added where needed: "ads" and "ads/" both give "ads/1.ANS". An
// empty folder leaves the name relative to the current directory.
std::string in_folder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The board's name: the first line of AD.CFG, as code page 437.
std::string board_name(const std::string& folder) {
    // An empty path counts as no file, and the result is then an empty name, for which
    // gallery_write uses a plain heading.
    const std::string path = dos_path(in_folder(folder, "AD.CFG"));
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string name;
    // The limit of 80 counts bytes of UTF-8, not characters, and is tested before the next
    // character is read. Both CR and LF end the line, so DOS and Unix files give the same name.
    for (int c; name.size() < 80 && (c = std::fgetc(f)) != EOF && c != '\n' && c != '\r';)
        name += cp437_utf8(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return name;
}

}  // namespace

// Draws each ad found, writes its three files and then the index. An ad that cannot be read
// becomes a warning; a failure to draw a picture or to write ends the run with false, leaving the
// files written so far.
bool gallery_write(const std::string& folder, const std::string& out, const VgaFont& font, int cell_width,
                   GalleryResult& result, std::string& error) {
    struct stat st {};
    // Makes one level only, so the parent must exist. An `out` that is already there is accepted
    // here.
    if (::mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) {
        error = out + ": " + std::strerror(errno);
        return false;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so the type still has to be
    // checked.
    if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = out + ": " + std::strerror(ENOTDIR);
        return false;
    }
    std::vector<Entry> entries;
    // Number 0 stands for MAIN.ANS, so up to gallery_ads_max + 1 = 26 ads are tried. A missing
    // number is skipped without a warning and does not end the search.
    for (int n = 0; n <= gallery_ads_max; ++n) {
        Entry e;
        e.file = n == 0 ? "MAIN.ANS" : std::to_string(n) + ".ANS";
        e.stem = n == 0 ? "main" : std::to_string(n);
        const std::string path = dos_path(in_folder(folder, e.file));
        if (path.empty()) continue;
        const Sauce sauce = sauce_read(path);
        const PngStyle style{cell_width, sauce.ice};
        Canvas screen, full;
        // Kept apart from error, because a file that cannot be read does not make the gallery
        // fail.
        std::string why;
        // The file is drawn twice, since each view needs its own run through the emulator: the
        // final screen for the thumbnail, the whole height for the picture and the page.
        if (!canvas_from_file(path, View::screen, screen, why) || !canvas_from_file(path, View::full, full, why)) {
            result.warnings.push_back(why + " (left out)");
            continue;
        }
        if (full.input_cut) result.warnings.push_back(path + ": only its first bytes are drawn");
        if (full.cut) result.warnings.push_back(path + ": taller than " + std::to_string(full_rows_max) + " rows, cut");
        std::string thumb, picture;
        if (!png_thumbnail(screen, font, style, thumbnail_scale, thumb, error) ||
            !png_canvas(full, font, style, picture, error))
            return false;
        if (!write_whole_file(out + "/" + e.stem + "-thumb.png", thumb, error) ||
            !write_whole_file(out + "/" + e.stem + ".png", picture, error) ||
            !write_whole_file(out + "/" + e.stem + ".html", html_page(full, sauce, e.file, sauce.ice), error))
            return false;
        e.title = sauce.present && !sauce.title.empty() ? sauce.title : e.file;
        if (sauce.present) {
            // Joins the parts that are not empty, putting a comma before each but the first: an
            // author and a date without a group give "author, date".
            for (const std::string* part : {&sauce.author, &sauce.group, &sauce.date})
                if (!part->empty()) e.by += (e.by.empty() ? "" : ", ") + *part;
        }
        // The size at which the index shows the thumbnail: with a cell_width of 8, 80 * 8 / 4 =
        // 160 pixels wide and 25 * 16 / 4 = 100 high. It has to follow png_thumbnail's scale, or
        // the browser would stretch the image.
        e.width = screen_cols * cell_width / thumbnail_scale;
        e.height = screen.rows * glyph_height / thumbnail_scale;
        entries.push_back(std::move(e));
    }

    const std::string board = board_name(folder);
    const std::string heading = board.empty() ? "The ads" : "The ads of " + board;
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(heading) +
        "</title>\n<style>\n"
        "body{background:#000;color:#aaa;font-family:sans-serif;margin:1em}\n"
        "h1{font-size:20px;color:#fff}\n"
        ".ads{display:flex;flex-wrap:wrap;gap:16px;list-style:none;padding:0;margin:0}\n"
        ".ads li{width:200px}\n.ads img{display:block;border:1px solid #555;image-rendering:auto}\n"
        ".ads a{color:#5ff}\n.title{display:block;color:#fff;margin-top:4px}\n.by{font-size:13px}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        html_escape(heading) + "</h1>\n<ul class=\"ads\">\n";
    // The entries are in the order of the loop above, MAIN.ANS first. The stems are "main" or
    // digits and go in as they are, while titles and credits come from the files and must be
    // escaped.
    for (const Entry& e : entries) {
        page += "<li><a href=\"" + e.stem + ".png\"><img src=\"" + e.stem + "-thumb.png\" width=\"" +
                std::to_string(e.width) + "\" height=\"" + std::to_string(e.height) + "\" alt=\"" +
                html_escape(e.title) + "\"></a><span class=\"title\">" + html_escape(e.title) + "</span>";
        if (!e.by.empty()) page += "<span class=\"by\">" + html_escape(e.by) + "</span><br>";
        page += "<a href=\"" + e.stem + ".html\">" + html_escape(e.file) + " as text</a></li>\n";
    }
    page += "</ul>\n</body>\n</html>\n";
    // Written last, so that the pages and pictures it links to are in place; result.written is set
    // only once this has succeeded.
    if (!write_whole_file(out + "/index.html", page, error)) return false;
    result.written = static_cast<int>(entries.size());
    return true;
}
