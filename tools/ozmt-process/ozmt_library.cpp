// The shared engine library: the exports live in the engine's static
// libraries, taken in whole; this file only names the interface it carries.
#include "engine/core/frame/Ozmt.h"
