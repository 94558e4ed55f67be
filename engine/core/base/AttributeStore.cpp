// AttributeStore.cpp: fixed tables in static memory, linear case-insensitive
// lookups, fallback through the parent stores.
//
// Each entry's name has a hash of its lower-case form beside it (kept here,
// outside the tables, and set wherever a name is written), so a walk
// compares one number an entry and the names only where the numbers agree.
// The tables that are only ever written at their first empty entry (every
// one but the images) are named from the front without gaps, so each also
// keeps its entries chained by hash bucket in table order: a lookup follows
// one chain instead of walking the table, and finds the same entry the walk
// would (the first of that name; nothing lies past the first empty entry).
#include "engine/core/base/AttributeStore.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/core/base/Text.h"
#include "engine/core/base/Mem.h"

AttributeStore g_attributeStore;

namespace {

// Room for a name of 99 characters plus the longest suffix a reader adds.
constexpr size_t VARIANT_SIZE = ATTR_NAME_SIZE + 16;

bool BadStore(int32_t store) { return store < 0 || store >= ATTR_STORE_COUNT; }

bool RightProperty(const char* property) {
    return property != nullptr && std::strcmp(property, ATTR_PROPERTY) == 0;
}

// A key that fits a name (at most 99 characters).
bool KeyFits(const char* key) {
    return key != nullptr && std::strlen(key) < ATTR_NAME_SIZE;
}

bool EndsWithNoCase(const char* text, size_t len, const char* suffix) {
    size_t n = std::strlen(suffix);
    return len >= n && Str_CompareNoCase(text + len - n, suffix) == 0;
}

void CopyName(char* dest, const char* key) {
    std::strncpy(dest, key, ATTR_NAME_SIZE - 1);
    dest[ATTR_NAME_SIZE - 1] = '\0';
}

// FNV-1a of the first `limit` characters of text, each folded to lower case
// as Str_CompareNoCase folds it (A to Z only): names equal to that compare
// have equal hashes.
constexpr uint32_t kHashStart = 2166136261u;

// The hash continued from h over text, as if text followed what h hashed.
uint32_t NameHash(const char* text, size_t limit, uint32_t h = kHashStart) {
    for (size_t i = 0; i < limit && text[i] != '\0'; ++i) {
        const char c = text[i];
        h ^= uint8_t((c >= 'A' && c <= 'Z') ? c + 32 : c);
        h *= 16777619u;
    }
    return h;
}

// The hash of the name CopyName would store for key.
uint32_t StoredNameHash(const char* key) { return NameHash(key, ATTR_NAME_SIZE - 1); }

// The name hashes of every table, entry for entry.
struct NameHashes {
    uint32_t ints[ATTR_INT_ENTRIES];
    uint32_t doubles[ATTR_ENTRIES];
    uint32_t strings[ATTR_ENTRIES];
    uint32_t buffers[ATTR_ENTRIES];
    uint32_t images[ATTR_ENTRIES];
};
NameHashes g_nameHashes[ATTR_STORE_COUNT];

// The entries of a table named from the front, chained by bucket in table
// order. Links are entry index + 1 (0 ends a chain), so the zeroed state is
// an empty table; entries 0 .. used - 1 are named, the rest are empty.
constexpr int32_t kBuckets = 256;
struct NameChains {
    int32_t head[kBuckets];
    int32_t tail[kBuckets];
    int32_t next[ATTR_INT_ENTRIES];
    int32_t used;
};
struct StoreChains {
    NameChains ints, doubles, strings, buffers;
};
StoreChains g_chains[ATTR_STORE_COUNT];

int32_t BucketOf(uint32_t hash) { return int32_t(hash & (kBuckets - 1)); }

// One table with its hashes, and its chains where it has them.
template <typename Entry>
struct Table {
    Entry* entries;
    uint32_t* hashes;
    int32_t count;
    NameChains* chains;
};

// A name to look for, with its hash.
struct Name {
    const char* text;
    uint32_t hash;
};
Name NameOf(const char* text) { return Name{text, NameHash(text, SIZE_MAX)}; }

// Walks a table from its first entry to the first empty name; returns the
// first entry whose name equals `name` and that `accept` takes, else null.
// *firstEmpty gets the first empty entry (null when the table is full).
template <typename Entry, typename Accept>
Entry* Walk(const Table<Entry>& t, Name name, Accept accept, Entry** firstEmpty = nullptr) {
    if (firstEmpty != nullptr) *firstEmpty = nullptr;
    if (t.chains != nullptr) {
        const NameChains& c = *t.chains;
        if (firstEmpty != nullptr && c.used < t.count) *firstEmpty = &t.entries[c.used];
        for (int32_t link = c.head[BucketOf(name.hash)]; link != 0; link = c.next[link - 1]) {
            Entry& e = t.entries[link - 1];
            if (t.hashes[link - 1] == name.hash && Str_CompareNoCase(e.name, name.text) == 0 && accept(e)) return &e;
        }
        return nullptr;
    }
    for (int32_t i = 0; i < t.count; ++i) {
        if (t.entries[i].name[0] == '\0') {
            if (firstEmpty != nullptr) *firstEmpty = &t.entries[i];
            return nullptr;
        }
        if (t.hashes[i] == name.hash && Str_CompareNoCase(t.entries[i].name, name.text) == 0 &&
            accept(t.entries[i]))
            return &t.entries[i];
    }
    return nullptr;
}

template <typename Entry>
Entry* Walk(const Table<Entry>& t, Name name, Entry** firstEmpty = nullptr) {
    return Walk(t, name, [](const Entry&) { return true; }, firstEmpty);
}

// Names the entry at `at` of the table key (for a chained table, its first
// empty entry, which joins the end of its bucket's chain).
template <typename Entry>
void NameEntry(const Table<Entry>& t, Entry* at, const char* key) {
    CopyName(at->name, key);
    const int32_t i = int32_t(at - t.entries);
    const uint32_t hash = StoredNameHash(key);
    t.hashes[i] = hash;
    if (t.chains == nullptr) return;
    NameChains& c = *t.chains;
    const int32_t b = BucketOf(hash);
    c.next[i] = 0;
    if (c.tail[b] == 0) c.head[b] = i + 1;
    else c.next[c.tail[b] - 1] = i + 1;
    c.tail[b] = i + 1;
    c.used = i + 1;
}

// Name variants a reader tries in each store, in order: the base name
// with each suffix (the base hashed once).
struct Variants {
    char names[3][VARIANT_SIZE];
    uint32_t hashes[3];
    int count = 0;
    size_t baseLength;
    uint32_t baseHash;
    explicit Variants(const char* base) : baseLength(std::strlen(base)), baseHash(NameHash(base, SIZE_MAX)) {
        std::memcpy(names[0], base, baseLength);
    }
    void Add(const char* suffix) {
        char* name = names[count];
        if (count > 0) std::memcpy(name, names[0], baseLength);
        std::strcpy(name + baseLength, suffix);
        hashes[count] = NameHash(suffix, SIZE_MAX, baseHash);
        ++count;
    }
};

// Finds an entry for a reader: every variant in the asked store, then the
// same in the parent store, and so on.
template <typename Entry, typename TableOf, typename Accept>
Entry* Lookup(int32_t store, const Variants& v, TableOf table, Accept accept) {
    for (int32_t s = store; s >= 0;) {
        const Table<Entry> t = table(s);
        for (int i = 0; i < v.count; ++i) {
            Entry* e = Walk(t, Name{v.names[i], v.hashes[i]}, accept);
            if (e != nullptr) return e;
        }
        if (s == 0) break;
        s = Attr_ParentStore(s);
    }
    return nullptr;
}

// Finds or takes the entry a writer writes; null when the table is full.
template <typename Entry>
Entry* WriteEntry(const Table<Entry>& t, const char* key) {
    Entry* empty = nullptr;
    Entry* e = Walk(t, NameOf(key), &empty);
    if (e != nullptr) return e;
    if (empty == nullptr) {
        g_attributeStore.droppedWrites++;
        return nullptr;
    }
    NameEntry(t, empty, key);
    return empty;
}

Table<AttrIntEntry> IntTable(int32_t s) {
    return {g_attributeStore.stores[s].ints, g_nameHashes[s].ints, ATTR_INT_ENTRIES, &g_chains[s].ints};
}
Table<AttrDoubleEntry> DoubleTable(int32_t s) {
    return {g_attributeStore.stores[s].doubles, g_nameHashes[s].doubles, ATTR_ENTRIES, &g_chains[s].doubles};
}
Table<AttrStringEntry> StringTable(int32_t s) {
    return {g_attributeStore.stores[s].strings, g_nameHashes[s].strings, ATTR_ENTRIES, &g_chains[s].strings};
}
Table<AttrBufferEntry> BufferTable(int32_t s) {
    return {g_attributeStore.stores[s].buffers, g_nameHashes[s].buffers, ATTR_ENTRIES, &g_chains[s].buffers};
}
// One past the last image entry of each store named or handed out since the
// stores were last cleared: the entries past it are untouched, so clearing
// stops there (the tables are static memory a fresh process has not faulted
// in yet).
int32_t g_imagesReached[ATTR_STORE_COUNT];

void ReachImage(int32_t s, const AttrImageEntry* e) {
    const int32_t i = int32_t(e - g_attributeStore.stores[s].images) + 1;
    if (i > g_imagesReached[s]) g_imagesReached[s] = i;
}

// Image entries are named where the caller found them, so they are walked.
Table<AttrImageEntry> ImageTable(int32_t s) {
    return {g_attributeStore.stores[s].images, g_nameHashes[s].images, ATTR_ENTRIES, nullptr};
}

template <typename Entry>
bool AnyEntry(const Entry&) {
    return true;
}

}  // namespace

