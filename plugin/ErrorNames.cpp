// Error code to translation key; codes not listed are "internalError".
#include "plugin/ErrorNames.h"

#include <cstddef>

namespace {

// Maps numeric error codes to translation keys through a constant table that ErrorNameOf searches
// from the start.
struct ErrorName {
  int code;
  const char* name;
};

// Several codes may share a key, but a code should appear once, since the first match wins.
constexpr ErrorName kErrorNames[] = {
    {4, "dsmFail"},       {8, "dsmFail"},       {24, "dsmFail"},       {5, "xferFail"},     {6, "xferFail"},
    {28, "xferFail"},     {78, "xferFail"},     {9, "dsOpen"},         {25, "dsOpen"},      {26, "dsOpen"},
    {27, "dsOpen"},       {81, "dsOpen"},       {19, "userCancel"},    {22, "helperDll"},   {40, "helperDll"},
    {59, "helperDll"},    {23, "driverCrash"},  {29, "fileFail"},      {32, "fileFail"},    {33, "fileFail"},
    {34, "fileFail"},     {36, "fileFail"},     {39, "fileFail"},      {41, "fileFail"},    {42, "fileFail"},
    {45, "fileFail"},     {47, "fileFail"},     {51, "fileFail"},      {52, "fileFail"},    {54, "fileFail"},
    {67, "fileFail"},     {69, "fileFail"},     {70, "fileFail"},      {71, "fileFail"},    {72, "fileFail"},
    {73, "fileFail"},     {35, "outOfMemory"},  {63, "dllVersion"},    {75, "tooManyImages"}, {76, "paperJam"},
    {77, "doubleFeed"},   {79, "doorOpen"},
};
// Stops the build when the table's size changes, so adding or removing a code means updating this
// count too.
static_assert(sizeof kErrorNames / sizeof kErrorNames[0] == 42, "42 named codes");

}  // namespace

// Code 76 gives "paperJam"; an unlisted code such as 1 falls through to "internalError". The
// results are string literals, so callers never free them.
const char* ErrorNameOf(int code) {
  for (const ErrorName& e : kErrorNames)
    if (e.code == code) return e.name;
  return "internalError";
}
