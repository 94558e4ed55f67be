// CBleach.cpp: background bleach: the paper colours of a gray or colour page
// flattened to one colour each.
//
//   CBleach_Enable, CBleach_LoadSettings        store side
//   CBleach_BleachImage, CBleach_BleachBackground
//   CBleach_NearWhite                           the near-white test of the snap
//
// The colours inside the page are clustered (ColorHist_FindClusters: at most
// 10 clusters, dark level 60); the clusters holding a share of the page are
// background. Background clusters that touch each other often (paper and its
// texture, two tints of a shaded sheet) are joined into one colour through
// their neighbour-pair counts; a cluster slightly brighter or darker than a
// bright background, with a similar tint, is adopted by it (show-through,
// faint shading); optionally the brightest tinted area joins the main
// background, and the main background is snapped to white, black or a set
// colour. Every pixel whose colour bin belongs to a background cluster then
// takes that cluster's colour, everywhere in the image; ink and pictures,
// whose bins lie in clusters of their own, keep their pixels.
#include "engine/cleanup/CBleach.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/toolkit/ColorHist.h"
#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/GeometryChecks.h"

namespace {

using module_store::OutputFormat;
using module_store::ReadDouble;
using module_store::ReadInt;

constexpr int32_t kClusters = 10;          // clusters of the page's colours
constexpr int32_t kDarkLevel = 60;         // a background darker than this in all channels is ink
constexpr uint8_t kNoLabel = 255;          // label image: no cluster
constexpr int32_t kNeutral = 128;          // aggressiveness without correction
constexpr int32_t kBrightBackground = 640; // 2 r + 7 g + b above this: a background that adopts
constexpr int32_t kTintSpread = 20;        // channel means further apart: a tinted cluster
constexpr int32_t kShadingBrightness = 1280;   // 7 g + 2 r + b above this: bright enough to absorb

EngineStatus ReadByte(int32_t store, const char* key, uint8_t fallback, uint8_t* out) {
    *out = fallback;
    EngineStatus rc = Attr_GetByte(store, key, ATTR_PROPERTY, out);
    if (rc != ENGINE_OK) *out = fallback;
    return rc < 0 ? rc : ENGINE_OK;
}

// One cluster value with its aggressiveness scaler: value + trunc(d x scaler),
// at least 0.
EngineStatus ReadCorrected(int32_t store, const char* kind, const char* name, int32_t fallback,
                           double scalerFallback, int32_t d, int32_t* out) {
    char key[96];
    std::snprintf(key, sizeof key, "CBleach.%s_%s.Int", kind, name);
    EngineStatus rc = ReadInt(store, key, fallback, out);
    if (rc < 0) return rc;
    double scaler = 0.0;
    std::snprintf(key, sizeof key, "CBleach.%s_%s_Scaler.Double", kind, name);
    if ((rc = ReadDouble(store, key, scalerFallback, &scaler)) < 0) return rc;
    const double shift = double(d) * scaler;
    *out = std::max(0, *out + static_cast<int32_t>(shift));
    return ENGINE_OK;
}

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v), 0, 255)); }

struct Means {
    double red, green, blue;
};

