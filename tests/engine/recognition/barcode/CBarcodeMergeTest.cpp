// One read per symbol: the merging of one threshold image's reads and the
// folding of several images' reads into the page's results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/Mem.h"
#include "engine/recognition/barcode/CBarcode.h"

namespace {

struct Read {
    std::string data;
    int x0, y0, x1, y1;   // the fitted box; x1 < 0: unfitted
};

BarcodeReadRecord MakeRead(const Read& r) {
    BarcodeReadRecord rec{};
    std::memcpy(rec.data, r.data.data(), r.data.size());
    rec.dataLength = static_cast<int32_t>(r.data.size());
    rec.symbology = 0x4;
    rec.direction = BARCODE_LEFT_TO_RIGHT;
    rec.x = r.x0;
    rec.y = r.y0;
    if (r.x1 < 0) return rec;
    rec.fitted = 1;
    // p0 TL, p1 BL, p2 BR, p3 TR.
    const int32_t p[8] = {r.x0, r.y0, r.x0, r.y1, r.x1, r.y1, r.x1, r.y0};
    std::memcpy(rec.points, p, sizeof p);
    return rec;
}

struct Job {
    BarcodeReadJob* job = static_cast<BarcodeReadJob*>(Mem_Calloc(1, sizeof(BarcodeReadJob)));
    ~Job() { Mem_Free(&job); }
    void Set(const std::vector<Read>& reads) {
        std::memset(job, 0, sizeof *job);
        for (const Read& r : reads) job->reads[job->readCount++] = MakeRead(r);
    }
    std::vector<std::string> Data() const {
        std::vector<std::string> out;
        for (int i = 0; i < job->readCount; ++i) out.emplace_back(job->reads[i].data);
        return out;
    }
};

TEST(BarcodeMerge, OneReadPerSymbolOnOneImage) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"shorter data goes", {{"12345", 10, 10, 200, 60}, {"1234", 20, 12, 190, 58}}, {"12345"}},
        {"shorter data goes, also when first", {{"1234", 20, 12, 190, 58}, {"12345", 10, 10, 200, 60}}, {"12345"}},
        {"equal lengths: the later goes", {{"ABCD", 10, 10, 200, 60}, {"WXYZ", 12, 10, 200, 60}}, {"ABCD"}},
        {"apart: both stay", {{"ABCD", 10, 10, 200, 60}, {"WXYZ", 300, 10, 500, 60}}, {"ABCD", "WXYZ"}},
        {"a lone unfitted read goes", {{"ABCD", 10, 10, -1, -1}}, {}},
        {"an unfitted last read goes", {{"ABCD", 10, 10, 200, 60}, {"EFGH", 300, 10, -1, -1}}, {"ABCD"}},
        {"three of one symbol", {{"12", 10, 10, 200, 60}, {"1234", 15, 10, 200, 60}, {"123", 10, 12, 200, 60}},
         {"1234"}},
    };
    Job job;
    for (const Case& c : cases) {
        job.Set(c.reads);
        CBarcode_MergeReads(job.job);
        EXPECT_EQ(job.Data(), c.kept) << c.name;
        BarcodeReadRecord zero{};
        EXPECT_EQ(std::memcmp(&job.job->reads[job.job->readCount], &zero, sizeof zero), 0) << c.name;
    }
}

