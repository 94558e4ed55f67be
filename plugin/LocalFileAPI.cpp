// The "LocalFile" object's frame.
#include "plugin/LocalFileAPI.h"

#include "scanlib/log.h"

LocalFileAPI::LocalFileAPI(TessivaneAPI* root) : m_pRoot(root) { LogPrintf("LocalFileAPI::LocalFileAPI()\n"); }

LocalFileAPI::~LocalFileAPI() { LogPrintf("LocalFileAPI::~LocalFileAPI()\n"); }
