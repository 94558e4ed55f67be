// The "Tiff" object's frame.
#include "plugin/TiffAPI.h"

#include "scanlib/log.h"

TiffAPI::TiffAPI(TessivaneAPI* root) : m_pRoot(root) { LogPrintf("TiffAPI::TiffAPI()\n"); }

TiffAPI::~TiffAPI() { LogPrintf("TiffAPI::~TiffAPI()\n"); }
