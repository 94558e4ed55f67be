// The barcode module through page processing on a small corpus of pages made
// by zint and ImageMagick (symbols of the nine width symbologies set in
// text at 150 to 600 dpi, turned, skewed, blurred, noised, low in contrast
// and 1-bit; text-only pages; POSTNET; patch codes on a sheet and on a dark
// border in four orientations), beside zbarimg on the same pages. The large
// corpus and its table are bench/barcode's corpus program.
#include <gtest/gtest.h>

#include "tests/engine/recognition/barcode/BarcodeCorpus.h"

using namespace corpus;

namespace {

constexpr int kJobs = 4;

// The tally's table as text, for the failure messages.
std::string TallyText(const Tally& t) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (f == nullptr) return {};
    PrintTally(t, f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}
const std::vector<int> kWidthTypes = {1, 2, 4, 5, 6, 7, 8, 9, 23};

TEST(BarcodeCorpus, WidthSymbologiesBesideZbarimg) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    LinearCorpusPlan plan;
    plan.pages = 27;
    plan.textPages = 6;
    plan.dpis = {150, 300, 600};
    plan.modules = {2, 3, 6};
    plan.seed = 3;
    std::vector<CorpusPage> pages = MakeLinearPages(plan);
    ASSERT_TRUE(RenderPages(scratch, &pages, kJobs));
    Tally t;
    std::string why;
    ASSERT_TRUE(ReadCorpus(pages, kWidthTypes, true, kJobs, &t, &why)) << why;
    std::string table = TallyText(t);
    for (const std::string& n : t.notes) table += n + "\n";
    // No read on a page of text, and no more pages with a wrong read than
    // zbarimg, five-bar 2 of 5 (which it does not read) included.
    EXPECT_EQ(t.engineTextPagesRead, 0) << table;
    EXPECT_LE(t.engineWrongPages, t.zbarWrongPages) << table;
    // At least as many symbols as zbarimg of every symbology it reads, and
    // of every module width; none lost by asking all nine width symbologies
    // that its own symbologies read.
    for (int f = 0; f < kWidthFamilies; ++f) {
        EXPECT_EQ(t.family[f].lostByAsking, 0) << FamilyName(f) << "\n" << table;
        if (f == kL2of5) continue;
        EXPECT_GE(t.family[f].engine, t.family[f].zbar) << FamilyName(f) << "\n" << table;
    }
    for (const auto& [module, counts] : t.byModule) EXPECT_GE(counts[1], counts[2]) << module << " px\n" << table;
}

// POSTNET read alone and asked with every width symbology: the same symbols,
// each whole.
TEST(BarcodeCorpus, PostnetAloneAndWithOthers) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<CorpusPage> pages = MakePostnetPages(6, 2, {200, 300, 400});
    ASSERT_TRUE(RenderPages(scratch, &pages, kJobs));
    std::vector<int> withPostnet = kWidthTypes;
    withPostnet.push_back(16);
    Tally alone, together;
    std::string why;
    ASSERT_TRUE(ReadCorpus(pages, {16}, false, kJobs, &alone, &why)) << why;
    ASSERT_TRUE(ReadCorpus(pages, withPostnet, false, kJobs, &together, &why)) << why;
    EXPECT_EQ(alone.engineWrongPages, 0);
    EXPECT_EQ(together.engineWrongPages, 0);
    EXPECT_GE(alone.family[kPostnet].engine, 4);
    EXPECT_EQ(together.family[kPostnet].engine, alone.family[kPostnet].engine);
}

// Patch codes of the published size at 150 to 600 dpi, in four orientations,
// on a sheet alone (page detection puts its edge at the first ink) and on a
// dark scanner border: every one read, none wrong.
TEST(BarcodeCorpus, PatchCodesInFourOrientations) {
    Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    std::vector<CorpusPage> pages = MakePatchPages({150, 200, 300, 400, 600}, false);
    ASSERT_TRUE(RenderPages(scratch, &pages, kJobs));
    Tally t;
    std::string why;
    ASSERT_TRUE(ReadCorpus(pages, {10}, false, kJobs, &t, &why)) << why;
    std::string misses;
    for (const std::string& n : t.notes) misses += n + "\n";
    EXPECT_EQ(t.family[kPatch].engine, t.family[kPatch].symbols) << misses;
    EXPECT_EQ(t.engineWrongPages, 0);
}

}  // namespace