// Joins background clusters that are neighbours often: pair[m][l] counts the
// pixels of cluster m with a pixel of cluster l beside them. Every member of a
// group then takes the group's count-weighted mean colour.
void GroupByCoOccurrence(const int32_t* pairs, const int32_t* own, int32_t highest, int32_t threshold,
                         const int32_t* background, ColorHistCluster* clusters) {
    int32_t group[kClusters];
    for (int32_t i = 0; i < kClusters; ++i) group[i] = i;
    int32_t percent[kClusters][kClusters] = {};
    for (int32_t m = 0; m <= highest; ++m) {
        if (own[m] == 0) continue;   // an empty cluster has no neighbours to share
        for (int32_t l = 0; l <= highest; ++l) percent[m][l] = int32_t(int64_t(pairs[m * kClusters + l]) * 100 / own[m]);
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (int32_t m = 0; m <= highest && !joined; ++m) {
            if (background[m] != 1) continue;
            for (int32_t l = 0; l <= highest && !joined; ++l) {
                if (background[l] != 1 || group[m] == group[l]) continue;
                if (percent[m][l] <= threshold && percent[l][m] <= threshold) continue;
                const int32_t from = clusters[m].count < clusters[l].count ? group[m] : group[l];
                const int32_t to = from == group[m] ? group[l] : group[m];
                for (int32_t i = 0; i < kClusters; ++i)
                    if (group[i] == from) group[i] = to;
                joined = true;
            }
        }
    }
    Means mean[kClusters] = {};
    for (int32_t g = 0; g < kClusters; ++g) {
        double r = 0, gr = 0, b = 0;
        int64_t n = 0;
        for (int32_t i = 0; i <= highest; ++i) {
            if (background[i] != 1 || group[i] != g) continue;
            r += clusters[i].red * clusters[i].count;
            gr += clusters[i].green * clusters[i].count;
            b += clusters[i].blue * clusters[i].count;
            n += clusters[i].count;
        }
        if (n > 0) mean[g] = Means{std::trunc(r / double(n)), std::trunc(gr / double(n)), std::trunc(b / double(n))};
    }
    for (int32_t i = 0; i <= highest; ++i) {
        if (background[i] != 1) continue;
        int32_t members = 0;
        for (int32_t k = 0; k <= highest; ++k) members += background[k] == 1 && group[k] == group[i];
        if (members < 2) continue;
        clusters[i].red = mean[group[i]].red;
        clusters[i].green = mean[group[i]].green;
        clusters[i].blue = mean[group[i]].blue;
    }
}

bool AllIn(double a, double b, double c, double low, double high, bool lowOpen, bool highOpen) {
    auto in = [&](double v) {
        return (lowOpen ? v > low : v >= low) && (highOpen ? v < high : v <= high);
    };
    return in(a) && in(b) && in(c);
}

// A cluster slightly brighter or darker than a bright background, of the same
// tint, becomes part of it.
void AdoptNearBackgrounds(const BleachSettings& s, int32_t* background, ColorHistCluster* clusters) {
    for (int32_t k = 0; k < kClusters; ++k) {
        const ColorHistCluster bk = clusters[k];
        if (background[k] != 1 || bk.red <= 0 || bk.green <= 0 || bk.blue <= 0) continue;
        if (2 * bk.red + 7 * bk.green + bk.blue <= kBrightBackground) continue;
        for (int32_t j = 0; j < kClusters; ++j) {
            if (j == k || 2 * int64_t(clusters[j].count) >= bk.count) continue;
            const double dr = clusters[j].red - bk.red, dg = clusters[j].green - bk.green,
                         db = clusters[j].blue - bk.blue;
            const double spread = std::max({std::fabs(dr - dg), std::fabs(dr - db), std::fabs(db - dg)});
            const double bright = s.maxBrightnessDiff, dark = s.maxDarknessDiff;
            const bool near = (AllIn(dr, dg, db, 0, bright, false, true) ||
                               AllIn(dr, dg, db, -dark, 0, true, false)) &&
                              spread < s.maxChannelDiff;
            const bool farther = (AllIn(dr, dg, db, 0, 2 * bright, false, true) ||
                                  AllIn(dr, dg, db, -2 * dark, 0, true, false)) &&
                                 spread < s.maxChannelDiff / 4;
            if (!near && !farther) continue;
            clusters[j].red = bk.red;
            clusters[j].green = bk.green;
            clusters[j].blue = bk.blue;
            background[j] = 1;
        }
    }
}

// The brightest tinted area of more than a hundredth of the page joins the
// main background.
void RemoveShading(int32_t largest, int64_t total, int32_t* background, ColorHistCluster* clusters) {
    int32_t best = -1;
    double bestValue = -1.0;
    for (int32_t i = 0; i < kClusters; ++i) {
        const ColorHistCluster& c = clusters[i];
        if (i == largest || c.count <= total / 100) continue;
        const bool tinted = std::fabs(c.red - c.green) > kTintSpread || std::fabs(c.red - c.blue) > kTintSpread ||
                            std::fabs(c.green - c.blue) > kTintSpread;
        if (!tinted) continue;
        const double value = 7 * c.green + 2 * c.red + c.blue;
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    if (best < 0 || bestValue <= kShadingBrightness) return;
    background[best] = 1;
    clusters[best].red = clusters[largest].red;
    clusters[best].green = clusters[largest].green;
    clusters[best].blue = clusters[largest].blue;
}

}  // namespace

