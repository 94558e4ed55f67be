// Orientation nets: the net file parser and its checks, the user-net path,
// the sigmoid, the glyph sampler, the fixed-point forward pass against a
// double-precision reference, the feature grid turn and the classifier.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/recognition/orient/OrientNets.h"
#include "support/page_render.h"

namespace {

// ---- net files made by hand ------------------------------------------------------

struct Net {
    std::vector<int32_t> header;
    std::vector<uint8_t> labels;
    std::vector<std::vector<int32_t>> records;
    std::vector<int16_t> weights;
};

void PutInt(std::vector<uint8_t>* out, int32_t v) {
    for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
}

std::vector<uint8_t> Bytes(const Net& n) {
    std::vector<uint8_t> out;
    for (int32_t h : n.header) PutInt(&out, h);
    PutInt(&out, static_cast<int32_t>(n.labels.size()));
    out.insert(out.end(), n.labels.begin(), n.labels.end());
    PutInt(&out, static_cast<int32_t>(n.records.size()));
    for (const auto& r : n.records)
        for (int32_t f : r) PutInt(&out, f);
    for (int16_t w : n.weights) {
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(w) >> 8) & 0xFF));
    }
    return out;
}

// A script net of one record: the 144 inputs straight to 4 outputs.
// Weight fraction bits 10, input fraction bits 10: a sum is shifted by 12.
Net OneLayerScriptNet() {
    Net n;
    n.header = {4 * 145, 144, 16, 3, 3, 4, 4, 1, 1, 148, 144};
    n.labels = {'U', 'R', 'D', 'L'};
    n.records = {{0, 144, 1, 144, 144, 144, 4, 0, 10, 10}};
    n.weights.assign(4 * 145, 0);
    return n;
}

// A script net whose outputs are its biases: output k = S[bias_k / 4].
Net BiasOnlyNet(const int16_t biases[4]) {
    Net n = OneLayerScriptNet();
    for (int k = 0; k < 4; ++k) n.weights[k * 145] = biases[k];
    return n;
}

// A feature net of one record: 16 filters of a 12 x 12 patch.
Net FeatureNet(const std::vector<int16_t>& weights) {
    Net n;
    n.header = {2304, 144, 12, 1, 12, 16, 16, 1, 1, 160, 144};
    n.labels = {0, 0, 0, 0};
    n.records = {{0, 144, 1, 144, 144, 144, 16, 0, 15, 0}};
    n.weights = weights;
    return n;
}

