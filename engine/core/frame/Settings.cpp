// Settings.cpp: the bag and XML settings readers.
#include "engine/core/frame/Settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Mem.h"
#include "engine/core/frame/ModuleRunner.h"

namespace {

// Turns line-based settings text into typed attributes of one store. Both file readers end in
// Settings_StoreValue, which converts the size, type and value texts and drops reserved or
// unusable keys. The bag reader gathers a setting over several lines and stores it when the next
// header or the end of the file arrives. The XML reader tracks one open block and hands its lines
// to Settings_LoadProperty, which derives the type from the key's suffix. A storing failure stops
// a load, and the settings stored before it stay in the store.
constexpr size_t BAG_LINE_SIZE = 1000;   // lines of up to 999 characters
constexpr size_t XML_LINE_SIZE = 256;    // lines of up to 255 characters
constexpr int BAG_PARTS = 10;

const char* const kReservedKeys[] = {
    "CSkwDet.ProgressFunc.Buffer",
    "CSkwDet.ProgressFuncData.Buffer",
    "CODMEL.GXN_Timing_Buffer.Buffer",
    "CODMEL.GXN_Timing_Pathfilename.String",
    "CODMEL.GXN_Timing_To_File.Bool",
};

bool BadStore(int32_t store) { return store < 0 || store >= ATTR_STORE_COUNT; }

// Removes one trailing line feed, and the carriage return before it.
void ChopLineEnd(char* line) {
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    // Tested on its own, so a last line that ends in a bare carriage return is trimmed too.
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
}

// The rest of the line when it begins with the word (any case), else null.
const char* AfterPrefix(const char* line, const char* word) {
    auto n = static_cast<int32_t>(std::strlen(word));
    return Str_CompareNoCasePrefix(line, word, n) == 0 ? line + n : nullptr;
}

// The leading integer of a text, as atoi reads it, held within 32 bits.
int32_t ParseInt(const char* text) {
    // Text without leading digits gives 0. Parsing in 64 bits lets the clamp see an overflow:
    // "5000000000" becomes 2147483647 instead of wrapping.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool SameNoCase(const std::string& a, const char* b) { return Str_CompareNoCase(a.c_str(), b) == 0; }

}  // namespace

// The whole key must match, in any case. Settings_StoreValue asks this for both file formats, so a
// new reader that stores through it keeps the same protection.
bool Settings_IsReservedKey(const char* key) {
    for (const char* r : kReservedKeys)
        if (Str_CompareNoCase(key, r) == 0) return true;
    return false;
}

// Spaces, tabs, 0x7F and bytes above 127 all count as blank, so a line made only of these is
// skipped by the bag reader.
int32_t Str_IsBlank(const char* text, int32_t length) {
    for (int32_t i = 0; i < length && text[i] != '\0'; ++i)
        if (text[i] >= '!' && text[i] <= '~') return 0;
    return 1;
}

int32_t Str_CompareNoCasePrefix(const char* text, const char* word, int32_t length) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (int32_t i = 0; i < length; ++i) {
        // The end test comes before the comparison, so neither text is read past its terminator
        // when it is shorter than length.
        if (text[i] == '\0' || word[i] == '\0') return 1;
        if (lower(text[i]) != lower(word[i])) return 1;
    }
    return 0;
}

// Compacts in place: out never gets ahead of p, so no second buffer is needed. Only the space
// character is dropped; tabs stay.
void Settings_RemoveBlanks(char* text) {
    char* out = text;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != ' ') *out++ = *p;
    *out = '\0';
}

// Any other suffix, or a key without a dot, gives DWORD: "CBinarize.Desharpen.Bool" is read as an
// integer.
void Settings_TypeFromKey(const char* key, char* typeOut, int32_t typeSize) {
    const char* dot = std::strrchr(key, '.');
    const char* type = "DWORD";
    if (dot != nullptr) {
        const char* s = dot + 1;
        if (Str_CompareNoCase(s, "Byte") == 0) type = "BYTE";
        else if (Str_CompareNoCase(s, "Double") == 0) type = "DOUBLE";
        else if (Str_CompareNoCase(s, "Str") == 0 || Str_CompareNoCase(s, "String") == 0)
            type = "STRING";
    }
    // A negative size would become a huge one in the cast below.
    if (typeSize <= 0) return;
    std::snprintf(typeOut, static_cast<size_t>(typeSize), "%s", type);
}