EngineStatus CBleach_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    int32_t on = 0, format = ENGINE_FORMAT_BITONAL, hardware = 0, prefetch = 0, advanced = 0, switching = 0;
    if (rc >= 0) rc = ReadInt(data, "Color.BackgroundBleach.Enable", 0, &on);
    if (rc >= 0) rc = OutputFormat(data, &format);
    if (rc >= 0) rc = ReadInt(data, "SystemConfig.ZMTHardwareAvailable", 0, &hardware);
    if (rc >= 0) rc = ReadInt(data, "Prefetch.Active", 0, &prefetch);
    if (rc >= 0) rc = ReadInt(data, "AdvancedThreshold_Enabled", 0, &advanced);
    if (rc >= 0) rc = ReadInt(data, "QvtScsi.Color.Bitonal.Switching.Capable", 0, &switching);
    if (rc < 0) return rc;
    if (format == ENGINE_FORMAT_BITONAL) on = 0;
    // The scanner's own hardware bleaches a gray page, and a colour page that
    // is not prefetched for the advanced threshold.
    if (format == ENGINE_FORMAT_GRAY && hardware != 0 && switching != 0) on = 0;
    if (format == ENGINE_FORMAT_COLOR && hardware != 0 && switching != 0 && prefetch == 0 && advanced == 0)
        on = 0;
    *enabled = on;
    return ENGINE_OK;
}

