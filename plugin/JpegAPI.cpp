// The "Jpeg" object's frame.
#include "plugin/JpegAPI.h"

#include "scanlib/log.h"

JpegAPI::JpegAPI(TessivaneAPI* root) : m_pRoot(root) { LogPrintf("JpegAPI::JpegAPI()\n"); }

JpegAPI::~JpegAPI() { LogPrintf("JpegAPI::~JpegAPI()\n"); }
