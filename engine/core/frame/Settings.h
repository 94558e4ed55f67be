// Settings.h: the engine's settings files and inline property texts.
//
//   Settings_LoadBag, Settings_LoadXml, Settings_LoadProperty
//   Settings_StoreValue, Settings_TypeFromKey, Settings_RemoveBlanks
//   Settings_IsReservedKey
//   Str_IsBlank, Str_CompareNoCasePrefix
//
// Two line-based formats write settings into one store:
//  - the bag file (".ini"): headers "[Root" 0x7F "defaults.bag" 0x7F
//    "Attribute.Value" 0x7F key 0x7F "Attribute.Value]" followed by "Size=",
//    "Type=" and "Value=" lines;
//  - the XML file (".xml"): property lines
//    <PropertyName="key" Value="value"> inside "<QOLDAR>" blocks or blocks
//    of the caller's document ids ("<QOLDAR_id>").
// The readers are tolerant, not general INI or XML parsers. A line ending in
// CR LF reads as one ending in LF.
//
// Settings files come from outside the engine, so they cannot write the keys
// the engine keeps for itself (progress function and its data, timing buffer,
// timing file path and switch), and their keys are limited to 99 characters.
// BUFFER values are stored with at most the bytes the value text holds; every
// reader of a buffer key takes it only at the size it expects (a table of 256
// bytes, whole records), so a file cannot make a reader overrun.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

constexpr int32_t SETTINGS_DOC_ID_SIZE = 255;

// 0 done; 1 the file cannot be opened; -23 store above 4; a storing failure
// ends the load with its code mapped through GXN_MapError.
EngineStatus Settings_LoadBag(int32_t store, const char* path);
// 0 done; 1 cannot open; -23 bad store; the first non-zero result of a
// property line ends the load with that result.
EngineStatus Settings_LoadXml(int32_t store, const char* path,
                              const char (*ids)[SETTINGS_DOC_ID_SIZE], int32_t idCount);
// 0 stored or no property in the line; -8 a key or value without its closing
// quote, or no value; -23 bad store; a storing failure mapped.
EngineStatus Settings_LoadProperty(int32_t store, const char* line);
// 0 stored or ignored (unknown type or size, reserved or over-long key), the
// writer's negative result, or -16 for a store above 4.
EngineStatus Settings_StoreValue(int32_t store, const char* key, const char* sizeText,
                                 const char* typeText, const char* valueText);
// "BYTE", "DOUBLE", "STRING" or "DWORD" from the key's last suffix.
void Settings_TypeFromKey(const char* key, char* typeOut, int32_t typeSize);
void Settings_RemoveBlanks(char* text);

// Keys the engine keeps for itself; settings files never write them.
bool Settings_IsReservedKey(const char* key);

// 1 when no printable character ('!' to '~') occurs before the terminator
// or the length, else 0.
int32_t Str_IsBlank(const char* text, int32_t length);
// 0 when the first length characters are equal without regard to case; 1
// when they differ or either text ends first.
int32_t Str_CompareNoCasePrefix(const char* text, const char* word, int32_t length);