class OrientNetsTest : public ::testing::Test {
protected:
    void SetUp() override { OrientNet_FreeSlots(); }
    void TearDown() override {
        OrientNet_FreeWork(&work_);
        FreeLocal();
        OrientNet_FreeSlots();
        OrientNet_SetNetFolder(nullptr);
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    void FreeLocal() {
        for (OrientationNet& n : local_.nets) {
            Mem_Free(&n.layers);
            Mem_Free(&n.weights);
            n.loaded = 0;
        }
    }
    EngineStatus Load(int32_t slot, const std::vector<uint8_t>& bytes, int32_t complex = 0) {
        return CAOrient_LoadNetFromBuffer(&local_, slot, bytes.data(), bytes.size(), complex);
    }
    // A folder of its own for net files, removed in the tear-down.
    const std::string& Folder() {
        if (folder_.empty()) {
            folder_ = testsupport::ScratchPath("nets");
            std::filesystem::create_directories(folder_);
        }
        return folder_;
    }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream f(Folder() + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    OrientationSlot local_ = {};
    OrientNetWork work_ = {};
    std::string folder_;
};

}  // namespace

// ---- built-in nets ---------------------------------------------------------------------

TEST_F(OrientNetsTest, BuiltInNetsHaveTheirSizesAndParse) {
    ASSERT_EQ(kOrientBuiltInNets[0].size, 4704u);
    for (int s = 1; s < ORIENT_BUILT_IN_COUNT; ++s) EXPECT_EQ(kOrientBuiltInNets[s].size, 20348u) << s;
    ASSERT_EQ(CAOrient_LoadBuiltInNets(), ENGINE_OK);
    EXPECT_EQ(g_orientSlots.builtInState, 1);
    EXPECT_EQ(g_orientSlots.loadedCount, 7);
    EXPECT_EQ(g_orientSlots.nets[0].header[9], 160);
    EXPECT_EQ(g_orientSlots.nets[0].header[10], 144);
    for (int s = 1; s < ORIENT_BUILT_IN_COUNT; ++s) {
        const OrientationNet& n = g_orientSlots.nets[s];
        EXPECT_EQ(n.layerCount, 14);
        EXPECT_EQ(n.header[0], 9864);
        EXPECT_EQ(n.header[9], 408);
        EXPECT_EQ(n.header[10], 404);
        EXPECT_EQ(std::memcmp(n.labels, "URDL", 4), 0);
        EXPECT_EQ(n.complex, s == 2 || s == 3) << s;
        // The record topology: windows, 2 x 2 blocks, output.
        for (int w = 0; w < 9; ++w) {
            EXPECT_EQ(n.layers[w].firstInput, 16 * w);
            EXPECT_EQ(n.layers[w].firstOutput, 144 + 20 * w);
            EXPECT_EQ(n.layers[w].weightOffset, 340 * w);
        }
        const int starts[4] = {144, 164, 204, 224};
        for (int b = 0; b < 4; ++b) {
            const OrientNetLayer& r = n.layers[9 + b];
            EXPECT_EQ(r.firstInput, starts[b]);
            EXPECT_EQ(r.segmentCount, 2);
            EXPECT_EQ(r.segmentStride, 60);
            EXPECT_EQ(r.segmentLength, 40);
            EXPECT_EQ(r.firstOutput, 324 + 20 * b);
            EXPECT_EQ(r.weightOffset, 3060 + 1620 * b);
            EXPECT_GE(r.weightFractionBits, 8);
            EXPECT_LE(r.weightFractionBits, 10);
        }
        EXPECT_EQ(n.layers[13].firstInput, 324);
        EXPECT_EQ(n.layers[13].weightOffset, 9540);
    }
    EXPECT_EQ(OrientNet_FreeSlots(), ENGINE_OK);
    EXPECT_EQ(g_orientSlots.loadedCount, 0);
    EXPECT_EQ(g_orientSlots.builtInState, 0);
    for (const OrientationNet& n : g_orientSlots.nets) EXPECT_EQ(n.loaded, 0);
}

// ---- parser checks ------------------------------------------------------------------------

TEST_F(OrientNetsTest, EveryTruncationOfANetFileIsRefused) {
    const std::vector<uint8_t> good = Bytes(OneLayerScriptNet());
    for (size_t n = 0; n < good.size(); ++n) {
        // A copy of exactly n bytes, so that a read past its end is caught.
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(CAOrient_LoadNetFromBuffer(&local_, 1, cut.data(), cut.size(), 0), ORIENT_NET_MALFORMED) << n;
        ASSERT_EQ(local_.nets[1].loaded, 0);
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(Load(1, longer), ORIENT_NET_MALFORMED);
    EXPECT_EQ(Load(1, good), ENGINE_OK);
    EXPECT_EQ(local_.nets[1].loaded, 1);
    EXPECT_EQ(Load(1, good), ORIENT_NET_MALFORMED) << "a loaded slot is not overwritten";
}

TEST_F(OrientNetsTest, MalformedFieldsAreRefused) {
    struct Case {
        const char* what;
        void (*mend)(Net*);
    };
    const Case cases[] = {
        {"label count above 1000", [](Net* n) { n->labels.assign(1001, 'x'); }},
        {"no records", [](Net* n) { n->records.clear(); }},
        {"input count not 144", [](Net* n) { n->header[1] = 143; }},
        {"output count not 4", [](Net* n) { n->header[5] = 5; }},
        {"outputs beyond the values", [](Net* n) { n->header[10] = 146; }},
        {"negative weight count", [](Net* n) { n->header[0] = -1; }},
        {"record inputs beyond the values", [](Net* n) { n->records[0][0] = 5; }},
        {"record outputs beyond the values", [](Net* n) { n->records[0][5] = 145; }},
        {"record weights beyond W", [](Net* n) { n->records[0][7] = 1; }},
        {"segments short of the input count", [](Net* n) { n->records[0][4] = 100; }},
        {"more inputs than the gather buffer", [](Net* n) {
             n->records[0] = {0, 146, 2, 73, 73, 146, 2, 0, 10, 10};
             n->header[9] = 148;
         }},
        {"negative stride", [](Net* n) { n->records[0][3] = -1; }},
        {"fraction bits over 15", [](Net* n) { n->records[0][8] = 16; }},
        {"negative shift", [](Net* n) {
             n->records[0][8] = 3;
             n->records[0][9] = 4;
         }},
        {"value count over the cap", [](Net* n) { n->header[9] = ORIENT_VALUE_CAP + 1; }},
    };
    for (const Case& c : cases) {
        Net n = OneLayerScriptNet();
        c.mend(&n);
        const std::vector<uint8_t> b = Bytes(n);
        EXPECT_EQ(Load(1, b), ORIENT_NET_MALFORMED) << c.what;
        EXPECT_EQ(local_.nets[1].loaded, 0) << c.what;
    }
    // A feature net in a script slot and a script net in the feature slot.
    std::vector<int16_t> w(2304, 0);
    EXPECT_EQ(Load(1, Bytes(FeatureNet(w))), ORIENT_NET_MALFORMED);
    EXPECT_EQ(Load(0, Bytes(OneLayerScriptNet())), ORIENT_NET_MALFORMED);
    Net big = FeatureNet(w);
    big.header[2] = 13;  // a patch wider than a window
    EXPECT_EQ(Load(0, Bytes(big)), ORIENT_NET_MALFORMED);
    EXPECT_EQ(Load(0, Bytes(FeatureNet(w))), ENGINE_OK);
    EXPECT_EQ(Load(17, Bytes(OneLayerScriptNet())), ORIENT_NET_MALFORMED);
}

// ---- user nets from files ---------------------------------------------------------------

TEST_F(OrientNetsTest, UserNetNamesMustBeBareNamesInTheNetFolder) {
    ASSERT_EQ(OrientNet_SetNetFolder(Folder().c_str()), ENGINE_OK);
    char path[ORIENT_PATH_ROOM];
    EXPECT_EQ(OrientNet_JoinUserPath("", "user.net", path), ENGINE_OK);
    EXPECT_EQ(std::string(path), Folder() + "/user.net");
    // A folder that is not absolute never means the current directory.
    EXPECT_EQ(OrientNet_JoinUserPath("nets\\", "user.net", path), ENGINE_OK);
    EXPECT_EQ(std::string(path), Folder() + "/user.net");
    EXPECT_EQ(OrientNet_JoinUserPath("/opt/nets/", "user.net", path), ENGINE_OK);
    EXPECT_STREQ(path, "/opt/nets/user.net");
    for (const char* bad : {"", ".", "..", "../user.net", "sub/user.net", "/etc/passwd", "a\\b"}) {
        EXPECT_EQ(OrientNet_JoinUserPath("", bad, path), ENGINE_NET_CANNOT_OPEN) << bad;
        EXPECT_STREQ(path, "") << bad;
    }
    // 255 characters fit; one more is refused, not cut.
    const std::string folder = "/" + std::string(200, 'f');
    const std::string fits(255 - folder.size() - 1, 'n');
    EXPECT_EQ(OrientNet_JoinUserPath(folder.c_str(), fits.c_str(), path), ENGINE_OK);
    EXPECT_EQ(std::strlen(path), 255u);
    EXPECT_EQ(OrientNet_JoinUserPath(folder.c_str(), (fits + "n").c_str(), path), ENGINE_NET_CANNOT_OPEN);
    EXPECT_STREQ(path, "");
    // The folder itself: absolute only.
    EXPECT_EQ(OrientNet_SetNetFolder("relative/nets"), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(std::string(OrientNet_NetFolder()), Folder());
    EXPECT_EQ(OrientNet_SetNetFolder(nullptr), ENGINE_OK);
    EXPECT_EQ(OrientNet_NetFolder()[0], '/');
}

TEST_F(OrientNetsTest, UserNetFilesAreCheckedBeforeTheyAreRead) {
    WriteFile("good.net", Bytes(OneLayerScriptNet()));
    const std::vector<uint8_t> good = Bytes(OneLayerScriptNet());
    WriteFile("short.net", std::vector<uint8_t>(good.begin(), good.begin() + 100));
    WriteFile("huge.net", std::vector<uint8_t>(ORIENT_NET_FILE_CAP + 1, 0));
    std::filesystem::create_directories(Folder() + "/folder.net");
    ASSERT_EQ(mkfifo((Folder() + "/fifo.net").c_str(), 0600), 0);

    struct Case {
        const char* name;
        EngineStatus want;
    };
    const Case cases[] = {{"NOT_USED", ENGINE_NET_CANNOT_OPEN}, {"folder.net", ENGINE_NET_CANNOT_OPEN},
                          {"fifo.net", ENGINE_NET_CANNOT_OPEN},  {"huge.net", ENGINE_NET_CANNOT_OPEN},
                          {"short.net", ORIENT_NET_MALFORMED},       {"good.net", ENGINE_OK}};
    for (const Case& c : cases) {
        char path[ORIENT_PATH_ROOM];
        ASSERT_EQ(OrientNet_JoinUserPath(Folder().c_str(), c.name, path), ENGINE_OK);
        EXPECT_EQ(CAOrient_LoadNetFile(path, 9, 1), c.want) << c.name;
    }
    EXPECT_EQ(CAOrient_LoadNetFile("", 9, 0), ENGINE_NET_CANNOT_OPEN);
    EXPECT_EQ(g_orientSlots.nets[9].loaded, 1);
    EXPECT_EQ(g_orientSlots.nets[9].complex, 1);
    EXPECT_EQ(g_orientSlots.loadedCount, 1);
}

// ---- arithmetic ------------------------------------------------------------------------

TEST(OrientSigmoid, TableEndsAndMiddle) {
    EXPECT_EQ(OrientNet_Sigmoid(-4096), 0);
    EXPECT_EQ(OrientNet_Sigmoid(0), 2048);
    EXPECT_EQ(OrientNet_Sigmoid(4095), 4096);
    EXPECT_EQ(OrientNet_Sigmoid(256), std::lround(4096 / (1 + std::exp(-1.0))));
    EXPECT_EQ(OrientNet_Sigmoid(-256), std::lround(4096 / (1 + std::exp(1.0))));
    // Saturation beyond the table.
    EXPECT_EQ(OrientNet_Sigmoid(4096), 4096);
    EXPECT_EQ(OrientNet_Sigmoid(-4097), 0);
}

TEST_F(OrientNetsTest, LayeredSumsGoThroughTheSigmoidAsTheArithmeticSays) {
    // Output k sums input k times 1.0 (1024) with bias weight b_k: with input
    // fraction bits 10 the bias input is 1024, and the sum shifts right by 12.
    Net n = OneLayerScriptNet();
    const int16_t bias[4] = {0, 512, -512, 100};
    for (int k = 0; k < 4; ++k) {
        n.weights[k * 145] = bias[k];
        n.weights[k * 145 + 1 + k] = 1024;
    }
    ASSERT_EQ(Load(1, Bytes(n)), ENGINE_OK);
    ASSERT_EQ(OrientNet_AllocWork(&local_, &work_), ENGINE_OK);
    int16_t input[144] = {};
    const int16_t x[4] = {1024, 300, 20000, -32768};
    for (int k = 0; k < 4; ++k) input[k] = x[k];
    int16_t out[4];
    OrientNet_Forward(input, out, &local_, 1, 1, &work_);
    for (int k = 0; k < 4; ++k) {
        const int32_t s = bias[k] * 1024 + x[k] * 1024;
        const int32_t y = s >> 12;
        const int16_t want = y >= 4096 ? 4096 : y < -4096 ? 0 : OrientNet_Sigmoid(y);
        EXPECT_EQ(out[k], want) << k;
    }
    EXPECT_EQ(out[2], 4096);  // 20000 / 4 = 5000 >= 4096
    EXPECT_EQ(out[3], 0);     // -8192 < -4096
}

TEST_F(OrientNetsTest, SegmentFieldsAreStrideThenLength) {
    // Fields 4 and 5 of a record are 40 and 60: two segments of 60 values,
    // starting 40 apart (values 0-59 and 40-99), weights counting positions
    // of the gather buffer.
    Net n = OneLayerScriptNet();
    n.header[0] = 4 * 121;
    n.records = {{0, 120, 2, 40, 60, 144, 4, 0, 10, 10}};
    n.weights.assign(4 * 121, 0);
    n.weights[1 + 50] = 1024;       // output 0: gather position 50 = value 50
    n.weights[121 + 1 + 60] = 1024; // output 1: gather position 60 = value 40
    n.weights[242 + 1 + 119] = 1024; // output 2: gather position 119 = value 99
    ASSERT_EQ(Load(1, Bytes(n)), ENGINE_OK);
    ASSERT_EQ(OrientNet_AllocWork(&local_, &work_), ENGINE_OK);
    int16_t input[144];
    for (int i = 0; i < 144; ++i) input[i] = static_cast<int16_t>(8 * i);
    int16_t out[4];
    OrientNet_Forward(input, out, &local_, 1, 1, &work_);
    EXPECT_EQ(out[0], OrientNet_Sigmoid((8 * 50 * 1024) >> 12));
    EXPECT_EQ(out[1], OrientNet_Sigmoid((8 * 40 * 1024) >> 12));
    EXPECT_EQ(out[2], OrientNet_Sigmoid((8 * 99 * 1024) >> 12));
    EXPECT_EQ(out[3], 2048);
}

namespace {

// A two-layer script net of weights drawn from weight: 144 inputs to 20 units
// (3 segments of 48), 20 units to 4 outputs.
Net TwoLayerNet(std::mt19937& rng, std::uniform_int_distribution<int>& weight) {
    Net n = OneLayerScriptNet();
    n.header = {20 * 145 + 4 * 21, 144, 16, 3, 3, 4, 4, 1, 1, 168, 164};
    n.records = {{0, 144, 3, 48, 48, 144, 20, 0, 9, 10}, {144, 20, 1, 20, 20, 164, 4, 20 * 145, 8, 12}};
    n.weights.resize(static_cast<size_t>(n.header[0]));
    for (int16_t& w : n.weights) w = static_cast<int16_t>(weight(rng));
    return n;
}

}  // namespace

TEST_F(OrientNetsTest, FixedPointMatchesADoubleReference) {
    // A two-layer net of random weights: 144 inputs to 20 units (3
    // segments of 48), 20 units to 4 outputs. Each layer's shift floors the
    // sigmoid's input to 1/256 and the table rounds to 1/4096; the sigmoid's
    // slope is at most 1/4, so a unit is off by at most 1/1024 + 1/8192, and
    // an output by that plus its weights times the units' errors, times 1/4.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> weight(-400, 400), feature(-3000, 3000);
    const Net n = TwoLayerNet(rng, weight);
    ASSERT_EQ(Load(1, Bytes(n)), ENGINE_OK);
    ASSERT_EQ(OrientNet_AllocWork(&local_, &work_), ENGINE_OK);
    for (int trial = 0; trial < 50; ++trial) {
        int16_t input[144];
        for (int16_t& x : input) x = static_cast<int16_t>(feature(rng));
        int16_t out[4];
        OrientNet_Forward(input, out, &local_, 1, 1, &work_);
        double hidden[20];
        for (int k = 0; k < 20; ++k) {
            double z = n.weights[k * 145] / 512.0;
            for (int m = 0; m < 144; ++m) z += n.weights[k * 145 + 1 + m] / 512.0 * input[m] / 1024.0;
            hidden[k] = 1 / (1 + std::exp(-z));
        }
        const double unitError = 1.0 / 1024 + 1.0 / 8192;
        for (int k = 0; k < 4; ++k) {
            double z = n.weights[2900 + k * 21] / 256.0, weights = 0;
            for (int m = 0; m < 20; ++m) {
                z += n.weights[2900 + k * 21 + 1 + m] / 256.0 * hidden[m];
                weights += std::abs(n.weights[2900 + k * 21 + 1 + m]) / 256.0;
            }
            const double bound = unitError + weights * unitError / 4;
            EXPECT_NEAR(out[k] / 4096.0, 1 / (1 + std::exp(-z)), bound) << trial << " " << k;
        }
    }
}

TEST_F(OrientNetsTest, LayeredSumsWrapAsThirtyTwoBitIntegersOnRandomNets) {
    // Full-range weights and inputs: each unit's sum wraps in 32 bits, shifts
    // and goes through the sigmoid table, exactly, in every unit of both
    // layers.
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> any(-32768, 32767);
    const Net n = TwoLayerNet(rng, any);
    ASSERT_EQ(Load(1, Bytes(n)), ENGINE_OK);
    ASSERT_EQ(OrientNet_AllocWork(&local_, &work_), ENGINE_OK);
    auto unit = [&](const int16_t* gather, int length, int offset, int shift) {
        uint32_t s = 0;
        for (int m = 0; m < length; ++m)
            s += static_cast<uint32_t>(int32_t{gather[m]} * int32_t{n.weights[static_cast<size_t>(offset + m)]});
        return OrientNet_Sigmoid(static_cast<int32_t>(s) >> shift);
    };
    for (int trial = 0; trial < 20; ++trial) {
        int16_t input[144];
        for (int16_t& x : input) x = static_cast<int16_t>(any(rng));
        int16_t out[4];
        OrientNet_Forward(input, out, &local_, 1, 1, &work_);
        int16_t gather[145], hidden[21];
        gather[0] = 1024;   // the bias input: 1.0 at the layer's input fraction bits
        std::copy(input, input + 144, gather + 1);
        hidden[0] = 4096;
        for (int k = 0; k < 20; ++k) hidden[1 + k] = unit(gather, 145, k * 145, 9 + 10 - 8);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], unit(hidden, 21, 2900 + k * 21, 8 + 12 - 8)) << trial << " " << k;
    }
}

TEST_F(OrientNetsTest, FeatureModeIsAPlainShiftedDotProduct) {
    // Filter k weighs pixel k by 32767 minus k, every other pixel by -k: with
    // fraction bits 15 and 0 the sum is shifted right by 17, no bias.
    std::vector<int16_t> w(2304, 0);
    for (int k = 0; k < 16; ++k)
        for (int m = 0; m < 144; ++m) w[k * 144 + m] = static_cast<int16_t>(m == k ? 32767 - k : -k);
    ASSERT_EQ(Load(0, Bytes(FeatureNet(w))), ENGINE_OK);
    ASSERT_EQ(OrientNet_AllocWork(&local_, &work_), ENGINE_OK);
    int16_t patch[144];
    for (int m = 0; m < 144; ++m) patch[m] = static_cast<int16_t>((m * 37) % 256);
    int16_t out[16];
    OrientNet_Forward(patch, out, &local_, 0, 0, &work_);
    for (int k = 0; k < 16; ++k) {
        int64_t s = 0;
        for (int m = 0; m < 144; ++m) s += int64_t{patch[m]} * w[k * 144 + m];
        EXPECT_EQ(out[k], static_cast<int16_t>(s >> 17)) << k;
    }
}

// ---- glyph sampling ----------------------------------------------------------------------

namespace {

// A 1-bit image (set = white) with the given ink pixels.
struct Bitmap {
    EngineImage image;
    Bitmap(int w, int h) {
        Image_Clear(&image);
        Image_Alloc(&image, 1, 1, -1, w, h, 300, 300, 0);
        Image_Fill(&image, 0xFF);
    }
    ~Bitmap() { Image_Free(&image); }
    void Ink(int x, int y) { image.rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7))); }
};

}  // namespace

