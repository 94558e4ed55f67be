// input.h: the runner's own readers of the page files other programs write.
//
//   ReadRunnerInput   a BMP, PNG or binary PNM file into an engine image
//
// The engine's BMP reader takes what the engine itself writes (1, 4, 8 and
// 24 bits with a BITMAPINFOHEADER); other programs write more kinds, and PNG
// not at all. The runner reads those two formats itself:
//   BMP: 1, 4 and 8-bit palettes (also RLE4 and RLE8), 16-bit (5-5-5, or
//        bit fields), 24-bit, 32-bit (x8r8g8b8 or bit fields, with alpha
//        from a V4 or V5 header); core (OS/2 1), info, V2, V3, V4 and V5
//        headers; bottom-up and top-down rows.
//   PNG: every kind libpng reads (palettes, gray, 16-bit, alpha).
//   PNM: binary PBM, PGM and PPM (8 or 16-bit samples), read from the file
//        into the page a piece of rows at a time.
// A page of black and white only becomes a 1-bit image, a page of grays an
// 8-bit one, anything else 24-bit colour; transparency is laid on white.
// The resolution comes from the file (BMP pixels per metre, PNG pHYs in
// metres); 0 when it gives none (PNM never does).
#pragma once

#include <string>

#include "engine/core/frame/Ozmt.h"

enum RunnerInput {
    RUNNER_INPUT_READ = 0,      // *image holds the page
    RUNNER_INPUT_FAILED = 1,    // *why says what is wrong with the file
    RUNNER_INPUT_NOT_MINE = 2,  // none of these: the engine's readers take it
};

// Reads path into *image (an empty record, released by the caller with
// OZMT_ReleaseImage also after a failure).
RunnerInput ReadRunnerInput(const std::string& path, EngineImage* image, std::string* why);
