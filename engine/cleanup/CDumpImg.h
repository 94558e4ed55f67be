// CDumpImg.h: the debug image dump: its records and entry points as the frame and its
// wrapper (engine/core/modules/CDumpImgWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
//
// Dumps are full page images in the clear: they are written only after a trusted
// caller has allowed them (CDumpImg_Configure), only into the configured private
// folder, and never over an older file. No store key chooses the folder.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/base/EngineRecords.h"

struct DumpImgSettings {
    int32_t dump;
    int32_t bytesPerPixel;
    int32_t current;
    std::string folder;         // the dump folder, ending in '/'
    std::string scanner;        // make "_" model, made safe for a file name
    int32_t truncateBottom;     // 1: uniform scanner background below the page left out
    int32_t fillerVariability;  // gray levels a background row may vary by
    int32_t sequencePresent;    // 1: "CDumpImg.dumped_image_sequence" was set
    int32_t sequenceValue;
};

// Process-wide dump switch, for a trusted caller only (never from page settings):
// allow 1 lets the store key "CDumpImg.dump_src_images" turn dumping on; folder is an
// absolute folder, or null for the per-user default ($XDG_STATE_HOME/tessivane/dumps,
// else ~/.local/state/tessivane/dumps). The folder is created 0700 when missing and
// must be a real folder of this user with no access for others before anything is
// written. -9 for a relative folder (the old setting kept).
EngineStatus CDumpImg_Configure(int32_t allow, const char* folder);
// The folder dumps go to (the configured or the default one; empty when none can be named).
std::string CDumpImg_DumpFolder();

EngineStatus CDumpImg_Enable(int32_t store, int32_t* enabled);

EngineStatus CDumpImg_LoadSettings(int32_t store, int32_t bytesPerPixel, int32_t current,
                                   DumpImgSettings* settings);

EngineStatus CDumpImg_DumpImage(int32_t mode, int32_t front, const DumpImgSettings* s1,
                                EngineImage image1, const DumpImgSettings* s2,
                                EngineImage image2);
// The same, answering the written paths (either may be null).
EngineStatus CDumpImg_DumpImageNamed(int32_t mode, int32_t front, const DumpImgSettings* s1,
                                     EngineImage image1, const DumpImgSettings* s2,
                                     EngineImage image2, std::string* name1, std::string* name2);

EngineStatus CDumpImg_SaveResults(int32_t store, const DumpImgSettings* settings);

// The height the dump keeps: rows from the bottom up that are uniform (1-bit: every
// whole byte equals the first byte of the last row; deeper: the first channel of
// every pixel within tolerance of it) are left out, at least one row kept.
int32_t CDumpImg_TrimBottom(EngineImage image, int32_t tolerance);

// The file name before the sequence fields: scanner, type ("_bw", "_gr", "_co"),
// "_" and the horizontal resolution (three digits at least), "_mc" with the
// sequence key. No folder.
std::string CDumpImg_NamePrefix(const DumpImgSettings& settings, EngineImage image);

// The next free sequence number for prefix in folder: the largest number of a
// matching dump plus 1, 0 when none matches.
int32_t CDumpImg_NextSequence(const std::string& folder, const std::string& prefix, int32_t multi);