void Attr_StripTypeSuffix(char* out, size_t outSize, const char* key) {
    if (outSize == 0) return;
    std::strncpy(out, key, outSize - 1);
    out[outSize - 1] = '\0';
    size_t len = std::strlen(out);
    static const char* const suffixes[] = {".Int", ".Bool", ".Byte", ".Double",
                                           ".String", ".Str", ".Buffer"};
    for (const char* s : suffixes) {
        if (EndsWithNoCase(out, len, s)) {
            out[len - std::strlen(s)] = '\0';
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

namespace {

// The entry a typed reader reads: the store, the property and the key
// checked first (a bad store is -16, a wrong property or an unfitting key
// absent); then the name (without its type suffix when strip) with each of
// the suffixes, in this store and up its parents, the first entry accept
// takes. 0 found, 2 absent.
template <typename Entry, typename TableOf, typename Accept = bool (*)(const Entry&)>
EngineStatus FindEntry(int32_t store, const char* key, const char* property, bool strip,
                       std::initializer_list<const char*> suffixes, TableOf table, Entry** found,
                       Accept accept = AnyEntry<Entry>) {
    *found = nullptr;
    if (BadStore(store)) return Engine_Error(ENGINE_BAD_STORE);
    if (!RightProperty(property) || !KeyFits(key)) return ENGINE_ABSENT;
    char base[VARIANT_SIZE];
    if (strip) Attr_StripTypeSuffix(base, sizeof base, key);
    Variants v(strip ? base : key);
    for (const char* suffix : suffixes) v.Add(suffix);
    *found = Lookup<Entry>(store, v, table, accept);
    return *found != nullptr ? ENGINE_OK : ENGINE_ABSENT;
}

}  // namespace

EngineStatus Attr_GetInt(int32_t store, const char* key, const char* property, int32_t* out) {
    AttrIntEntry* e = nullptr;
    const EngineStatus rc = FindEntry(store, key, property, true, {"", ".Int", ".Bool"}, IntTable, &e);
    if (rc == ENGINE_OK) *out = e->value;
    return rc;
}

EngineStatus Attr_GetByte(int32_t store, const char* key, const char* property, uint8_t* out) {
    AttrIntEntry* e = nullptr;
    auto inByteRange = [](const AttrIntEntry& entry) { return static_cast<uint32_t>(entry.value) <= 255; };
    const EngineStatus rc = FindEntry(store, key, property, true, {"", ".Byte"}, IntTable, &e, inByteRange);
    if (rc == ENGINE_OK) *out = static_cast<uint8_t>(e->value);
    return rc;
}

EngineStatus Attr_GetDouble(int32_t store, const char* key, const char* property, double* out) {
    AttrDoubleEntry* e = nullptr;
    const EngineStatus rc = FindEntry(store, key, property, false, {""}, DoubleTable, &e);
    if (rc == ENGINE_OK) *out = e->value;
    return rc;
}

EngineStatus Attr_GetString(int32_t store, const char* key, const char* property, char* out,
                            int32_t size) {
    AttrStringEntry* e = nullptr;
    const EngineStatus rc = FindEntry(store, key, property, true, {".String", ".Str", ""}, StringTable, &e);
    if (rc == ENGINE_OK && out != nullptr && size > 0) {
        std::strncpy(out, e->value, static_cast<size_t>(size) - 1);
        out[size - 1] = '\0';
    }
    return rc;
}

namespace {

// The buffer entry of the key with the store fallback: 0 found, 2 absent,
// -16 bad store.
EngineStatus FindBuffer(int32_t store, const char* key, const char* property, AttrBufferEntry** entry) {
    return FindEntry(store, key, property, false, {""}, BufferTable, entry);
}

}  // namespace

EngineStatus Attr_GetBuffer(int32_t store, const char* key, const char* property, void* data,
                            int32_t* size) {
    AttrBufferEntry* e = nullptr;
    EngineStatus rc = FindBuffer(store, key, property, &e);
    if (rc != ENGINE_OK) return rc;
    if (size == nullptr) return ENGINE_ABSENT;
    int32_t n = e->size < *size ? e->size : *size;
    if (n < 0 || e->data == nullptr || data == nullptr) n = 0;
    if (n > 0) std::memcpy(data, e->data, static_cast<size_t>(n));
    *size = n;
    return ENGINE_OK;
}

EngineStatus Attr_GetBufferSize(int32_t store, const char* key, const char* property, int32_t* size) {
    if (size == nullptr) return BadStore(store) ? Engine_Error(ENGINE_BAD_STORE) : ENGINE_ABSENT;
    *size = 0;
    AttrBufferEntry* e = nullptr;
    EngineStatus rc = FindBuffer(store, key, property, &e);
    if (rc != ENGINE_OK) return rc;
    *size = e->data != nullptr && e->size > 0 ? e->size : 0;
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

namespace {

// The common checks of every writer: the store, the property, the key.
// Answers 1 when the write should go on.
int32_t WriterChecks(int32_t store, const char* key, const char* property, EngineStatus* rc) {
    *rc = ENGINE_OK;
    if (BadStore(store)) {
        *rc = Engine_Error(ENGINE_BAD_STORE);
        return 0;
    }
    if (!RightProperty(property)) return 0;
    if (!KeyFits(key) || key[0] == '\0') {
        *rc = Engine_Error(ENGINE_BAD_ARGUMENT);
        return 0;
    }
    return 1;
}

}  // namespace

EngineStatus Attr_SetInt(int32_t store, const char* key, const char* property, int32_t value) {
    EngineStatus rc;
    if (!WriterChecks(store, key, property, &rc)) return rc;
    if (auto* e = WriteEntry(IntTable(store), key)) e->value = value;
    return ENGINE_OK;
}

EngineStatus Attr_SetDouble(int32_t store, const char* key, const char* property, double value) {
    EngineStatus rc;
    if (!WriterChecks(store, key, property, &rc)) return rc;
    if (auto* e = WriteEntry(DoubleTable(store), key)) e->value = value;
    return ENGINE_OK;
}

EngineStatus Attr_SetString(int32_t store, const char* key, const char* property,
                            const char* text) {
    EngineStatus rc;
    if (!WriterChecks(store, key, property, &rc)) return rc;
    if (text == nullptr) text = "";
    if (auto* e = WriteEntry(StringTable(store), key)) {
        std::strncpy(e->value, text, ATTR_STRING_SIZE - 1);   // longer texts are cut
        e->value[ATTR_STRING_SIZE - 1] = '\0';
    }
    return ENGINE_OK;
}

EngineStatus Attr_SetBuffer(int32_t store, const char* key, const char* property,
                            const void* data, int32_t size) {
    EngineStatus rc;
    if (!WriterChecks(store, key, property, &rc)) return rc;
    if (size < 0 || (data == nullptr && size > 0)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    auto* e = WriteEntry(BufferTable(store), key);
    if (e == nullptr) return ENGINE_OK;
    Mem_Free(&e->data);
    e->size = 0;
    e->data = static_cast<uint8_t*>(Mem_Alloc(static_cast<size_t>(size)));
    if (e->data == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (size > 0) std::memcpy(e->data, data, static_cast<size_t>(size));
    e->size = size;
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

EngineStatus Attr_FindImage(int32_t store, const char* key, AttrImageEntry** entry) {
    if (BadStore(store)) return Engine_Error(ENGINE_BAD_STORE);
    if (entry != nullptr) *entry = nullptr;
    if (!KeyFits(key)) return ENGINE_ABSENT;
    char base[VARIANT_SIZE];
    std::strcpy(base, key);
    size_t len = std::strlen(base);
    if (EndsWithNoCase(base, len, ".Image")) base[len - 6] = '\0';
    char withSuffix[VARIANT_SIZE];
    std::strcpy(withSuffix, base);
    std::strcat(withSuffix, ".Image");
    const Table<AttrImageEntry> t = ImageTable(store);
    AttrImageEntry* e = Walk(t, NameOf(base));
    if (e == nullptr) e = Walk(t, NameOf(withSuffix));
    if (e == nullptr) return ENGINE_ABSENT;
    if (entry != nullptr) *entry = e;
    return ENGINE_OK;
}

EngineStatus Attr_GetImage(int32_t store, const char* key, AttrImageEntry** entry) {
    if (BadStore(store)) return Engine_Error(ENGINE_BAD_STORE);
    for (int32_t s = store;;) {
        AttrImageEntry* e = nullptr;
        if (Attr_FindImage(s, key, &e) == ENGINE_OK) {
            *entry = e;
            return ENGINE_OK;
        }
        if (s == 0) break;
        s = Attr_ParentStore(s);
    }
    AttrImageEntry* empty = nullptr;
    Walk(ImageTable(store), NameOf(""), [](const AttrImageEntry&) { return false; }, &empty);
    if (empty != nullptr) ReachImage(store, empty);
    *entry = empty;
    return ENGINE_ABSENT;
}

EngineStatus Attr_NameImageEntry(int32_t store, const char* key, AttrImageEntry* entry) {
    if (BadStore(store)) return Engine_Error(ENGINE_BAD_STORE);
    if (entry == nullptr || !KeyFits(key)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The entry may be one of any store's (found through the fallback).
    for (int32_t s = 0; s < ATTR_STORE_COUNT; ++s) {
        const Table<AttrImageEntry> t = ImageTable(s);
        if (entry >= t.entries && entry < t.entries + t.count) {
            NameEntry(t, entry, key);
            ReachImage(s, entry);
            return ENGINE_OK;
        }
    }
    CopyName(entry->name, key);
    return ENGINE_OK;
}

EngineStatus Attr_EntryImage(AttrImageEntry* entry, StoreImage** image) {
    if (entry == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *image = &entry->image;
    return ENGINE_OK;
}

StoreImage* Attr_ImageHandle(StoreImage* image, EngineStatus* status) {
    if (status != nullptr) *status = ENGINE_OK;
    return image;
}

EngineStatus Attr_ImageStride(int32_t width, int32_t bitsPerSample, int32_t samplesPerPixel,
                              int32_t* stride) {
    int64_t bytes = bitsPerSample == 1 ? (static_cast<int64_t>(width) + 7) / 8
                                       : static_cast<int64_t>(width) * samplesPerPixel;
    int64_t s = (bytes + 3) / 4 * 4;
    if (s < 0 || s > INT32_MAX) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *stride = static_cast<int32_t>(s);
    return ENGINE_OK;
}

EngineStatus Attr_AllocStoreImage(StoreImage* image, int32_t mode) {
    if (mode != 2) return ENGINE_OK;
    if (image == nullptr || image->width <= 0 || image->height <= 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t stride = 0;
    if (Attr_ImageStride(image->width, image->bitsPerSample, image->samplesPerPixel, &stride) != 0)
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    image->stride = stride;
    const size_t count = static_cast<size_t>(image->height);
    const size_t rowBytes = static_cast<size_t>(stride);
    image->pixels = static_cast<uint8_t*>(Mem_Alloc(count * rowBytes));
    image->rows = static_cast<uint8_t**>(Mem_Alloc(count * sizeof(uint8_t*)));
    if (image->pixels == nullptr || image->rows == nullptr) {
        Mem_Free(&image->pixels);
        Mem_Free(&image->rows);
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    }
    for (size_t i = 0; i < count; ++i) image->rows[i] = image->pixels + i * rowBytes;
    return ENGINE_OK;
}

EngineStatus Attr_SetImageProperty(StoreImage* image, int32_t id, int32_t value) {
    switch (id) {
        case 500: image->width = value; break;
        case 501: image->height = value; break;
        case 502: image->stride = value; break;
        case 513: image->bitsPerSample = value; break;
        case 514: image->samplesPerPixel = value; break;
        case 516: image->xDpi = value; break;
        case 517: image->yDpi = value; break;
        default: break;
    }
    return ENGINE_OK;
}

EngineStatus Attr_SetImageField(StoreImage* image, int32_t code, int32_t value,
                                EngineStatus* status) {
    switch (code) {
        case 10: image->width = value; break;
        case 11: image->height = value; break;
        case 14: image->stride = value; break;
        case 15: image->xDpi = value; break;
        case 16: image->yDpi = value; break;
        case 25: image->samplesPerPixel = value; break;
        case 26: image->bitsPerSample = value; break;
        default: break;
    }
    if (status != nullptr) *status = ENGINE_OK;
    return ENGINE_OK;
}

int32_t Attr_GetImageDpi(const StoreImage* image, int32_t code, EngineStatus* status) {
    if (status != nullptr) *status = ENGINE_OK;
    if (code == 15) return image->xDpi;
    if (code == 16) return image->yDpi;
    if (status != nullptr) *status = ENGINE_BAD_FIELD;
    return 0;
}

EngineStatus Attr_ReleaseStoreImage(StoreImage* image) {
    if (image != nullptr && image->rows != nullptr) Attr_FreeStoreImage(image);
    return ENGINE_OK;
}

void Attr_FreeStoreImage(StoreImage* image) {
    if (image == nullptr) return;
    Mem_Free(&image->pixels);
    Mem_Free(&image->rows);
}

// ---------------------------------------------------------------------------
// Sides
// ---------------------------------------------------------------------------

EngineStatus Attr_SetCurrentSide(int32_t store, int32_t value) {
    return Attr_SetInt(store, ATTR_CURRENT_SIDE_KEY, ATTR_PROPERTY, value);
}

EngineStatus Attr_GetCurrentSide(int32_t store, int32_t* out) {
    *out = 0;
    return Attr_GetInt(store, ATTR_CURRENT_SIDE_KEY, ATTR_PROPERTY, out);
}

namespace {

EngineStatus SideStore(int32_t store, int32_t which, int32_t front, int32_t back, int32_t* out) {
    int32_t current = 0;
    EngineStatus rc = Attr_GetInt(store, ATTR_CURRENT_SIDE_KEY, ATTR_PROPERTY, &current);
    if (rc < 0) return rc;
    bool frontNow = rc == ENGINE_OK && current == ATTR_CURRENT_FRONT;
    if (which == ATTR_SIDE_CURRENT) *out = frontNow ? front : back;
    else *out = frontNow ? back : front;
    return ENGINE_OK;
}

}  // namespace

EngineStatus Attr_SideDataStore(int32_t store, int32_t which, int32_t* out) {
    return SideStore(store, which, ATTR_STORE_FRONT_DATA, ATTR_STORE_BACK_DATA, out);
}

EngineStatus Attr_SideSettingsStore(int32_t store, int32_t which, int32_t* out) {
    return SideStore(store, which, ATTR_STORE_FRONT_SETTINGS, ATTR_STORE_BACK_SETTINGS, out);
}

EngineStatus Attr_CheckStoreIndex(int32_t store, const char*, const char*, int32_t* out) {
    if (BadStore(store)) return Engine_Error(ENGINE_BAD_STORE);
    *out = store;
    return ENGINE_OK;
}

int32_t Attr_ParentStore(int32_t store) {
    if (store >= ATTR_STORE_PAGE && store <= ATTR_STORE_BACK_SETTINGS) return ATTR_STORE_PAGE;
    if (store == ATTR_STORE_FRONT_DATA) return ATTR_STORE_FRONT_SETTINGS;
    if (store == ATTR_STORE_BACK_DATA) return ATTR_STORE_BACK_SETTINGS;
    return ENGINE_BAD_STORE;
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

// Only the entries in use are cleared: the chained tables are named from the
// front, so nothing lies past their used count, and the image tables are
// cleared to the last entry reached.
void Attr_ClearAll() {
    for (int32_t s = 0; s < ATTR_STORE_COUNT; ++s) {
        AttrStoreTables& t = g_attributeStore.stores[s];
        StoreChains& sc = g_chains[s];
        for (int32_t i = 0; i < sc.ints.used; ++i) t.ints[i].name[0] = '\0';
        for (int32_t i = 0; i < sc.doubles.used; ++i) t.doubles[i].name[0] = '\0';
        for (int32_t i = 0; i < sc.strings.used; ++i) t.strings[i].name[0] = '\0';
        for (int32_t i = 0; i < sc.buffers.used; ++i) {
            t.buffers[i].name[0] = '\0';
            t.buffers[i].data = nullptr;
            t.buffers[i].size = 0;
        }
        for (int32_t i = 0; i < g_imagesReached[s]; ++i) {
            t.images[i].name[0] = '\0';
            t.images[i].image.pixels = nullptr;
            t.images[i].image.rows = nullptr;
        }
        g_imagesReached[s] = 0;
        for (NameChains* c : {&sc.ints, &sc.doubles, &sc.strings, &sc.buffers}) {
            if (c->used == 0) continue;
            std::memset(c->head, 0, sizeof c->head);
            std::memset(c->tail, 0, sizeof c->tail);
            c->used = 0;
        }
    }
}

// Frees what the entries in use hold (no entry past them holds anything).
EngineStatus Attr_FreeAll() {
    for (int32_t s = 0; s < ATTR_STORE_COUNT; ++s) {
        AttrStoreTables& t = g_attributeStore.stores[s];
        for (int32_t i = 0; i < g_chains[s].buffers.used; ++i) {
            Mem_Free(&t.buffers[i].data);
            t.buffers[i].size = 0;
        }
        for (int32_t i = 0; i < g_imagesReached[s]; ++i) {
            Attr_FreeStoreImage(&t.images[i].image);
            t.images[i].generation++;
        }
    }
    return ENGINE_OK;
}
