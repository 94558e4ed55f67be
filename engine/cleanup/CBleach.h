// CBleach.h: background bleach: its settings record and entry points as the
// frame and its wrapper (engine/core/modules/CBleachWrapper.cpp) use them.
//
//   CBleach_Enable, CBleach_LoadSettings, CBleach_BleachImage,
//   CBleach_BleachBackground, CBleach_NearWhite
//
// Entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Settings of one run; the five cluster values are corrected by the
// aggressiveness already.
struct BleachSettings {
    int32_t clusterDistance;        // colour-cube neighbourhood of the clustering (1..2 used)
    int32_t minBackgroundPercent;   // share of the page a background cluster holds
    int32_t maxBrightnessDiff;      // how much brighter a cluster may be to join a background
    int32_t maxDarknessDiff;        // how much darker
    int32_t maxChannelDiff;         // spread of the channel differences allowed then
    uint8_t whiteLevel;             // near-white test: white level
    uint8_t lightGrayLevel;         // near-white test: light-gray level
    uint8_t channelSpread;          // near-white test: channel spread
    int32_t shadingRemoval;         // 1: a bright tinted area joins the main background
    int32_t snap;                   // 1: the main background always takes the snap colour
    int32_t snapToWhite;            // 1: it does when it passes the near-white test
    uint8_t snapGray;
    uint8_t snapRed;
    uint8_t snapGreen;
    uint8_t snapBlue;
    int32_t coOccurrenceThreshold;  // percent of neighbour pairs that joins two backgrounds
};

// " Color.BackgroundBleach.Choice" (the key begins with a blank).
enum BleachChoice : int32_t {
    BLEACH_CHOICE_KEEP = 1,    // snap only to white, and only when asked
    BLEACH_CHOICE_WHITE = 2,   // the main background becomes the white colour
    BLEACH_CHOICE_BLACK = 3,   // the main background becomes the black colour
};

// enabled: "Color.BackgroundBleach.Enable", switched off for a bitonal output
// and where the scanner's hardware does the work. Reads the current side's
// data store; a store error is returned.
EngineStatus CBleach_Enable(int32_t store, int32_t* enabled);

// Fills the record from the store given (the "CBleach.Color_" keys when
// colour is 1, else the "CBleach.Gray_" keys). The first store error ends it.
EngineStatus CBleach_LoadSettings(int32_t store, BleachSettings* settings, int32_t colour);

// Bleaches the image in place inside the page: images below 2 bits are left
// alone (0). 0, or the code of CBleach_BleachBackground; -1 without memory.
EngineStatus CBleach_BleachImage(const BleachSettings* settings, Tetragon page, EngineImage* image);

// Writes source bleached into target (same channels and size, else -6):
// -3 for a resolution below 1, -4 for a size below 1, -5 for a stride too
// small; images below 8 bits are copied unchanged. Pixels of a background
// colour take their cluster's colour, the others the source pixel. Nothing
// is changed on a failure.
EngineStatus CBleach_BleachBackground(EngineImage source, const BleachSettings* settings,
                                      Tetragon page, EngineImage* target);

// 1 when (red, green, blue) is near white for the record's white level,
// light-gray level and channel spread, else 0.
int32_t CBleach_NearWhite(const BleachSettings& settings, int32_t red, int32_t green, int32_t blue);