EngineStatus CBleach_LoadSettings(int32_t store, BleachSettings* s, int32_t colour) {
    if (s == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    std::memset(s, 0, sizeof *s);
    s->clusterDistance = 2;
    s->minBackgroundPercent = 15;
    s->maxBrightnessDiff = 50;
    s->maxDarknessDiff = 30;
    s->maxChannelDiff = 25;
    s->whiteLevel = 224;
    s->lightGrayLevel = 164;
    s->channelSpread = 16;
    s->coOccurrenceThreshold = 50;
    EngineStatus rc = ReadInt(store, "CBleach.Do_Shading_Removal.Bool", 0, &s->shadingRemoval);
    if (rc >= 0) rc = ReadInt(store, "CBleach.Co_Occurrence_Threshold.Int", 50, &s->coOccurrenceThreshold);
    if (rc >= 0) rc = ReadInt(store, "Color.BackgroundBleach.Snap.To.White.Enable", 0, &s->snapToWhite);
    int32_t choice = BLEACH_CHOICE_KEEP;
    if (rc >= 0) rc = ReadInt(store, " Color.BackgroundBleach.Choice", BLEACH_CHOICE_KEEP, &choice);
    if (rc < 0) return rc;
    const bool white = choice == BLEACH_CHOICE_WHITE || (choice == BLEACH_CHOICE_KEEP && s->snapToWhite == 1);
    s->snap = choice == BLEACH_CHOICE_WHITE || choice == BLEACH_CHOICE_BLACK ? 1 : 0;
    if (white || choice == BLEACH_CHOICE_BLACK) {
        const char* which = white ? "White" : "Black";
        const uint8_t fallback = white ? 255 : 0;
        char key[64];
        uint8_t* out[4] = {&s->snapRed, &s->snapGreen, &s->snapBlue, &s->snapGray};
        const char* names[4] = {"Red", "Green", "Blue", "Gray"};
        for (int i = 0; i < 4 && rc >= 0; ++i) {
            std::snprintf(key, sizeof key, "CBleach.Snap_%s_%s.Byte", which, names[i]);
            rc = ReadByte(store, key, fallback, out[i]);
        }
    }
    if (rc >= 0) rc = ReadByte(store, "CBleach.Snap_White_White_Thr.Int", 224, &s->whiteLevel);
    if (rc >= 0) rc = ReadByte(store, "CBleach.Snap_White_Light_Gray_Thr.Int", 164, &s->lightGrayLevel);
    if (rc >= 0) rc = ReadByte(store, "CBleach.Snap_White_Channel_Diff.Int", 16, &s->channelSpread);
    int32_t aggressiveness = kNeutral;
    if (rc >= 0) rc = ReadInt(store, "Color.BackgroundBleach.Aggressiveness", kNeutral, &aggressiveness);
    if (rc < 0) return rc;
    const int32_t d = aggressiveness - kNeutral;
    const char* kind = colour == 1 ? "Color" : "Gray";
    if ((rc = ReadCorrected(store, kind, "Cluster_Dist", 2, 2.0 / 127, d, &s->clusterDistance)) < 0) return rc;
    if ((rc = ReadCorrected(store, kind, "Min_Background_Perc", 15, -10.0 / 127, d, &s->minBackgroundPercent)) < 0)
        return rc;
    if ((rc = ReadCorrected(store, kind, "Max_Brightness_Diff", 50, 30.0 / 127, d, &s->maxBrightnessDiff)) < 0)
        return rc;
    if ((rc = ReadCorrected(store, kind, "Max_Darkness_Diff", 30, 25.0 / 127, d, &s->maxDarknessDiff)) < 0)
        return rc;
    return ReadCorrected(store, kind, "Max_Channel_Diff", 25, 20.0 / 127, d, &s->maxChannelDiff);
}

int32_t CBleach_NearWhite(const BleachSettings& s, int32_t red, int32_t green, int32_t blue) {
    const int32_t W = s.whiteLevel, G = s.lightGrayLevel, S = s.channelSpread;
    if (G < W && G + S < 256) {
        // The line through (G + S, G) and (256, W): the smaller channel of each
        // pair must lie on or above it.
        const double t = double(W - G) / double(256 - S - G);
        const double u = W - 256 * t;
        const int32_t c[3] = {red, green, blue};
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                if (std::min(c[i], c[j]) < u + t * std::max(c[i], c[j])) return 0;
        return 1;
    }
    const int32_t level = G < W ? W : G;
    return red >= level && green >= level && blue >= level ? 1 : 0;
}

EngineStatus CBleach_BleachImage(const BleachSettings* settings, Tetragon page, EngineImage* image) {
    if (settings == nullptr || image == nullptr || image->rows == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (image->bits < 2) return ENGINE_OK;
    ImageOwner copy;
    EngineStatus rc = Image_Duplicate(*image, copy.get());
    if (rc < 0) return rc;
    return CBleach_BleachBackground(*copy, settings, page, image);
}

EngineStatus CBleach_BleachBackground(EngineImage source, const BleachSettings* settings, Tetragon page,
                                      EngineImage* target) {
    if (settings == nullptr || target == nullptr || source.rows == nullptr || target->rows == nullptr)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    const BleachSettings& s = *settings;
    if (target->channels != source.channels || target->width != source.width || target->height != source.height)
        return Engine_Error(ENGINE_BAD_CHANNELS);
    EngineStatus rc = Geometry_CheckImage(source);
    if (rc == ENGINE_OK) rc = Geometry_CheckImage(*target);
    if (rc < 0) return Engine_Error(rc);
    if (source.bits < 8) return Image_CopyPixelsInto(source, target);
    if (source.channels != 1 && source.channels != 3 && source.channels != 4) return Engine_Error(ENGINE_BAD_CHANNELS);

    const int32_t w = source.width, h = source.height, ch = source.channels;
    PoolArray<int32_t> first = PoolArray<int32_t>::Uninitialised(h);
    PoolArray<int32_t> last = PoolArray<int32_t>::Uninitialised(h);
    ImageOwner labels;
    ColorHistAreas areas;
    if (!first || !last || areas.Allocate() < 0) return Engine_Error(ENGINE_NO_MEMORY);
    if ((rc = Image_Alloc(labels.get(), 8, 1, -1, w, h, source.xDpi, source.yDpi, 0)) < 0) return rc;
    RowRange_FromTetra(&page, w, h, first.get(), last.get());
    int32_t counts[kClusters] = {}, background[kClusters] = {};
    ColorHistSummary sum{};
    rc = ColorHist_FindClusters(source, first.get(), last.get(), s.clusterDistance, s.minBackgroundPercent, kClusters,
                                kDarkLevel, areas.histogram, areas.labels, areas.clusters, counts, background, &sum);
    if (rc < 0) return rc;
    ColorHistCluster* clusters = areas.clusters;

    // The label of every pixel's colour bin, the whole image.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = source.rows[y];
        uint8_t* out = labels->rows[y];
        for (int32_t x = 0; x < w; ++x) {
            const int32_t bin = ch == 1 ? ColorCube_GrayBin(row[x]) : ColorCube_Bin(row + x * ch);
            const int32_t l = areas.labels[bin];
            out[x] = l >= 0 && l < kClusters ? uint8_t(l) : kNoLabel;
        }
    }

    if (s.coOccurrenceThreshold <= 100 && sum.backgroundCount >= 2) {
        const int32_t top = sum.highestBackground;
        int32_t pairs[kClusters * kClusters] = {};
        int32_t own[kClusters] = {};
        for (int32_t y = 0; y + 1 < h; ++y) {
            const uint8_t* row = labels->rows[y];
            const uint8_t* below = labels->rows[y + 1];
            const int32_t x0 = std::max(first[y] + 1, 1), x1 = std::min(last[y] - 2, w - 2);
            for (int32_t x = x0; x <= x1; ++x) {
                const int32_t m = row[x];
                if (m >= kClusters || background[m] != 1) continue;
                ++own[m];
                bool seen[kClusters] = {};
                const int32_t near[4] = {row[x + 1], below[x - 1], below[x], below[x + 1]};
                for (int32_t l : near)
                    if (l <= top && !seen[l]) {
                        seen[l] = true;
                        ++pairs[m * kClusters + l];
                    }
            }
        }
        GroupByCoOccurrence(pairs, own, top, s.coOccurrenceThreshold, background, clusters);
    }
    AdoptNearBackgrounds(s, background, clusters);
    const int32_t largest = sum.largest;
    if (s.shadingRemoval == 1) RemoveShading(largest, sum.total, background, clusters);

    const ColorHistCluster main = clusters[largest];
    const uint8_t mr = ToByte(main.red), mg = ToByte(main.green), mb = ToByte(main.blue);
    if (s.snap == 1 || (s.snapToWhite == 1 && CBleach_NearWhite(s, mr, mg, mb) == 1)) {
        const double sr = ch == 1 ? s.snapGray : s.snapRed, sg = ch == 1 ? s.snapGray : s.snapGreen,
                     sb = ch == 1 ? s.snapGray : s.snapBlue;
        for (int32_t i = 0; i < kClusters; ++i) {
            ColorHistCluster& c = clusters[i];
            if (i != largest && !(c.red == main.red && c.green == main.green && c.blue == main.blue)) continue;
            c.red = sr;
            c.green = sg;
            c.blue = sb;
        }
    }

    uint8_t colour[kClusters][3];
    for (int32_t i = 0; i < kClusters; ++i) {
        colour[i][0] = ToByte(clusters[i].blue);
        colour[i][1] = ToByte(clusters[i].green);
        colour[i][2] = ToByte(clusters[i].red);
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = source.rows[y];
        const uint8_t* lab = labels->rows[y];
        uint8_t* dst = target->rows[y];
        for (int32_t x = 0; x < w; ++x) {
            const int32_t l = lab[x];
            const bool bleach = l < kClusters && background[l] == 1;
            if (ch == 1) {
                dst[x] = bleach ? colour[l][1] : src[x];
                continue;
            }
            const uint8_t* from = bleach ? colour[l] : src + x * ch;
            dst[x * ch] = from[0];
            dst[x * ch + 1] = from[1];
            dst[x * ch + 2] = from[2];
        }
    }
    return ENGINE_OK;
}