EngineStatus Settings_StoreValue(int32_t store, const char* key, const char* sizeText,
                                 const char* typeText, const char* valueText) {
    if (BadStore(store)) return Engine_Error(ENGINE_BAD_STORE);
    // Keys that cannot be names, and the engine's own keys, are not settings.
    if (key == nullptr || key[0] == '\0' || std::strlen(key) >= ATTR_NAME_SIZE ||
        Settings_IsReservedKey(key))
        return ENGINE_OK;
    const int32_t size = ParseInt(sizeText);
    const char* P = ATTR_PROPERTY;
    // Type words are matched as prefixes and must come with their exact size. One-byte values keep
    // the low eight bits: "300" is stored as 44 and "-1" as 255.
    if (Str_CompareNoCasePrefix(typeText, "BYTE", 4) == 0 && size == 1)
        return Attr_SetInt(store, key, P, ParseInt(valueText) & 0xFF);
    if (Str_CompareNoCasePrefix(typeText, "DWORD", 5) == 0 && size == 1)
        return Attr_SetInt(store, key, P, ParseInt(valueText) & 0xFF);
    if (Str_CompareNoCasePrefix(typeText, "DWORD", 5) == 0 && size == 4)
        return Attr_SetInt(store, key, P, ParseInt(valueText));
    if (Str_CompareNoCasePrefix(typeText, "DOUBLE", 6) == 0 && size == 8)
        return Attr_SetDouble(store, key, P, std::atof(valueText));
    if (Str_CompareNoCasePrefix(typeText, "STRING", 6) == 0)
        return Attr_SetString(store, key, P, valueText);
    if (Str_CompareNoCasePrefix(typeText, "BUFFER", 6) == 0) {
        // The size comes from the file: keep it within the value text. Every
        // reader of a buffer checks its size before it uses the bytes.
        auto length = static_cast<int>(std::strlen(valueText));
        // With a value text of 10 characters, a size of 256 stores 10 bytes, a size of 4 stores 4
        // and a negative size stores none.
        int n = size < 0 ? 0 : (size > length ? length : size);
        return Attr_SetBuffer(store, key, P, valueText, n);
    }
    return ENGINE_OK;
}

EngineStatus Settings_LoadBag(int32_t store, const char* path) {
    if (BadStore(store)) return OZMT_STORE_ERROR;
    FILE* f = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (f == nullptr) return 1;
    std::string size, type, value;
    std::string parts[BAG_PARTS];   // kept from header to header
    bool settingHeader = false;
    // Stores the setting gathered so far, if its header was accepted and all three texts are
    // non-empty; an empty "Value=" therefore writes nothing. The texts are cleared after a store
    // so that they cannot be written again under the next key.
    auto storePending = [&]() -> EngineStatus {
        if (!settingHeader || size.empty() || type.empty() || value.empty()) return ENGINE_OK;
        EngineStatus rc = Settings_StoreValue(store, parts[3].c_str(), size.c_str(), type.c_str(),
                                              value.c_str());
        if (rc < 0) return GXN_MapError(rc);
        size.clear();
        type.clear();
        value.clear();
        return ENGINE_OK;
    };
    char line[BAG_LINE_SIZE];
    EngineStatus result = ENGINE_OK;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        ChopLineEnd(line);
        if (line[0] == ';' || Str_IsBlank(line, static_cast<int32_t>(sizeof line))) continue;
        if (line[0] == '[') {
            // Must run before the header is parsed, because the pending setting still takes its
            // key from parts[3].
            result = storePending();
            if (result != ENGINE_OK) break;
            int part = 0;
            std::string current;
            for (const char* p = line + 1; *p != '\0'; ++p) {
                // Either character closes a part, so the last part is complete at the bracket.
                // Text after the last bracket is never stored.
                if (*p == '\x7f' || *p == ']') {
                    parts[part] = current;
                    current.clear();
                    // The index stops at the last slot; further parts overwrite that slot rather
                    // than run past the array.
                    if (part < BAG_PARTS - 1) ++part;
                } else {
                    current += *p;
                }
            }
            // parts[3] is the setting's key and is left out of the test. Under a header that fails
            // it, the lines are still read but storePending writes nothing.
            settingHeader = SameNoCase(parts[0], "Root") && SameNoCase(parts[1], "defaults.bag") &&
                            SameNoCase(parts[2], ATTR_PROPERTY) &&
                            SameNoCase(parts[4], ATTR_PROPERTY);
            continue;
        }
        if (const char* rest = AfterPrefix(line, "Size=")) size = rest;
        else if (const char* rest2 = AfterPrefix(line, "Type=")) type = rest2;
        else if (const char* rest3 = AfterPrefix(line, "Value=")) value = rest3;
    }
    // The last setting has no header after it to trigger its store. After an earlier failure it is
    // skipped, so the first error code is returned.
    if (result == ENGINE_OK) result = storePending();
    std::fclose(f);
    return result;
}

