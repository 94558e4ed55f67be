// The host's engine settings from the environment, applied by OZMT_Init: the debug
// dump switch and folder and the colour profile folder; page keys alone never turn
// dumps on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/HostSettings.h"
#include "engine/core/modules/ModuleInterface.h"
#include "support/PageRoad.h"

namespace {

struct HostSettings : ::testing::Test {
    const std::string base = ScratchDir();
    void SetUp() override { Clear(); }
    void TearDown() override {
        Clear();
        CDumpImg_Configure(0, nullptr);
        CColorCorr_SetProfileFolder(nullptr);
    }
    static void Clear() {
        for (const char* name : {"TESSIVANE_DUMP_IMAGES", "TESSIVANE_DUMP_DIR", "TESSIVANE_COLOR_PROFILES"})
            unsetenv(name);
    }
    // Whether a page asking for dumps gets them.
    static int32_t DumpsOn() {
        Attr_ClearAll();
        Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
        Attr_SetInt(ATTR_STORE_PAGE, "CDumpImg.dump_src_images", ATTR_PROPERTY, 1);
        int32_t enabled = -1;
        EXPECT_EQ(CDumpImg_Enable(ATTR_STORE_PAGE, &enabled), 0);
        return enabled;
    }
    static std::string ProfileFolder() {
        Attr_ClearAll();
        Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
        ColorCorrSettings s{};
        EXPECT_EQ(CColorCorr_LoadSettings(ATTR_STORE_PAGE, &s), 0);
        return s.folder;
    }
};

}  // namespace

TEST_F(HostSettings, EngineStartAppliesTheEnvironment) {
    InitEngine();
    EXPECT_EQ(DumpsOn(), 0);  // no host setting: the page's key alone does nothing
    EXPECT_EQ(ProfileFolder(), COLORCORR_DEFAULT_FOLDER);

    setenv("TESSIVANE_DUMP_IMAGES", "1", 1);
    setenv("TESSIVANE_DUMP_DIR", (base + "/dumps").c_str(), 1);
    setenv("TESSIVANE_COLOR_PROFILES", (base + "/profiles").c_str(), 1);
    InitEngine();
    EXPECT_EQ(DumpsOn(), 1);
    EXPECT_EQ(CDumpImg_DumpFolder(), base + "/dumps/");
    EXPECT_EQ(ProfileFolder(), base + "/profiles/");

    // Unset variables leave their settings alone; another value than 1 turns dumps off.
    unsetenv("TESSIVANE_COLOR_PROFILES");
    setenv("TESSIVANE_DUMP_IMAGES", "yes", 1);
    InitEngine();
    EXPECT_EQ(DumpsOn(), 0);
    EXPECT_EQ(ProfileFolder(), base + "/profiles/");
}

TEST_F(HostSettings, RelativeFoldersAreRefused) {
    setenv("TESSIVANE_DUMP_IMAGES", "1", 1);
    setenv("TESSIVANE_DUMP_DIR", "dumps", 1);
    setenv("TESSIVANE_COLOR_PROFILES", "profiles/", 1);
    EXPECT_EQ(Engine_ApplyHostSettings(), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(DumpsOn(), 0);
    EXPECT_EQ(ProfileFolder(), COLORCORR_DEFAULT_FOLDER);
    // Without a folder the dumps go to the per-user default.
    unsetenv("TESSIVANE_DUMP_DIR");
    unsetenv("TESSIVANE_COLOR_PROFILES");
    EXPECT_EQ(Engine_ApplyHostSettings(), ENGINE_OK);
    EXPECT_EQ(DumpsOn(), 1);
    EXPECT_NE(CDumpImg_DumpFolder().find("tessivane/dumps"), std::string::npos);
}