TEST(OrientSampleGlyph, ATwentyPixelComponentIsCopiedTurnedClockwise) {
    Bitmap b(40, 40);
    // An L: the left column and the bottom row of a 20 x 20 box at (5, 7),
    // plus one pixel at the top right.
    for (int i = 0; i < 20; ++i) {
        b.Ink(5, 7 + i);
        b.Ink(5 + i, 26);
    }
    b.Ink(24, 7);
    uint8_t grid[ORIENT_GRID_BYTES];
    OrientNet_SampleGlyph(b.image.rows, 5, 7, 24, 26, grid);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            // Grid (2 + x, 21 - y) shows component pixel (x, y).
            bool ink = false;
            if (r >= 2 && r < 22 && c >= 2 && c < 22) {
                const int x = r - 2, y = 21 - c;
                ink = x == 0 || y == 19 || (x == 19 && y == 0);
            }
            ASSERT_EQ(grid[r * 24 + c], ink ? 255 : 0) << r << "," << c;
        }
}

TEST(OrientSampleGlyph, SmallAndWideComponentsFillTheirCells) {
    Bitmap b(64, 64);
    b.Ink(3, 3);
    uint8_t grid[ORIENT_GRID_BYTES];
    OrientNet_SampleGlyph(b.image.rows, 3, 3, 3, 3, grid);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            const bool inside = r >= 2 && r < 22 && c >= 2 && c < 22;
            ASSERT_EQ(grid[r * 24 + c], inside ? 255 : 0) << r << "," << c;
        }
    // 2:1 solid box of 8 x 4: 20 grid rows, columns 7 to 16.
    for (int y = 10; y < 14; ++y)
        for (int x = 10; x < 18; ++x) b.Ink(x, y);
    OrientNet_SampleGlyph(b.image.rows, 10, 10, 17, 13, grid);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            const bool inside = r >= 2 && r < 22 && c >= 7 && c <= 16;
            ASSERT_EQ(grid[r * 24 + c], inside ? 255 : 0) << r << "," << c;
        }
}

