// HostSettings.h: the engine settings that only the engine's host may give, read from
// the process environment when the engine starts (OZMT_Init). Page input (the
// operations string, settings files, store keys) never reaches them.
//
//   TESSIVANE_DUMP_IMAGES      "1": the debug image dump may be turned on by a page's
//                              "CDumpImg.dump_src_images"; any other value: dumps off
//   TESSIVANE_DUMP_DIR         the dump folder, absolute (default: the per-user
//                              private folder of CDumpImg_DumpFolder)
//   TESSIVANE_COLOR_PROFILES   the colour-correction profile folder, absolute
//                              (default COLORCORR_DEFAULT_FOLDER)
#pragma once

#include "engine/core/base/EngineRecords.h"

// Applies the variables that are set; an unset one leaves its setting as it is. A
// relative folder is refused: its setting stays as it was, and dumps are turned off.
// 0, or -9 when a folder was refused (the others still applied).
EngineStatus Engine_ApplyHostSettings();