EngineStatus Settings_LoadProperty(int32_t store, const char* text) {
    if (BadStore(store)) return OZMT_STORE_ERROR;
    if (text == nullptr) return ENGINE_OK;
    std::string line = text;
    // Lets "<Property Name" match the blank-free pattern below. Spaces inside the quotes go as
    // well, so a value "a b" is stored as "ab".
    if (line.find("Property") != std::string::npos) {
        Settings_RemoveBlanks(line.data());
        // Settings_RemoveBlanks moves the terminator but not the string's length; without the
        // resize the searches below would also see the old tail.
        line.resize(std::strlen(line.c_str()));
    }
    static const char kName[] = "<PropertyName=\"";
    size_t at = line.find(kName);
    if (at == std::string::npos) return ENGINE_OK;
    // sizeof counts the terminator, hence the 1 taken off: the pattern has 15 characters and
    // sizeof gives 16.
    size_t keyStart = at + sizeof kName - 1;
    size_t keyEnd = line.find('"', keyStart);
    if (keyEnd == std::string::npos) return Engine_Error(ENGINE_CANNOT_OPEN);
    static const char kValue[] = "Value=\"";
    size_t v = line.find(kValue, keyEnd + 1);
    if (v == std::string::npos) return Engine_Error(ENGINE_CANNOT_OPEN);
    size_t valueStart = v + sizeof kValue - 1;
    size_t valueEnd = line.find('"', valueStart);
    if (valueEnd == std::string::npos) return Engine_Error(ENGINE_CANNOT_OPEN);
    std::string key = line.substr(keyStart, keyEnd - keyStart);
    std::string value = line.substr(valueStart, valueEnd - valueStart);
    char type[8];
    Settings_TypeFromKey(key.c_str(), type, sizeof type);
    // Gives each type the size Settings_StoreValue demands for it; STRING ignores its size. BUFFER
    // never comes from a key suffix, so property lines cannot store buffers.
    const char* size = std::strcmp(type, "DWORD") == 0 ? "4" : std::strcmp(type, "DOUBLE") == 0 ? "8" : "1";
    EngineStatus rc = Settings_StoreValue(store, key.c_str(), size, type, value.c_str());
    return rc < 0 ? GXN_MapError(rc) : ENGINE_OK;
}

EngineStatus Settings_LoadXml(int32_t store, const char* path,
                              const char (*ids)[SETTINGS_DOC_ID_SIZE], int32_t idCount) {
    if (BadStore(store)) return OZMT_STORE_ERROR;
    FILE* f = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (f == nullptr) return 1;
    std::string endTag;   // empty while no block is open
    char line[XML_LINE_SIZE];
    EngineStatus result = ENGINE_OK;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        ChopLineEnd(line);
        if (std::strstr(line, "QOLDAR") != nullptr) Settings_RemoveBlanks(line);
        // Outside a block only opening tags matter and property lines are ignored. The rest of a
        // line holding an opening tag is not read for properties.
        if (endTag.empty()) {
            if (std::strstr(line, "<QOLDAR>") != nullptr) {
                endTag = "</QOLDAR>";
                continue;
            }
            for (int32_t i = 0; ids != nullptr && i < idCount; ++i) {
                // An id may fill its whole slot without a terminator, so its length is bounded by
                // the slot size.
                std::string id(ids[i], strnlen(ids[i], SETTINGS_DOC_ID_SIZE));
                if (id.empty()) continue;
                if (std::strstr(line, ("<QOLDAR_" + id + ">").c_str()) != nullptr) {
                    endTag = "</QOLDAR_" + id + ">";
                    break;
                }
            }
            continue;
        }
        // Only the end tag of the open block closes it. Other tags inside reach
        // Settings_LoadProperty, which accepts lines without a property and does nothing.
        if (std::strstr(line, endTag.c_str()) != nullptr) {
            endTag.clear();
            continue;
        }
        result = Settings_LoadProperty(store, line);
        if (result != ENGINE_OK) break;
    }
    std::fclose(f);
    return result;
}