TEST(BarcodeMerge, ResultsKeepTheLongestReadOfEachSymbol) {
    auto* results = static_cast<BarcodeResults*>(Mem_Calloc(1, sizeof(BarcodeResults)));
    Job job;
    job.Set({{"1234", 10, 10, 200, 60}, {"ABC", 300, 10, 500, 60}});
    CBarcode_CopyResults(job.job, 70, results);
    ASSERT_EQ(results->count, 2);
    // The next image: a longer read replaces, an equal one keeps the earlier
    // image's, a new symbol is appended.
    job.Set({{"12345", 20, 12, 190, 58}, {"XYZ", 310, 12, 490, 58}, {"NEW", 600, 10, 800, 60}});
    CBarcode_CopyResults(job.job, 120, results);
    ASSERT_EQ(results->count, 3);
    EXPECT_STREQ(results->results[0].data, "12345");
    EXPECT_EQ(results->results[0].threshold, 120);
    EXPECT_STREQ(results->results[1].data, "ABC");
    EXPECT_EQ(results->results[1].threshold, 70);
    EXPECT_STREQ(results->results[2].data, "NEW");

    // A converted read: corners, centre, sizes; valid stays 0.
    const BarcodeResult& r = results->results[0];
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.symbology, BARCODE_INDEX_CODE128);
    EXPECT_EQ(r.dataLength, 5);
    EXPECT_EQ(r.fitted, 1);
    EXPECT_DOUBLE_EQ(r.corners.tlX, 20);
    EXPECT_DOUBLE_EQ(r.corners.trX, 190);
    EXPECT_DOUBLE_EQ(r.corners.blY, 58);
    EXPECT_DOUBLE_EQ(r.corners.brX, 190);
    EXPECT_EQ(r.centerX, 105);
    EXPECT_EQ(r.centerY, 35);
    EXPECT_EQ(r.width, 170);
    EXPECT_EQ(r.height, 46);

    // With 64 results in use new symbols are dropped, matched ones still replaced.
    results->count = BARCODE_RESULTS_MAX;
    for (int k = 3; k < BARCODE_RESULTS_MAX; ++k) {
        BarcodeReadRecord far = MakeRead({"F", 2000 + 10 * k, 2000, 2005 + 10 * k, 2050});
        CBarcode_ConvertRead(far, &results->results[k], 0);
    }
    job.Set({{"DROPPED", 5000, 5000, 5200, 5050}, {"ABCDEF", 300, 10, 500, 60}});
    CBarcode_CopyResults(job.job, 170, results);
    EXPECT_EQ(results->count, BARCODE_RESULTS_MAX);
    EXPECT_STREQ(results->results[1].data, "ABCDEF");
    for (int k = 0; k < BARCODE_RESULTS_MAX; ++k) EXPECT_STRNE(results->results[k].data, "DROPPED");
    Mem_Free(&results);
}

TEST(BarcodeMerge, SymbologyIndexOfTheLowestBit) {
    struct Case { int32_t bit; int32_t index; };
    const Case cases[] = {{0x1, 0},      {0x4 | 0x400, 2}, {0x200, 9},  {0x400, 11},
                          {0x4000, 15},  {0x8000, 16},     {0, 17},     {0x10000, 17}};
    for (const Case& c : cases) EXPECT_EQ(CBarcode_SymbologyIndex(c.bit), c.index) << std::hex << c.bit;
}

// The points read back as a tetragon in either order the fitting writes.
TEST(BarcodeMerge, ReadTetragonTakesBothPointOrders) {
    BarcodeReadRecord r{};
    const int32_t tlFirst[8] = {10, 20, 12, 80, 300, 78, 298, 18};    // TL, BL, BR, TR
    const int32_t trFirst[8] = {298, 18, 10, 20, 12, 80, 300, 78};    // TR, TL, BL, BR
    for (const int32_t* p : {tlFirst, trFirst}) {
        std::memcpy(r.points, p, sizeof r.points);
        const Tetragon t = CBarcode_ReadTetragon(r);
        EXPECT_DOUBLE_EQ(t.tlX, 10);
        EXPECT_DOUBLE_EQ(t.tlY, 20);
        EXPECT_DOUBLE_EQ(t.trX, 298);
        EXPECT_DOUBLE_EQ(t.blY, 80);
        EXPECT_DOUBLE_EQ(t.brX, 300);
    }
}

// A fitted side a little past the top or left page border keeps its
// negative coordinates: the symbol's size and centre stay right.
TEST(BarcodeMerge, PointsPastThePageBorderStaySigned) {
    BarcodeReadRecord read = MakeRead({"EDGE", -3, -2, 200, 60});
    BarcodeResult r{};
    CBarcode_ConvertRead(read, &r, 90);
    EXPECT_DOUBLE_EQ(r.corners.tlX, -3);
    EXPECT_DOUBLE_EQ(r.corners.tlY, -2);
    EXPECT_EQ(r.width, 203);
    EXPECT_EQ(r.height, 62);
    EXPECT_EQ(r.centerX, 98);
    EXPECT_EQ(r.centerY, 29);
}

}  // namespace
