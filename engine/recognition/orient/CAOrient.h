// CAOrient.h: automatic orientation: the module's settings and results
// records and entry points, as the frame and its wrapper
// (engine/core/modules/CAOrientWrapper.cpp) use them, and its own.
//
//   Module       CAOrient_Enable, CAOrient_LoadSettings, CAOrient_DetectOrientation,
//                CAOrient_SaveResults, CAOrient_FreeNets
//   Settings     OrientSettings, OrientResult
//   Sides        CAOrient_ClassifyPage, CAOrient_ApplyCrossSide
//   Binariser    CAOrient_ClassifyComponents
//   Votes        CAOrient_DecideScript, CAOrient_PickScript, CAOrient_WalkStep
//   Candidates   OrientFilterLimits, CAOrient_FilterComponent (also page detection's
//                resolution estimate)
//
// The module picks character-sized components of the side's 1-bit image
// inside its page tetragon, in a fixed scattered order (a prime step through
// the component list), lets every enabled script net judge each one in the
// four orientations, and counts a vote for an orientation whenever a net is
// sure enough (its best output beats the others by the script's threshold).
// A script's votes decide when the winner has enough votes and the
// neighbouring (cross) and opposite orientations stay below their shares of
// it; among the scripts, the one whose other votes are the smallest share of
// its winner's is taken. A page of white text on black is found by the share
// of black in its middle and voted on its white components, and a second run
// on the other polarity settles a page whose first run did not decide. A side
// with no decision at all takes the other side's, mirrored (a page turned
// clockwise shows its back turned counter-clockwise).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/Components.h"
#include "engine/recognition/orient/OrientNets.h"

// Scripts of the built-in nets and the user nets, in slot order; slots 7 and
// 8 are empty.
constexpr int32_t ORIENT_SCRIPTS = 14;

struct OrientSettings {
    int32_t enabled;                 // not read by the module
    char netFolder[256];             // the folder given to CAOrient_LoadSettings
    int32_t speedAccuracy;
    int32_t numActToAvg;
    int32_t minCompCount;
    int32_t minAcceptanceCount;
    int32_t confidenceThreshold[ORIENT_SLOT_COUNT];
    int32_t maxCrossPerc[ORIENT_SLOT_COUNT];
    int32_t maxOppositePerc[ORIENT_SLOT_COUNT];
    int32_t maxTransitionsComplex;
    int32_t maxTransitionsSimple;
    int32_t minWidthHeight;
    int32_t maxBlacknessPerc;
    int32_t minBlacknessPerc;
    int32_t maxCompPageRatio;
    int32_t minPixels;
    int32_t thrAngleDev45;
    double maxWhHwRatio;
    double aspectRatioAllow;
    double aspectRatioKill;
    int32_t tryOtherPolarity;
    int32_t alwaysTryBothPolarities;
    int32_t invertImage;
    int32_t forceOrientationDecision;
    int32_t ifNotConfidentUseOtherSide;
    uint32_t scriptMask;  // bit 1 << (slot - 1) per enabled script
    // Joined paths of the user nets; empty when the name was refused.
    char userNetPath[ORIENT_USER_NETS][ORIENT_PATH_ROOM];
    int32_t userComplex[ORIENT_USER_NETS];
};

// Orientation of one side: code 0-3 (quarter turns clockwise of the page;
// turning it back by as many counter-clockwise turns sets it upright) and
// confidence 0-100.
struct OrientResult {
    int32_t orientation;
    int32_t confidence;
};

// Votes of one run: per slot the four orientation counts and the accepted
// count (64-bit: a dithered page can have millions of components).
struct OrientVoteTable {
    int64_t votes[ORIENT_SLOT_COUNT][ORIENT_OUTPUTS];
    int64_t accepted[ORIENT_SLOT_COUNT];
};

// 1 in enabled when "DetectOrientation.Enable" of the current side's data
// store (default 0) is not 0. 0 or the store's negative code.
EngineStatus CAOrient_Enable(int32_t store, int32_t* enabled);

// Writes the side's code and confidence: "DetectOrientation.Found.Front" and
// "AutoOrientation.Confidence.Front" for front 1, "DetectOrientation.Found.back"
// and "AutoOrientation.Confidence.Back" otherwise. 0 or the store's code.
EngineStatus CAOrient_SaveResults(int32_t store, int32_t orientation, int32_t confidence,
                                  int32_t front);

// Releases every loaded net (OZMT_Shutdown); the next classification loads
// them again. Returns 0.
EngineStatus CAOrient_FreeNets();