TEST(OrientSampleGlyph, PartialCellsCountTheirInkShare) {
    // A 40 x 40 box: a cell covers 2 x 2 pixels. Ink in one pixel of every
    // block gives 255 / 4 = 63, in two 127. Grid (2 + i, 21 - r) shows cell
    // (r, i) of the component's rows and columns.
    Bitmap b(80, 80);
    for (int y = 0; y < 40; y += 2)
        for (int x = 0; x < 40; x += 2) b.Ink(x, y);
    b.Ink(39, 39);
    uint8_t grid[ORIENT_GRID_BYTES];
    OrientNet_SampleGlyph(b.image.rows, 0, 0, 39, 39, grid);
    EXPECT_EQ(grid[2 * 24 + 2], 63);    // cell (19, 0): pixel (0, 38)
    EXPECT_EQ(grid[21 * 24 + 2], 127);  // cell (19, 19): pixels (38, 38) and (39, 39)
    // A 30 x 30 box: a cell is 1.5 pixels wide, so pixel (1, 0) lies half in
    // cell 0 and half in cell 1 of the top row. With pixels (0, 0) and
    // (1, 0) inked, cell (0, 0) holds 1.5 pixels of its 2.25: 255 x 600 / 900
    // = 170; cell (0, 1) holds 0.5: 255 x 200 / 900 = 56.
    Bitmap c(40, 40);
    c.Ink(0, 0);
    c.Ink(1, 0);
    c.Ink(29, 29);
    OrientNet_SampleGlyph(c.image.rows, 0, 0, 29, 29, grid);
    EXPECT_EQ(grid[2 * 24 + 21], 170);
    EXPECT_EQ(grid[3 * 24 + 21], 56);
    EXPECT_EQ(grid[4 * 24 + 21], 0);
    EXPECT_EQ(grid[2 * 24 + 20], 0);
}

