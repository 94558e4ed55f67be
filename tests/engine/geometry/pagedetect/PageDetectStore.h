// PageDetectStore.h: a clean attribute store for each page-detection test.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"

// Empties the attribute stores before a test and frees and clears them after it, so no value set
// by one test reaches the next. Derived fixtures write properties through the setters and load
// settings from them; an override of SetUp has to call this one before it writes anything.
class PageDetectStore : public ::testing::Test {
protected:
    void SetUp() override { Attr_ClearAll(); }
    void TearDown() override {
        Attr_FreeAll();
        Attr_ClearAll();
    }
    // A fatal assertion in a helper returns from the helper only, so the calling test carries on
    // with the key unset.
    static void SetInt(int32_t store, const char* key, int32_t v) {
        ASSERT_EQ(Attr_SetInt(store, key, ATTR_PROPERTY, v), 0) << key;
    }
    static void SetDouble(int32_t store, const char* key, double v) {
        ASSERT_EQ(Attr_SetDouble(store, key, ATTR_PROPERTY, v), 0) << key;
    }
    static int32_t GetInt(int32_t store, const char* key, int32_t absent = -999999) {
        int32_t v = absent;
        Attr_GetInt(store, key, ATTR_PROPERTY, &v);
        return v;
    }
    // Bytes run from 0 to 255, so the negative result cannot be mistaken for a stored value.
    static int32_t GetByte(int32_t store, const char* key) {
        uint8_t v = 0;
        return Attr_GetByte(store, key, ATTR_PROPERTY, &v) == 0 ? v : -999999;
    }
    static double GetDouble(int32_t store, const char* key, double absent = -999999.0) {
        double v = absent;
        Attr_GetDouble(store, key, ATTR_PROPERTY, &v);
        return v;
    }
    // A record with only the geometry page detection looks at (no pixels).
    static EngineImage Geometry(int32_t width, int32_t height, int32_t bits = 8, int32_t dpi = 200) {
        EngineImage image{};
        image.width = width;
        image.height = height;
        image.bits = bits;
        image.channels = bits == 24 ? 3 : 1;
        image.xDpi = image.yDpi = dpi;
        return image;
    }
};
