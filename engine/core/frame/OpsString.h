// OpsString.h: reading the operations string of page processing.
//
//   Ops_FindTag                a tag outside every <...> value
//   Ops_ReadNumber, Ops_ReadDouble
//                              a number right after a tag (range-checked)
//   ProcessPage_GetTagValue    the <...> text right after a tag
//   ProcessPage_SetBarcodeTypes, ProcessPage_EnableBarcodeType,
//   ProcessPage_SetBarcodeDirections, ProcessPage_SetExternalCorners,
//   ProcessPage_SetCameraPreset,
//   ProcessPage_ParseTwoNumbers, ProcessPage_ParseFourNumbers,
//   ProcessPage_FileTypeFromName, ProcessPage_ShiftSideCurve
//
// Tags are plain, case-sensitive texts found anywhere in the string, except
// inside a <...> value: a path or a setting that contains tag text switches
// nothing on. A value in angle brackets must follow its tag (blanks allowed
// between), so one tag never takes another tag's value. Numbers are read
// with strtol/strtod and clamped to 32-bit range.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/base/EngineRecords.h"

// Position of the first occurrence at or after from outside <...>, or npos.
size_t Ops_FindTag(const std::string& ops, const char* tag, size_t from = 0);
inline bool Ops_HasTag(const std::string& ops, const char* tag) {
    return Ops_FindTag(ops, tag) != std::string::npos;
}
// The decimal integer right after position pos (leading blanks and a sign
// allowed); false when no digit follows.
bool Ops_ReadNumber(const std::string& ops, size_t pos, int32_t* value);
bool Ops_ReadDouble(const std::string& ops, size_t pos, double* value);
// The tag's number: false when the tag is absent or no digit follows it.
bool Ops_TagNumber(const std::string& ops, const char* tag, int32_t* value);

// Finds the tag and the <...> value right after it. Returns true with the
// text when found and shorter than maxLength + 1; *tooLong 1 when the value
// was longer (the tag then counts as absent).
bool ProcessPage_GetTagValue(const std::string& ops, const char* tag, size_t maxLength,
                             std::string* value, int32_t* tooLong, size_t from = 0,
                             size_t* tagPos = nullptr);

// The digits and commas right after the tag: each number enabled; -88 for an
// empty list or an unknown number; stops at 0 or after 100 numbers.
EngineStatus ProcessPage_SetBarcodeTypes(int32_t store, const std::string& ops, size_t afterTag);
EngineStatus ProcessPage_EnableBarcodeType(int32_t store, int32_t number);
EngineStatus ProcessPage_SetBarcodeDirections(int32_t store, int32_t flags);
EngineStatus ProcessPage_SetExternalCorners(const std::string& ops, int32_t dataStore,
                                            const char* cornersTag, const char* sidesTag);
// The camera device's preset settings (page detection's camera model, edge
// cleanup, contrast and the clarity sliders), written before the later tags
// so that they can override it; the first store failure.
EngineStatus ProcessPage_SetCameraPreset(int32_t store);
// -88 when the label is absent in text; two numbers right after the label,
// or four from the second character after it.
EngineStatus ProcessPage_ParseTwoNumbers(const char* label, const std::string& text, size_t from,
                                         double out[2]);
EngineStatus ProcessPage_ParseFourNumbers(const char* label, const std::string& text, size_t from,
                                          double out[4]);

// 1 BMP, 2 JPEG, 3 TIFF, 4 PNM; 0 unsuitable. The name may get ".tif" appended.
int32_t ProcessPage_FileTypeFromName(std::string* name, int32_t bits);
void ProcessPage_ShiftSideCurve(double dx, double dy, SideCurve* curve);
