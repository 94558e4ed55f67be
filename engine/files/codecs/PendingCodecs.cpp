// PendingCodecs.cpp: JPEG and TIFF entries that answer "type not supported"
// until their codecs join the file layer.
#include "engine/core/Mem.h"
#include "engine/files/codecs/ImageFiles.h"

// Gives the JPEG and TIFF read and write calls a body that fails at once with
// ENGINE_UNSUPPORTED_TYPE, passed through Engine_Error. The parameters are unnamed and unread, so
// image records, sizes, page counts and message buffers keep what the caller put there.
EngineStatus WriteJpegImageToFile(const char*, int32_t, EngineImage, const char*, char*, int32_t,
                                  const char*, int32_t) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
EngineStatus WriteJpegImageToBuffer(uint8_t*, int32_t*, int32_t, EngineImage, const char*, char*,
                                    int32_t, int32_t) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
EngineStatus ReadJpegImageFromFile(const char*, EngineImage*, int32_t, int32_t*, char*, int32_t,
                                   char*, int32_t) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
// ReadJfifStrip in TiffCodec.cpp calls this entry for old-style JPEG pages; with this body such a
// page ends in the same status.
EngineStatus ReadJpegImageFromBuffer(const uint8_t*, size_t, EngineImage*, int32_t, int32_t*, char*,
                                     int32_t, char*, int32_t) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
// TiffCodec.cpp defines these four TIFF signatures too, and one program can link only one
// definition of each.
EngineStatus WriteTiffImageToFile(const char*, int32_t, EngineImage, const char*, char*, int32_t,
                                  const char*) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
EngineStatus WriteTiffImageToBuffer(uint8_t*, int32_t*, int32_t, EngineImage, const char*, char*,
                                    int32_t) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
EngineStatus ReadTiffImageFromFile(const char*, EngineImage*, int32_t, int32_t*, char*, int32_t,
                                   char*, int32_t) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
EngineStatus ReadTiffImageFromBuffer(const uint8_t*, size_t, EngineImage*, int32_t, int32_t*, char*,
                                     int32_t, char*, int32_t) { return Engine_Error(ENGINE_UNSUPPORTED_TYPE); }