// Reads every key of the module from the store (absent keys keep their
// defaults), then joins each user net's file name to folder (trusted; empty
// or relative: the net folder, see OrientNet_JoinUserPath), sets the script
// mask from the Enabled values that are exactly 1 and changes each enabled
// slot's confidence threshold by 3 - 3 x Num_Act_To_Avg. Notes:
//   (1) a user file name that is not bare, or over 255 characters, or joins
//       to a path over 255, leaves that net's path empty: enabling it then
//       fails with -21, as a file that cannot be opened does;
//   (2) Min_Acceptance_Count below 1 is taken as 1 (its share tests divide
//       by the winner's count).
// Returns 0 or the first store error.
EngineStatus CAOrient_LoadSettings(int32_t store, OrientSettings* settings, const char* folder);

// The decision for one side of a 1-bit image (0 = black) inside the
// tetragon. votes (may be null) gets the four votes the decision rests on.
// An image that is not 1-bit gets code 0 and confidence 0 (no decision).
// Returns 0; -20 for Speed_Accuracy below 1; -5 for a stride too small for
// the width; -9 for an image without rows; -21 for an enabled user net
// that cannot be opened; -1 for no memory; toolkit errors as they are.
EngineStatus CAOrient_ClassifyPage(EngineImage image, const OrientSettings* settings,
                                   Tetragon page, OrientResult* result, int64_t votes[ORIENT_OUTPUTS]);

// Side A and, when twoSides is 1, side B (result B may then not be null),
// then the cross-side rule when side A's If_Not_Confident_Use_Other_Side is
// 1. The first failing side's code is returned; its result is unspecified.
EngineStatus CAOrient_DetectOrientation(int32_t twoSides, const OrientSettings* settingsA,
                                        Tetragon pageA, EngineImage imageA, OrientResult* resultA,
                                        const OrientSettings* settingsB, Tetragon pageB,
                                        EngineImage imageB, OrientResult* resultB);

// A side of confidence 0 takes the other side's code and confidence when
// that is above 0, 1 and 3 exchanged (the back of a page turned clockwise
// is turned counter-clockwise).
void CAOrient_ApplyCrossSide(OrientResult* a, OrientResult* b);

// The binariser's character test: fills output (1-bit, the image's size)
// white and draws into it, as 0-pixels, each visited component of items
// that an enabled net recognises confidently, until Min_Acceptance_Count
// are found; found gets their number. Errors as CAOrient_ClassifyPage, -9
// for an image that is not 1-bit or an output of another size.
EngineStatus CAOrient_ClassifyComponents(EngineImage image, const OrientSettings* settings,
                                         const ComponentItem* items, int32_t count, int32_t* found,
                                         EngineImage* output);

// One script's decision on votes v of slot: the first largest count d, and
// accepted 1 when v[d] reaches Min_Acceptance_Count, both neighbours stay
// below the slot's cross percentage of v[d] and the opposite at most its
// opposite percentage. Returns d when accepted, d + 4 otherwise.
int32_t CAOrient_DecideScript(const int64_t v[ORIENT_OUTPUTS], int32_t slot,
                              const OrientSettings* settings, int32_t* accepted);

// The script whose decision stands (see OrientPage.cpp); slot and code in
// and out (the caller sets code first).
void CAOrient_PickScript(const OrientVoteTable* table, const OrientSettings* settings,
                         int32_t* slot, int32_t* code);

// The walk's step through count components: 997, or 991 when count is a
// multiple of 997 (both prime, so every component is visited once).
int32_t CAOrient_WalkStep(int64_t count);

// ---- Character candidates --------------------------------------------------

// Resolution the size limits are given at.
constexpr int32_t ORIENT_LIMITS_DPI = 200;

// The limits of the component tests, from the module's settings.
struct OrientFilterLimits {
    int32_t minPixels;            // pixel count at 200 dpi
    int32_t minWidthHeight;       // width and height at 200 dpi
    double maxWhHwRatio;          // width / height and height / width
    int32_t maxCompPageRatio;     // longer side <= image's longer side / this
    int32_t minBlacknessPerc;     // ink share of the box above this
    int32_t maxBlacknessPerc;     // and below this
    double aspectRatioKill;       // moment ratio below this: rejected
    double aspectRatioAllow;      // from this on any axis angle passes
    int32_t thrAngleDev45;        // else the axis is this far from 45 degrees
    int32_t maxTransitionsComplex;
    int32_t maxTransitionsSimple;
};

// Tests one component of image (the image its runs came from, dpi its
// horizontal resolution). rowProfile and columnProfile hold the image's
// height and width of 16-bit counters. Out: passes 1 or 0, complex 1 when
// more than a third of its rows or columns cross more than
// maxTransitionsSimple strokes. Returns 0 or the profile's error.
EngineStatus CAOrient_FilterComponent(const ComponentItem& item, EngineImage image,
                                      const OrientFilterLimits& limits, uint16_t* rowProfile,
                                      uint16_t* columnProfile, int32_t* passes, int32_t* complex);
