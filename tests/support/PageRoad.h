// Shared helpers of the page-road tests.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/Ozmt.h"
#include "tests/support/scratch.h"

inline void InitEngine() {
    OzmtInitBlock block{};
    OZMT_Init(block);
}

inline std::string ScratchDir() {
    return testsupport::ProcessScratchDir("road");
}

// A page of the given size with a gray ramp (or 1-bit stripes).
inline EngineImage MakePage(int bits, int width, int height, int dpi) {
    EngineImage im;
    Image_Clear(&im);
    Image_Alloc(&im, bits, bits == 24 ? 3 : 1, -1, width, height, dpi, dpi, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < im.stride; ++x) im.rows[y][x] = static_cast<uint8_t>((x * 7 + y) & 0xFF);
    return im;
}

// Sets page processing's store hook for its scope and takes it off again,
// also when an assertion leaves the scope early (the hook's user data is
// usually the test's own local).
class StoreHookScope {
public:
    StoreHookScope(ProcessPageStoreHook hook, void* user) { ProcessPage_SetStoreHook(hook, user); }
    ~StoreHookScope() { ProcessPage_SetStoreHook(nullptr, nullptr); }
    StoreHookScope(const StoreHookScope&) = delete;
    StoreHookScope& operator=(const StoreHookScope&) = delete;
};

// Integer and double keys by (store, name) as page processing left them,
// taken by TakeStoreDump from ProcessPage_SetStoreHook just before the store
// is released.
struct StoreDump {
    std::map<std::pair<int, std::string>, int32_t> ints;
    std::map<std::pair<int, std::string>, double> doubles;
};

inline void TakeStoreDump(void* user) {
    auto* d = static_cast<StoreDump*>(user);
    d->ints.clear();
    d->doubles.clear();
    for (int s = 0; s < ATTR_STORE_COUNT; ++s) {
        for (const auto& e : g_attributeStore.stores[s].ints) {
            if (e.name[0] == '\0') break;
            d->ints[{s, e.name}] = e.value;
        }
        for (const auto& e : g_attributeStore.stores[s].doubles) {
            if (e.name[0] == '\0') break;
            d->doubles[{s, e.name}] = e.value;
        }
    }
}
