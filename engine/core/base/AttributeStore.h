// AttributeStore.h: the engine's process-wide key/value store.
//
//   Readers      Attr_GetInt, Attr_GetByte, Attr_GetDouble, Attr_GetString, Attr_GetBuffer,
//                Attr_GetBufferSize
//   Writers      Attr_SetInt, Attr_SetDouble, Attr_SetString, Attr_SetBuffer
//   Images       Attr_FindImage, Attr_GetImage, Attr_NameImageEntry, Attr_EntryImage,
//                Attr_ImageHandle, Attr_AllocStoreImage, Attr_ImageStride,
//                Attr_SetImageProperty, Attr_SetImageField, Attr_GetImageDpi,
//                Attr_ReleaseStoreImage, Attr_FreeStoreImage
//   Sides        Attr_SetCurrentSide, Attr_GetCurrentSide, Attr_SideDataStore,
//                Attr_SideSettingsStore, Attr_CheckStoreIndex, Attr_ParentStore
//   Lifecycle    Attr_ClearAll, Attr_FreeAll
//   Helpers      Attr_StripTypeSuffix
//
// Five stores (AttrStoreId): 0 page-level settings, 1 and 2 front and back settings, 3 and
// 4 front and back data. Each has fixed tables (1024 integers, 256 each of
// doubles, strings, buffers and images) filled from the front; a lookup stops
// at the first empty name. Names compare without regard to ASCII case.
// Reads of integers, bytes and strings also try the key with its type suffix
// removed and with the kind's suffixes; doubles and buffers match only the
// key as given. A read that finds nothing falls back from store 3 to 1 to 0,
// from 4 to 2 to 0, and from 1 or 2 to 0. Writes store the exact name in the
// named store only. Every value access names the property "Attribute.Value".
//
// Limits: names hold at most 99 characters and strings 255. A longer key is
// refused (readers answer 2, writers -9); a longer string value is cut to 255
// characters. A full table drops a write (the writer still answers 0, as
// callers expect) and counts it in droppedWrites.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/base/Text.h"

// The five stores. A read that misses falls back along the parents: a side's
// data store to its settings store, a settings store to the page store.
enum AttrStoreId : int32_t {
    ATTR_STORE_PAGE = 0,             // page-level settings
    ATTR_STORE_FRONT_SETTINGS = 1,
    ATTR_STORE_BACK_SETTINGS = 2,
    ATTR_STORE_FRONT_DATA = 3,
    ATTR_STORE_BACK_DATA = 4,
};
// Which side a side lookup (Attr_SideDataStore, Attr_SideSettingsStore) asks for.
enum AttrSide : int32_t {
    ATTR_SIDE_OTHER = 0,
    ATTR_SIDE_CURRENT = 1,
};
// "front_current_bag.Bool" names the current side: 1 the front, 0 the back.
enum AttrCurrentSide : int32_t {
    ATTR_CURRENT_BACK = 0,
    ATTR_CURRENT_FRONT = 1,
};

constexpr int32_t ATTR_STORE_COUNT = 5;
constexpr int32_t ATTR_INT_ENTRIES = 1024;
constexpr int32_t ATTR_ENTRIES = 256;
constexpr size_t ATTR_NAME_SIZE = 100;
constexpr size_t ATTR_STRING_SIZE = 256;
constexpr const char* ATTR_PROPERTY = "Attribute.Value";

struct AttrIntEntry {
    char name[ATTR_NAME_SIZE];
    int32_t value;
};
struct AttrDoubleEntry {
    char name[ATTR_NAME_SIZE];
    double value;
};
struct AttrStringEntry {
    char name[ATTR_NAME_SIZE];
    char value[ATTR_STRING_SIZE];
};
struct AttrBufferEntry {
    char name[ATTR_NAME_SIZE];
    uint8_t* data;
    int32_t size;
};
struct AttrImageEntry {
    char name[ATTR_NAME_SIZE];
    StoreImage image;
    uint32_t generation;   // counts replacements of the pixels (debugging stale views)
};

struct AttrStoreTables {
    AttrIntEntry ints[ATTR_INT_ENTRIES];
    AttrDoubleEntry doubles[ATTR_ENTRIES];
    AttrStringEntry strings[ATTR_ENTRIES];
    AttrBufferEntry buffers[ATTR_ENTRIES];
    AttrImageEntry images[ATTR_ENTRIES];
};

struct AttributeStore {
    AttrStoreTables stores[ATTR_STORE_COUNT];
    uint32_t droppedWrites;   // writes lost to a full table
};

