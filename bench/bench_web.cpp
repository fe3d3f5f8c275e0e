// SPDX-License-Identifier: MIT
// The web renderings: every corpus file, its whole length (--full), to a PNG picture and to an HTML
// page, per MB of art; and a gallery of 26 ads (MAIN.ANS and 25 numbered ads, corpus files in
// name order) written to a folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rates.h"
#include "support/corpus.h"
#include "tools/web/canvas.h"
#include "tools/web/font.h"
#include "tools/web/gallery.h"
#include "tools/web/html.h"
#include "tools/web/png.h"
#include "tools/web/sauce.h"

namespace {

namespace fs = std::filesystem;

bool font_or_skip(benchmark::State& state, VgaFont& font) {
    std::string error;
    if (font_load({}, font, error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

std::size_t corpus_bytes() {
    std::size_t n = 0;
    for (const auto& f : corpus_files()) n += shown_part(read_file(f)).size();
    return n;
}

// Emulation, then the picture or the page, of each file in turn (what adpreview --full does).
template <bool Png>
void BM_CorpusFull(benchmark::State& state) {
    const auto files = corpus_files();
    if (files.empty()) return state.SkipWithError("no corpus (ADSHOW_CORPUS_DIR)");
    VgaFont font;
    if (Png && !font_or_skip(state, font)) return;
    std::size_t out_bytes = 0;
    for (auto _ : state) {
        out_bytes = 0;
        for (const auto& f : files) {
            Canvas c;
            std::string error, out;
            if (!canvas_from_file(f.string(), View::full, c, error)) return state.SkipWithError(error.c_str());
            const Sauce s = sauce_read(f.string());
            if constexpr (Png) {
                if (!png_canvas(c, font, PngStyle{9, s.ice}, out, error)) return state.SkipWithError(error.c_str());
            } else {
                out = html_page(c, s, f.filename().string(), s.ice);
            }
            out_bytes += out.size();
            benchmark::DoNotOptimize(out.data());
        }
    }
    set_rates(state, corpus_bytes());
    state.counters["output_MB"] = static_cast<double>(out_bytes) / 1e6;
}
BENCHMARK(BM_CorpusFull<true>)->Name("BM_CorpusFullPng")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusFull<false>)->Name("BM_CorpusFullHtml")->Unit(benchmark::kMillisecond);

void BM_Gallery26(benchmark::State& state) {
    const auto files = corpus_files();
    if (files.size() < 26) return state.SkipWithError("fewer than 26 corpus files (ADSHOW_CORPUS_DIR)");
    VgaFont font;
    if (!font_or_skip(state, font)) return;
    const fs::path dir = fs::temp_directory_path() / ("bench_web." + std::to_string(::getpid()));
    fs::create_directories(dir / "door");
    for (int n = 0; n <= 25; ++n)
        fs::create_symlink(fs::absolute(files[static_cast<std::size_t>(n)]),
                           dir / "door" / (n == 0 ? std::string("MAIN.ANS") : std::to_string(n) + ".ANS"));
    for (auto _ : state) {
        GalleryResult result;
        std::string error;
        if (!gallery_write((dir / "door").string(), (dir / "web").string(), font, 9, result, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.counters["ads"] = result.written;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Gallery26)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
