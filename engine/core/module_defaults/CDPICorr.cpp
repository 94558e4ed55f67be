// Stand-in for the resolution-correction switch until the cleanup module
// lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CDPICorr)
