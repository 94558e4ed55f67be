// CColorCorr.cpp: colour correction of 24-bit pages through a profile: each
// output channel is a cubic polynomial in the three input channels, turned
// once into a lookup table sampled at even values; pages are then mapped
// with one look-up per pixel, optionally with 3 x 3 smoothing before or after.
//
//   CColorCorr_SetProfileFolder                 the trusted profile folder
//   CColorCorr_Enable, CColorCorr_LoadSettings  store side
//   CColorCorr_CorrectColors, CColorCorr_BuildTable, CColorCorr_ClearCache
//
// The cache of nine tables (6.3 MB each) lives for the process and is used
// by every scan: one lock covers looking up, loading and applying, so an
// eviction never frees a table another page is being mapped through. Tables
// come from the runtime heap, not the caller's pool, since they outlive pages.
#include "engine/cleanup/CColorCorr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Color.h"

namespace {

constexpr size_t kProfileBytes = 484;  // 60 doubles and the smoothing mode
constexpr size_t kTableEntries = size_t(COLORCORR_TABLE_SIDE) * COLORCORR_TABLE_SIDE * COLORCORR_TABLE_SIDE;
constexpr size_t kTableBytes = kTableEntries * 3;
constexpr int32_t kTerms = 20;
constexpr int32_t kSmoothNone = 0;
constexpr int32_t kSmoothBefore = 1;

struct Slot {
    char name[COLORCORR_TEXT_ROOM] = {};
    int32_t uses = 0;
    std::unique_ptr<uint8_t[]> table;
    int32_t mode = 0;
};

struct Cache {
    std::mutex lock;
    int32_t loaded = 0;
    Slot slots[COLORCORR_SLOTS];
    char folder[COLORCORR_TEXT_ROOM] = {};
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

bool BareName(const char* name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

double LittleDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Reads the profile at folder + name: 0, -2 (cannot be opened), -8 (short or
// not finite).
EngineStatus ReadProfile(const ColorCorrSettings& s, double* coefficients, int32_t* mode) {
    if (!BareName(s.name) || s.folder[0] == '\0') return ENGINE_CANNOT_CREATE;
    char path[2 * COLORCORR_TEXT_ROOM];
    std::snprintf(path, sizeof path, "%s%s", s.folder, s.name);
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return ENGINE_CANNOT_CREATE;
    uint8_t bytes[kProfileBytes];
    size_t got = 0;
    while (got < kProfileBytes) {
        const ssize_t n = read(fd, bytes + got, kProfileBytes - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got < kProfileBytes) return ENGINE_CANNOT_OPEN;
    for (int32_t i = 0; i < COLORCORR_COEFFICIENTS; ++i) {
        coefficients[i] = LittleDouble(bytes + 8 * i);
        if (!std::isfinite(coefficients[i])) return ENGINE_CANNOT_OPEN;
    }
    const uint8_t* m = bytes + 8 * COLORCORR_COEFFICIENTS;
    *mode = int32_t(uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24);
    return ENGINE_OK;
}

// Why the profile of s could not be used (rc -2 or -8), naming it and the
// folder, and how each is set.
void SayWhy(const ColorCorrSettings& s, EngineStatus rc) {
    if (s.name[0] == '\0') {
        std::fprintf(stderr, "colour correction: no profile is named (the setting \"%s\" names one in %s)\n",
                     COLORCORR_PROFILE_KEY, s.folder);
    } else if (!BareName(s.name)) {
        std::fprintf(stderr, "colour correction: the profile name \"%s\" is not a bare file name of %s\n", s.name,
                     s.folder);
    } else if (rc == ENGINE_CANNOT_CREATE) {
        std::fprintf(stderr,
                     "colour correction: the profile \"%s\" cannot be opened in %s (a missing file, or a link; "
                     "TESSIVANE_COLOR_PROFILES sets the folder)\n",
                     s.name, s.folder);
    } else {
        std::fprintf(stderr,
                     "colour correction: the profile \"%s\" in %s is not a profile (shorter than %zu bytes, or a "
                     "coefficient that is not a number)\n",
                     s.name, s.folder, kProfileBytes);
    }
}

// The slot holding the profile, loaded when needed; -1, -2 or -8.
EngineStatus LoadProfile(Cache& c, const ColorCorrSettings& s, int32_t* slot) {
    for (int32_t i = 0; i < c.loaded; ++i)
        if (c.slots[i].table && std::strcmp(c.slots[i].name, s.name) == 0) {
            ++c.slots[i].uses;
            *slot = i;
            return ENGINE_OK;
        }
    int32_t chosen = c.loaded;
    const bool fresh = c.loaded < COLORCORR_SLOTS;
    if (fresh) {
        c.slots[chosen].uses = 0;
    } else {
        chosen = 0;
        for (int32_t i = 1; i < COLORCORR_SLOTS; ++i)
            if (c.slots[i].uses < c.slots[chosen].uses) chosen = i;
        Slot& old = c.slots[chosen];
        old.table.reset();
        old.name[0] = '\0';
        old.uses = 1;
    }
    double coefficients[COLORCORR_COEFFICIENTS];
    int32_t mode = 0;
    EngineStatus rc = ReadProfile(s, coefficients, &mode);
    if (rc < 0) {
        SayWhy(s, rc);
        return rc;
    }
    std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[kTableBytes]);
    if (!table) return ENGINE_NO_MEMORY;
    CColorCorr_BuildTable(coefficients, table.get());
    Slot& target = c.slots[chosen];
    std::snprintf(target.name, sizeof target.name, "%s", s.name);
    target.table = std::move(table);
    target.mode = mode;
    if (fresh) ++c.loaded;
    *slot = chosen;
    return ENGINE_OK;
}

void ApplyTable(EngineImage* image, const uint8_t* table) {
    const int32_t step = image->channels;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* p = image->rows[y];
        for (int32_t x = 0; x < image->width; ++x, p += step) {
            const size_t index = (size_t(p[0] >> 1) * COLORCORR_TABLE_SIDE + (p[1] >> 1)) * COLORCORR_TABLE_SIDE + (p[2] >> 1);
            const uint8_t* e = table + 3 * index;
            p[0] = e[0];
            p[1] = e[1];
            p[2] = e[2];
        }
    }
}

EngineStatus ApplyProfile(EngineImage* image, const uint8_t* table, int32_t mode) {
    if (image->bits != 24) return ENGINE_OK;
    if (mode == kSmoothNone) {
        ApplyTable(image, table);
        return ENGINE_OK;
    }
    ImageOwner copy;
    EngineStatus rc = Image_Duplicate(*image, copy.get());
    if (rc < 0) return rc;
    if (mode == kSmoothBefore) {
        if ((rc = Filter_Smooth3x3(*copy, image)) < 0) return rc;
        ApplyTable(image, table);
        return ENGINE_OK;
    }
    ApplyTable(copy.get(), table);
    return Filter_Smooth3x3(*copy, image);
}

}  // namespace

EngineStatus CColorCorr_SetProfileFolder(const char* folder) {
    char chosen[COLORCORR_TEXT_ROOM];
    if (folder == nullptr) folder = COLORCORR_DEFAULT_FOLDER;
    const size_t n = std::strlen(folder);
    if (folder[0] != '/' || n + 2 > sizeof chosen) return ENGINE_BAD_ARGUMENT;
    std::snprintf(chosen, sizeof chosen, "%s%s", folder, folder[n - 1] == '/' ? "" : "/");
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    std::memcpy(c.folder, chosen, sizeof chosen);
    return ENGINE_OK;
}

EngineStatus CColorCorr_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CColorCorr.Enable", 0, enabled);
}

EngineStatus CColorCorr_LoadSettings(int32_t store, ColorCorrSettings* s) {
    if (s == nullptr) return ENGINE_BAD_ARGUMENT;
    std::memset(s, 0, sizeof *s);
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    // The name is only ever looked up in the folder (CorrectColors refuses
    // anything but a bare file name), so a page cannot name another file.
    const EngineStatus got = Attr_GetString(data, COLORCORR_PROFILE_KEY, ATTR_PROPERTY, s->name, sizeof s->name);
    if (got < 0) return got;
    if (got != ENGINE_OK) s->name[0] = '\0';
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    std::snprintf(s->folder, sizeof s->folder, "%s", c.folder[0] != '\0' ? c.folder : COLORCORR_DEFAULT_FOLDER);
    return ENGINE_OK;
}

void CColorCorr_BuildTable(const double* k, uint8_t* table) {
    uint8_t* e = table;
    for (int32_t i = 0; i < COLORCORR_TABLE_SIDE; ++i)
        for (int32_t j = 0; j < COLORCORR_TABLE_SIDE; ++j)
            for (int32_t l = 0; l < COLORCORR_TABLE_SIDE; ++l, e += 3) {
                const double a = 2.0 * i, b = 2.0 * j, c = 2.0 * l;
                const double terms[kTerms] = {a * a * a, a * a * b, a * a * c, a * b * b, a * b * c, a * c * c,
                                              b * b * b, b * b * c, b * c * c, c * c * c, a * a, a * b,
                                              a * c, b * b, b * c, c * c, a, b, c, 1.0};
                for (int32_t n = 0; n < 3; ++n) {
                    double x = 0.5;
                    for (int32_t t = 0; t < kTerms; ++t) x += k[n * kTerms + t] * terms[t];
                    // A value that is not a number maps to 0 rather than to an undefined byte.
                    e[n] = !(x > 0.0) ? 0 : x >= 255.0 ? 255 : uint8_t(x);
                }
            }
}

EngineStatus CColorCorr_CorrectColors(EngineImage* image, const ColorCorrSettings* settings) {
    if (image == nullptr || settings == nullptr || !Image_IsValid(*image)) return ENGINE_BAD_ARGUMENT;
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.loaded == 0)
        for (Slot& s : c.slots) s.uses = 0;
    int32_t slot = 0;
    EngineStatus rc = LoadProfile(c, *settings, &slot);
    if (rc < 0) return rc;
    return ApplyProfile(image, c.slots[slot].table.get(), c.slots[slot].mode);
}

void CColorCorr_ClearCache() {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    for (Slot& s : c.slots) {
        s.table.reset();
        s.name[0] = '\0';
        s.uses = 0;
    }
    c.loaded = 0;
}