// ---- feature turn and classification -------------------------------------------------------

namespace {

void TurnGridClockwise(const uint8_t* in, uint8_t* out) {
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) out[r * 24 + c] = in[(23 - c) * 24 + r];
}

}  // namespace

TEST_F(OrientNetsTest, FeaturesOfATurnedGlyphAreTheTurnedFeatures) {
    ASSERT_EQ(CAOrient_LoadBuiltInNets(), ENGINE_OK);
    ASSERT_EQ(OrientNet_AllocWork(&g_orientSlots, &work_), ENGINE_OK);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pixel(0, 255), coin(0, 3);
    for (int trial = 0; trial < 200; ++trial) {
        uint8_t grid[ORIENT_GRID_BYTES] = {}, turned[ORIENT_GRID_BYTES];
        for (int r = 2; r < 22; ++r)
            for (int c = 2; c < 22; ++c) grid[r * 24 + c] = coin(rng) == 0 ? 0 : static_cast<uint8_t>(pixel(rng));
        TurnGridClockwise(grid, turned);
        int16_t f[ORIENT_FEATURES], ft[ORIENT_FEATURES], rf[ORIENT_FEATURES];
        OrientNet_Features(grid, &g_orientSlots, &work_, f);
        OrientNet_Features(turned, &g_orientSlots, &work_, ft);
        OrientNet_RotateFeatureGrid(f, rf);
        for (int i = 0; i < ORIENT_FEATURES; ++i) {
            const int k = i % 16;
            // Negated features may differ by the rounding of the final shift.
            const bool negated = k == 0 || k == 1 || k == 4 || k == 5;
            ASSERT_LE(std::abs(ft[i] - rf[i]), negated ? 1 : 0) << trial << " feature " << i;
        }
    }
    // Four turns of the feature grid give the features back.
    int16_t f[ORIENT_FEATURES], a[ORIENT_FEATURES], b[ORIENT_FEATURES];
    for (int i = 0; i < ORIENT_FEATURES; ++i) f[i] = static_cast<int16_t>(i * 7 - 500);
    OrientNet_RotateFeatureGrid(f, a);
    OrientNet_RotateFeatureGrid(a, b);
    OrientNet_RotateFeatureGrid(b, a);
    OrientNet_RotateFeatureGrid(a, b);
    EXPECT_EQ(std::memcmp(f, b, sizeof f), 0);
}