extern AttributeStore g_attributeStore;

// Copies key into out (outSize bytes) without at most one trailing type
// suffix: ".Int"; ".Bool" or ".Byte"; ".Double" or ".String"; ".Str"; ".Buffer".
void Attr_StripTypeSuffix(char* out, size_t outSize, const char* key);

// Readers: 0 found, 2 absent or wrong property, -16 bad store index.
EngineStatus Attr_GetInt(int32_t store, const char* key, const char* property, int32_t* out);
EngineStatus Attr_GetByte(int32_t store, const char* key, const char* property, uint8_t* out);
EngineStatus Attr_GetDouble(int32_t store, const char* key, const char* property, double* out);
// At most size - 1 characters, always terminated; size 0 writes nothing.
EngineStatus Attr_GetString(int32_t store, const char* key, const char* property, char* out,
                            int32_t size);
// Copies min(stored, *size) bytes; *size becomes the copied count.
EngineStatus Attr_GetBuffer(int32_t store, const char* key, const char* property, void* data,
                            int32_t* size);
// The stored byte count of a buffer (same lookup as Attr_GetBuffer), 0 when absent.
EngineStatus Attr_GetBufferSize(int32_t store, const char* key, const char* property, int32_t* size);

// Writers: 0 (also when the table is full or the property is wrong), -16 bad
// store index, -9 key too long or (buffers) bad size or no memory.
EngineStatus Attr_SetInt(int32_t store, const char* key, const char* property, int32_t value);
EngineStatus Attr_SetDouble(int32_t store, const char* key, const char* property, double value);
EngineStatus Attr_SetString(int32_t store, const char* key, const char* property,
                            const char* text);
EngineStatus Attr_SetBuffer(int32_t store, const char* key, const char* property,
                            const void* data, int32_t size);

// Image entries.
EngineStatus Attr_FindImage(int32_t store, const char* key, AttrImageEntry** entry);
// With fallback; when absent everywhere answers 2 and gives the first empty
// entry of the asked store, or null when its image table is full.
EngineStatus Attr_GetImage(int32_t store, const char* key, AttrImageEntry** entry);
EngineStatus Attr_NameImageEntry(int32_t store, const char* key, AttrImageEntry* entry);
EngineStatus Attr_EntryImage(AttrImageEntry* entry, StoreImage** image);
StoreImage* Attr_ImageHandle(StoreImage* image, EngineStatus* status);
// Mode 2: a pixel block of stride x height and a row table into it; -9 on
// no memory or a size that does not fit.
EngineStatus Attr_AllocStoreImage(StoreImage* image, int32_t mode);
EngineStatus Attr_ImageStride(int32_t width, int32_t bitsPerSample, int32_t samplesPerPixel,
                              int32_t* stride);
EngineStatus Attr_SetImageProperty(StoreImage* image, int32_t id, int32_t value);
EngineStatus Attr_SetImageField(StoreImage* image, int32_t code, int32_t value,
                                EngineStatus* status);
int32_t Attr_GetImageDpi(const StoreImage* image, int32_t code, EngineStatus* status);
EngineStatus Attr_ReleaseStoreImage(StoreImage* image);
void Attr_FreeStoreImage(StoreImage* image);

// Sides: "front_current_bag.Bool" says which side is being worked on.
constexpr const char* ATTR_CURRENT_SIDE_KEY = "front_current_bag.Bool";
EngineStatus Attr_SetCurrentSide(int32_t store, int32_t value);
EngineStatus Attr_GetCurrentSide(int32_t store, int32_t* out);
// which ATTR_SIDE_CURRENT: the current side's data store (ATTR_STORE_FRONT_DATA
// or ATTR_STORE_BACK_DATA); ATTR_SIDE_OTHER: the other side's.
EngineStatus Attr_SideDataStore(int32_t store, int32_t which, int32_t* out);
// The same with the settings stores.
EngineStatus Attr_SideSettingsStore(int32_t store, int32_t which, int32_t* out);
EngineStatus Attr_CheckStoreIndex(int32_t store, const char* ignored1, const char* ignored2,
                                  int32_t* out);
// The store a read falls back to: the page store for the page and settings
// stores, a side's settings store for its data store; -16 for a bad index.
int32_t Attr_ParentStore(int32_t store);

// Empties every name and forgets every pointer, releasing nothing.
void Attr_ClearAll();
// Releases every buffer block and image; names stay.
EngineStatus Attr_FreeAll();
