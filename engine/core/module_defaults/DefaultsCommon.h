// DefaultsCommon.h: what the module stand-ins share beyond the store helpers.
//
// A stand-in engine/core/module_defaults/Cxxx.cpp is compiled only while no
// source Cxxx.cpp of the module exists under engine/geometry, engine/cleanup
// or engine/recognition (engine/CMakeLists.txt). MODULE_STAND_IN (part of
// MODULE_DEFAULT_OFF) leaves the marker ModuleStandIn_Cxxx, by which a test
// tells that no linked engine holds the stand-in of a module with a source.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/modules/ModuleInterface.h"
#include "engine/core/modules/ModuleStore.h"

namespace module_defaults {

using module_store::ReadDouble;
using module_store::ReadInt;

// A module that is not built yet: never enabled.
inline EngineStatus Off(int32_t* enabled) {
    if (enabled != nullptr) *enabled = 0;
    return ENGINE_OK;
}

}  // namespace module_defaults

// The marker of a stand-in (every stand-in file names its module once).
#define MODULE_STAND_IN(Module) \
    extern "C" int ModuleStandIn_##Module() { return 1; }

// Defines Module_Enable as "off", with the stand-in's marker.
#define MODULE_DEFAULT_OFF(Module)                                   \
    MODULE_STAND_IN(Module)                                          \
    EngineStatus Module##_Enable(int32_t, int32_t* enabled) {        \
        return module_defaults::Off(enabled);                        \
    }
