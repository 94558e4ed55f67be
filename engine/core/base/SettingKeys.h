// SettingKeys.h: every settings key the page modules and the page road read,
// each with the range of values it may take.
//
//   Table     SettingKeys_All, SettingKeys_Find
//   Holding   SettingKeys_HoldInt, SettingKeys_HoldDouble
//   Checking  SettingKeys_SetCheckHook
//
// Settings files and the operations string are outside input (a web page
// gives any number through its engine settings text), so the readers of
// ModuleStore.h and the modules' own readers hold every value they read
// within the range its key has here: a count, size, distance, percentage or
// level outside its range is moved to the nearer end, and a double that is no
// number or infinite is refused (the key keeps its default, as if absent). A
// switch keeps every value (only 1 switches most of them on, so 2 is off and
// must stay so). A key's default (the value a reader uses when the key is
// absent) lies inside its range and is never changed. The fuzz target of the
// page modules draws its keys from the same table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"

enum SettingType : int32_t {
    SETTING_INT = 0,     // read as a 32-bit integer (also the byte keys)
    SETTING_DOUBLE = 1,  // read as a double
};

// The closed range low..high of the values a key may take.
struct SettingRange {
    double low;
    double high;
};

// One key: its name as the readers ask for it, its type and its range.
struct SettingKey {
    const char* key;
    SettingType type;
    SettingRange range;
};

// The whole table; *count gets its length.
const SettingKey* SettingKeys_All(size_t* count);
// The entry of a key (the exact name a reader asks for); null when the table
// has none.
const SettingKey* SettingKeys_Find(const char* key);

// Gives *value, just read for key, its final form: found false (the key was
// absent) sets *value to fallback; a found value outside the key's range is
// moved to the nearer end. Always ENGINE_OK. A key missing from the table
// passes as read (the check hook hears of it).
EngineStatus SettingKeys_HoldInt(const char* key, int32_t fallback, bool found, int32_t* value);
// The same for a double; a found value that is no number or infinite is
// refused: *value gets fallback. Always ENGINE_OK.
EngineStatus SettingKeys_HoldDouble(const char* key, double fallback, bool found, double* value);

// Test hook: hears of every read of a key the table misses, or whose default
// lies outside its range (problem says which). Null removes it. Not for use
// while pages are processed on other threads.
typedef void (*SettingKeysCheckHook)(const char* key, SettingType type, double fallback, const char* problem,
                                     void* user);
void SettingKeys_SetCheckHook(SettingKeysCheckHook hook, void* user);
