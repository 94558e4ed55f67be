// builder.h: the parts of the orientation net builder.
//
//   Net files    NetFile_Write, Builder_FeatureNet, Builder_ScriptNetLayout
//   Text         Corpus_Lines (seeded text in a script's letters)
//   Glyphs       Render_Page (ImageMagick over Pango), Glyphs_FromPage
//   Training     Train_ScriptNet
//
// The builder renders lines of generated text of each script with Debian's
// fonts, turns every page by 0 to 3 quarter turns, picks the character
// candidates the orientation module picks, and trains each script net on
// their features (from the hand-made feature net) to name the turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/recognition/orient/OrientNets.h"

// A net in the file's terms.
struct NetSpec {
    int32_t header[ORIENT_HEADER_WORDS];
    std::vector<uint8_t> labels;
    std::vector<OrientNetLayer> layers;
    std::vector<int16_t> weights;
};

std::vector<uint8_t> NetFile_Write(const NetSpec& net);

// The hand-made feature net: eight base filters on a 12 x 12 patch and their
// quarter turns, laid out so that the feature grid turn holds.
NetSpec Builder_FeatureNet();
// The script net's header, labels and 14 records (weights zero, fraction bits
// to be chosen).
NetSpec Builder_ScriptNetLayout();

// A small deterministic generator (the same numbers on every platform).
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // 0 <= value < n
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 33) % n); }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

enum Script : int32_t { kLatin, kChineseJapanese, kKorean, kCyrillic, kGreek, kArabic, kScriptCount };
const char* Script_Name(int32_t script);      // file name stem: "latin", ...
bool Script_Complex(int32_t script);          // its net also sees complex components
int32_t Script_Family(int32_t script);        // scripts of one family share letter shapes

// Lines of generated text (UTF-8) in the script's letters.
std::vector<std::string> Corpus_Lines(int32_t script, Rng* rng, int32_t lines);

struct RenderStyle {
    std::string font;     // fontconfig family
    int32_t pointSize;
    int32_t dpi;
    bool bold;
    bool italic;
    int32_t stroke;       // -1 strokes thinned by a pixel (a light scan), 1 thickened, 0 as drawn
};
std::vector<RenderStyle> Render_Styles(int32_t script);

// A 1-bit page (set bit = white) rendered by ImageMagick's Pango coder.
struct Page {
    int32_t width = 0, height = 0, dpi = 0;
    std::vector<uint8_t> bits;  // rows of (width + 7) / 8 bytes
};
bool Render_Page(const std::string& convert, const std::vector<std::string>& lines,
                 const RenderStyle& style, const std::string& scratch, Page* page);

// One training sample: the features of a candidate and the quarter turns of
// the page it came from.
struct Sample {
    int16_t features[ORIENT_FEATURES];
    uint8_t turn;
    uint8_t complex;
};

// Every candidate of the page in each of the four turns (feature net in slot
// 0 of slots). false when the engine fails.
bool Glyphs_FromPage(const Page& page, const OrientationSlot* slots, std::vector<Sample>* samples);

struct TrainOptions {
    uint64_t seed = 1;
    int32_t epochs = 12;
    double learningRate = 0.002;
};

// A sample as one net learns it: its turn (or, for a glyph of a script the
// net must not vote on, no orientation at all), with a weight in the loss.
struct TrainItem {
    const Sample* sample;
    bool noOrientation;
    float weight;
};

// Trains a script net on the items and quantises it into layout.
void Train_ScriptNet(std::vector<TrainItem> items, const TrainOptions& options, NetSpec* layout);
