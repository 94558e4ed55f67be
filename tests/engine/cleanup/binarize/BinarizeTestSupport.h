// BinarizeTestSupport.h: what the binarisation tests share.
//
//   DefaultBinarizeSettings   the settings record of an empty store
#pragma once

#include <gtest/gtest.h>

#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/core/frame/AttributeStore.h"

namespace binarize_test {

// Empties the attribute store and loads the record from it: the defaults of
// slider positions N = 3 and C = 3.
inline BinarizeSettings DefaultBinarizeSettings() {
    Attr_FreeAll();
    Attr_ClearAll();
    BinarizeSettings s{};
    EXPECT_EQ(binarize::LoadSettings(ATTR_STORE_FRONT_DATA, &s, -1, -1, -1, -1, -1, -1), ENGINE_OK);
    return s;
}

}  // namespace binarize_test
