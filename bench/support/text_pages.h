// An A4 page at 300 dpi of 11-point text rendered by ImageMagick (Pango) in a
// given font, thresholded to 1 bit, for the benchmarks that read text.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/engine_pages.h"
#include "engine/core/base/EngineImage.h"

// Renders body centred on a white A4 page into page (set bits are white and
// clear bits ink, as the engine stores 1-bit images). tag names the scratch files in $TMPDIR (else
// /tmp), which are removed. Returns false when ImageMagick fails.
inline bool BenchRenderTextPage(const std::string& body, const char* font, const char* tag, EngineImage* page) {
    constexpr int kDpi = 300;
    const char* dir = std::getenv("TMPDIR");
    const std::string base =
        std::string(dir != nullptr ? dir : "/tmp") + "/bench_" + tag + "_" + std::to_string(getpid());
    const std::string txt = base + ".txt", pbm = base + ".pbm";
    std::ofstream(txt) << body;
    const std::string cmd = "/usr/bin/convert -density 300 -fill black -background white -font '" + std::string(font) +
                            "' -pointsize 11 pango:\"$(cat " + txt + ")\" -gravity center -extent " +
                            std::to_string(kEnginePageWidth) + "x" + std::to_string(kEnginePageHeight) +
                            " -threshold 50% pbm:" + pbm;
    const bool ok = std::system(cmd.c_str()) == 0;
    std::remove(txt.c_str());
    std::ifstream in(pbm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    if (!ok || !(in >> magic >> w >> h) || magic != "P4") return false;
    in.get();
    Image_Clear(page);
    if (Image_Alloc(page, 1, 1, -1, w, h, kDpi, kDpi, 0) != ENGINE_OK) return false;
    std::vector<char> row(static_cast<size_t>(w + 7) / 8);
    for (int y = 0; y < h && in.read(row.data(), static_cast<std::streamsize>(row.size())); ++y)
        for (size_t i = 0; i < row.size(); ++i) page->rows[y][i] = static_cast<uint8_t>(~row[i]);
    std::remove(pbm.c_str());
    return true;
}
