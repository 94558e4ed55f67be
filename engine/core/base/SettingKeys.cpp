// SettingKeys.cpp: the lookup and the holding of settings values. The table
// itself is in SettingKeysTable.cpp.
#include "engine/core/base/SettingKeys.h"

#include <atomic>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "engine/core/base/Mem.h"

// The table, defined in SettingKeysTable.cpp.
extern const SettingKey kSettingKeys[];
extern const size_t kSettingKeyCount;

namespace {

std::atomic<SettingKeysCheckHook> g_hook{nullptr};
std::atomic<void*> g_hookUser{nullptr};

// The map is built on the first call; C++ runs this static initialiser once even when several
// threads arrive together. It is never deleted, so a lookup during static destruction still works.
// Its keys are views of the table's own strings, not copies, and emplace keeps the first entry if
// a key appears twice.
const std::unordered_map<std::string_view, const SettingKey*>& Index() {
    static const auto* index = [] {
        auto* m = new std::unordered_map<std::string_view, const SettingKey*>();
        m->reserve(kSettingKeyCount);
        for (size_t i = 0; i < kSettingKeyCount; ++i) m->emplace(kSettingKeys[i].key, &kSettingKeys[i]);
        return m;
    }();
    return *index;
}

void Tell(const char* key, SettingType type, double fallback, const char* problem) {
    // One load into a local makes the null test and the call use the same pointer, even if the
    // hook is removed in between.
    SettingKeysCheckHook hook = g_hook.load();
    if (hook != nullptr) hook(key, type, fallback, problem, g_hookUser.load());
}

// The key's entry; a missing one, or a default outside the range, goes to the
// check hook.
const SettingKey* Entry(const char* key, SettingType type, double fallback) {
    const SettingKey* k = SettingKeys_Find(key);
    if (g_hook.load() == nullptr) return k;
    // The range test below is written as a negation so that a default that is not a number, which
    // fails both comparisons, is reported too.
    if (k == nullptr) Tell(key, type, fallback, "not in the table");
    else if (!(fallback >= k->range.low && fallback <= k->range.high)) Tell(key, type, fallback, "default outside its range");
    return k;
}

}  // namespace

const SettingKey* SettingKeys_All(size_t* count) {
    if (count != nullptr) *count = kSettingKeyCount;
    return kSettingKeys;
}

const SettingKey* SettingKeys_Find(const char* key) {
    if (key == nullptr) return nullptr;
    const auto& index = Index();
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

EngineStatus SettingKeys_HoldInt(const char* key, int32_t fallback, bool found, int32_t* value) {
    if (value == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Looked up before the found test, so the check hook hears of absent keys as well.
    const SettingKey* k = Entry(key, SETTING_INT, fallback);
    if (!found) {
        *value = fallback;
        return ENGINE_OK;
    }
    if (k == nullptr) return ENGINE_OK;
    if (*value < k->range.low) *value = static_cast<int32_t>(k->range.low);
    else if (*value > k->range.high) *value = static_cast<int32_t>(k->range.high);
    return ENGINE_OK;
}

EngineStatus SettingKeys_HoldDouble(const char* key, double fallback, bool found, double* value) {
    if (value == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const SettingKey* k = Entry(key, SETTING_DOUBLE, fallback);
    if (!found) {
        *value = fallback;
        return ENGINE_OK;
    }
    // This must come before the range tests: a NaN compares false with both ends and would pass
    // through them unchanged.
    if (!std::isfinite(*value)) {
        *value = fallback;
        return ENGINE_OK;
    }
    if (k == nullptr) return ENGINE_OK;
    if (*value < k->range.low) *value = k->range.low;
    else if (*value > k->range.high) *value = k->range.high;
    return ENGINE_OK;
}

void SettingKeys_SetCheckHook(SettingKeysCheckHook hook, void* user) {
    // The user pointer goes in before the hook, so a thread that sees the new hook does not call
    // it with the previous user pointer.
    g_hookUser.store(user);
    g_hook.store(hook);
}
