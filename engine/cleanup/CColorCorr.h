// CColorCorr.h: colour correction: its records and entry points as the frame and its
// wrapper (engine/core/modules/CColorCorrWrapper.cpp) use them. The module adds fields
// of its own after the listed ones; entries answer 0 or a negative module code.
//
// A profile is a file of 60 little-endian doubles (20 cubic-polynomial coefficients
// per output channel) and a 32-bit smoothing mode, read from the profile folder only:
// the name must be a bare file name. Up to nine profiles stay loaded as lookup
// tables for the life of the process, shared by every scan under one lock.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

constexpr int32_t COLORCORR_TEXT_ROOM = 256;   // characters of the folder and of the name
constexpr int32_t COLORCORR_SLOTS = 9;         // profiles kept loaded
constexpr int32_t COLORCORR_COEFFICIENTS = 60; // 20 per output channel
constexpr int32_t COLORCORR_TABLE_SIDE = 128;  // entries per channel (values halved)
constexpr const char* COLORCORR_DEFAULT_FOLDER = "/usr/share/tessivane/color-profiles/";
// The profile's file name (bare: looked up only in the profile folder), read
// from the current side's data store. The project installs "identity.prof",
// which maps every colour to itself (to the even value below an odd one).
constexpr const char* COLORCORR_PROFILE_KEY = "CColorCorr.ProfileName.String";

struct ColorCorrSettings {
    int32_t words[4];
    char folder[COLORCORR_TEXT_ROOM];  // ends in '/'; the name is appended directly
    char name[COLORCORR_TEXT_ROOM];
};

// The folder profiles are read from, for a trusted caller: an absolute folder, or
// null for COLORCORR_DEFAULT_FOLDER. -9 for a relative or overlong folder (the old
// one kept).
EngineStatus CColorCorr_SetProfileFolder(const char* folder);

EngineStatus CColorCorr_Enable(int32_t store, int32_t* enabled);

// The folder is the configured one; the name comes from COLORCORR_PROFILE_KEY
// (empty when absent; a longer name is cut to 255 characters). 0 or a store
// error.
EngineStatus CColorCorr_LoadSettings(int32_t store, ColorCorrSettings* settings);

// Corrects a 24-bit image in place through the profile (other depths stay as they
// are). 0; -1 no memory for a table; -2 the profile cannot be opened (also a name
// that is empty or not a bare file name); -8 a file shorter than 484 bytes or
// holding a coefficient that is not a finite number. A -2 or -8 is explained on
// standard error with the profile's name and folder.
EngineStatus CColorCorr_CorrectColors(EngineImage* image, const ColorCorrSettings* settings);

// Fills a table of 128 x 128 x 128 entries of three bytes, indexed by the halved
// channel values (byte 0 slowest), from the 60 coefficients.
void CColorCorr_BuildTable(const double* coefficients, uint8_t* table);

// Drops every loaded profile (tests, and a caller that replaced the profile files).
void CColorCorr_ClearCache();