TEST_F(OrientNetsTest, ClassifyAveragesRealignedTurnsOfSelectedNets) {
    std::vector<int16_t> w(2304, 0);
    ASSERT_EQ(Load(0, Bytes(FeatureNet(w))), ENGINE_OK);
    // Outputs independent of the glyph: S[bias / 4] with biases 0, 1024, ...
    const int16_t biases[4] = {0, 1024, 2048, -1024};
    ASSERT_EQ(Load(1, Bytes(BiasOnlyNet(biases))), ENGINE_OK);
    ASSERT_EQ(Load(2, Bytes(BiasOnlyNet(biases)), 1), ENGINE_OK);
    ASSERT_EQ(Load(9, Bytes(BiasOnlyNet(biases))), ENGINE_OK);
    ASSERT_EQ(OrientNet_AllocWork(&local_, &work_), ENGINE_OK);
    double o[4];
    for (int k = 0; k < 4; ++k) o[k] = OrientNet_Sigmoid(biases[k] / 4) / 4096.0;
    uint8_t grid[ORIENT_GRID_BYTES] = {};
    double out[ORIENT_SLOT_COUNT][ORIENT_OUTPUTS];

    // One turn: the outputs as they are; slot 9 is not in the mask.
    ASSERT_EQ(OrientNet_ClassifyGlyph(grid, &local_, 1, 0x3, 0, &work_, out), ENGINE_OK);
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(out[1][k], o[k]);
        EXPECT_DOUBLE_EQ(out[2][k], o[k]);
        EXPECT_EQ(out[9][k], 0.0);
    }
    // Two turns: the second run's R output counts for U.
    ASSERT_EQ(OrientNet_ClassifyGlyph(grid, &local_, 2, 0x101, 0, &work_, out), ENGINE_OK);
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(out[1][k], (o[k] + o[(k + 1) % 4]) / 2) << k;
        EXPECT_DOUBLE_EQ(out[9][k], out[1][k]);
        EXPECT_EQ(out[2][k], 0.0);
    }
    // A complex component: only complex nets run; their margin is the top's.
    ASSERT_EQ(OrientNet_ClassifyGlyph(grid, &local_, 1, 0x103, 1, &work_, out), ENGINE_OK);
    int d = -1;
    EXPECT_EQ(OrientNet_TopMargin(out[1], 4, &d), 0.0);
    EXPECT_EQ(d, 0);
    EXPECT_DOUBLE_EQ(OrientNet_TopMargin(out[2], 4, &d), o[2] - o[1]);
    EXPECT_EQ(d, 2);
    // No feature net: refused.
    OrientationSlot empty = {};
    EXPECT_EQ(OrientNet_ClassifyGlyph(grid, &empty, 1, 0x1, 0, &work_, out), ORIENT_NET_MALFORMED);
    EXPECT_EQ(OrientNet_ClassifyGlyph(grid, &local_, 0, 0x1, 0, &work_, out), ORIENT_NET_MALFORMED);
}

TEST(OrientTopMargin, FirstLargestWinsItsMarginOverTheRest) {
    int d = -1;
    const double equal[4] = {0.5, 0.5, 0.5, 0.5};
    EXPECT_EQ(OrientNet_TopMargin(equal, 4, &d), 0.0);
    EXPECT_EQ(d, 0);
    const double tie[4] = {0.1, 0.7, 0.2, 0.7};
    EXPECT_EQ(OrientNet_TopMargin(tie, 4, &d), 0.0);
    EXPECT_EQ(d, 1);
    const double clear[4] = {0.1, 0.2, 0.9, 0.3};
    EXPECT_DOUBLE_EQ(OrientNet_TopMargin(clear, 4, &d), 0.6);
    EXPECT_EQ(d, 2);
}
