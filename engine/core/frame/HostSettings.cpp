// HostSettings.cpp: the host's engine settings from the process environment: the
// debug dump switch and folder, the colour profile folder.
#include "engine/core/frame/HostSettings.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/modules/ModuleInterface.h"

namespace {

const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

EngineStatus Engine_ApplyHostSettings() {
    EngineStatus result = ENGINE_OK;
    if (const char* dump = Setting("TESSIVANE_DUMP_IMAGES")) {
        const int32_t allow = std::strcmp(dump, "1") == 0 ? 1 : 0;
        if (CDumpImg_Configure(allow, Setting("TESSIVANE_DUMP_DIR")) < 0) {
            CDumpImg_Configure(0, nullptr);
            result = ENGINE_BAD_ARGUMENT;
        }
    }
    if (const char* profiles = Setting("TESSIVANE_COLOR_PROFILES"))
        if (CColorCorr_SetProfileFolder(profiles) < 0) result = ENGINE_BAD_ARGUMENT;
    return result;
}
