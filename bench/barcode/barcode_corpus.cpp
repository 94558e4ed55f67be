// The barcode module on a corpus of pages made by zint and ImageMagick, beside
// zbarimg on the same pages: symbols of the nine width symbologies set in
// text at 150 to 600 dpi, module widths 1.5 to 18 pixels, turned, skewed,
// blurred, noised, low in contrast and 1-bit, read asking every width
// symbology at once and asking each page's own symbologies alone; text-only
// pages; POSTNET symbols asked alone and with the width symbologies; patch
// codes of the published size in four orientations, on a sheet alone and on
// a dark scanner border. Prints the tally (BARCODE_CORPUS_NOTES=1 also lists
// every miss and wrong read).
//
//   BARCODE_CORPUS_PAGES  pages with width symbols (default 300)
//   BARCODE_CORPUS_JOBS   parallel tool runs (default 6)
//   BARCODE_CORPUS_SEED   corpus seed (default 1)
//   BARCODE_CORPUS_MODULES  module widths of the width symbols, comma-separated
//                         pixels (default 1.5 to 18)
//   BARCODE_CORPUS_WIDTH_ONLY  1: the width symbologies' section alone
//   BARCODE_CORPUS_ONLY   the one page of that name (linear12, text3) of that section
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/engine/recognition/barcode/BarcodeCorpus.h"

namespace {

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v ? std::atoi(v) : fallback;
}

bool Section(const char* title, std::vector<corpus::CorpusPage> pages, const std::vector<int>& ask, bool alone,
             const corpus::Scratch& scratch, int jobs, bool notes) {
    if (!corpus::RenderPages(scratch, &pages, jobs)) {
        std::fprintf(stderr, "%s: the pages could not be made\n", title);
        return false;
    }
    corpus::Tally t;
    std::string why;
    if (!corpus::ReadCorpus(pages, ask, alone, jobs, &t, &why)) {
        std::fprintf(stderr, "%s: %s\n", title, why.c_str());
        return false;
    }
    std::printf("== %s ==\n", title);
    corpus::PrintTally(t, stdout);
    if (notes)
        for (const std::string& n : t.notes) std::printf("  %s\n", n.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    using namespace corpus;
    Scratch scratch;
    if (!scratch.ok()) return 1;
    const int jobs = EnvInt("BARCODE_CORPUS_JOBS", 6);
    const bool notes = EnvInt("BARCODE_CORPUS_NOTES", 0) != 0;
    LinearCorpusPlan plan;
    plan.pages = EnvInt("BARCODE_CORPUS_PAGES", 300);
    plan.textPages = plan.pages / 6;
    plan.seed = static_cast<unsigned>(EnvInt("BARCODE_CORPUS_SEED", 1));
    if (const char* m = std::getenv("BARCODE_CORPUS_MODULES"); m != nullptr && *m) {
        plan.modules.clear();
        std::istringstream in(m);
        for (std::string v; std::getline(in, v, ',');) plan.modules.push_back(std::atof(v.c_str()));
    }
    const std::vector<int> width = {1, 2, 4, 5, 6, 7, 8, 9, 23};
    std::vector<int> withPostnet = width;
    withPostnet.push_back(16);
    std::vector<CorpusPage> linear = MakeLinearPages(plan);
    if (const char* only = std::getenv("BARCODE_CORPUS_ONLY"); only != nullptr && *only) {
        std::vector<CorpusPage> kept;
        for (CorpusPage& p : linear)
            if (p.name == only) kept.push_back(p);
        linear = kept;
    }
    bool ok = Section("width symbologies, all nine asked", linear, width, true, scratch, jobs, notes);
    if (EnvInt("BARCODE_CORPUS_WIDTH_ONLY", 0) != 0) return ok ? 0 : 1;
    LinearCorpusPlan some = plan;
    some.pages = plan.pages / 4;
    some.textPages = 0;
    ok = Section("width symbologies, POSTNET asked too", MakeLinearPages(some), withPostnet, false, scratch, jobs, notes) && ok;
    const std::vector<int> dpis = {150, 200, 300, 400, 600};
    const std::vector<CorpusPage> postnet = MakePostnetPages(plan.pages / 4, plan.seed, dpis);
    ok = Section("POSTNET asked alone", postnet, {16}, false, scratch, jobs, notes) && ok;
    ok = Section("POSTNET asked with the nine", postnet, withPostnet, false, scratch, jobs, notes) && ok;
    ok = Section("patch codes", MakePatchPages(dpis, true), {10}, false, scratch, jobs, notes) && ok;
    return ok ? 0 : 1;
}
