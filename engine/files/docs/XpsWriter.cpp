// XpsWriter.cpp: XPS output is not part of this build yet; every call is
// refused as an unsupported type and writes nothing.
#include "engine/files/docs/XpsWriter.h"

#include "engine/core/Mem.h"

EngineStatus XpsWriter_WritePage(const OutputBinarizeParams&, const uint8_t*, int32_t, EngineImage,
                                 const ColorObjectRecord*, int32_t, const char*, uint8_t*, int32_t*,
                                 int32_t) {
    return Engine_Error(ENGINE_UNSUPPORTED_TYPE);
}
