// Linked into every test program: the program starts without the user's own
// settings, so a shell that sets them (a user's scanner profiles, log or
// registry folder) runs the suite exactly as a clean one does. A test that
// needs a setting sets it itself (setenv in its fixture, or the environment
// its script gives the programs it starts).
#include <cstdlib>
#include <initializer_list>

namespace {

const bool g_userSettingsCleared = [] {
    for (const char* name :
         {"TESSIVANE_ALLOWED_DOMAINS", "TESSIVANE_COLOR_PROFILES", "TESSIVANE_DUMP_DIR", "TESSIVANE_DUMP_IMAGES",
          "TESSIVANE_LOG_DIR", "TESSIVANE_MEMORY_BUDGET_MB", "TESSIVANE_ORIENT_NETS", "TESSIVANE_REGISTRY_FILE",
          "TESSIVANE_SANE_DEVICE", "TESSIVANE_TWAIN_DEFAULT_SOURCE", "TESSIVANE_TWAIN_SOURCES",
          "TESSIVANE_TWAIN_USERSELECT", "TESSIVANE_VSCAN_PROFILES", "TESSIVANE_VSCAN_SOURCE", "TESSIVANE_VSCAN_TRACE",
          "TESSIVANE_WINDOWS_DIR"})
        unsetenv(name);
    return true;
}();

}  // namespace
