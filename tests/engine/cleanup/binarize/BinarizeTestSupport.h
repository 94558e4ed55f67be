// BinarizeTestSupport.h: what the binarisation tests share.
//
//   DefaultBinarizeSettings   the settings record of an empty store
//   EditDistance              Levenshtein distance of two texts
//   CharacterError            percent of a truth's characters an OCR text gets wrong
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/core/base/AttributeStore.h"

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

// Levenshtein distance of two texts, by characters.
inline size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Runs of blanks (line breaks included) as one blank, none at the ends.
inline std::string SqueezeBlanks(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const bool blank = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\f';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += ch;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Character error of an OCR text against the truth, in percent of the
// truth's characters (blanks squeezed in both).
inline double CharacterError(const std::string& ocr, const std::string& truth) {
    const std::string a = SqueezeBlanks(ocr), b = SqueezeBlanks(truth);
    return 100.0 * double(EditDistance(a, b)) / double(std::max<size_t>(b.size(), 1));
}

}  // namespace binarize_test
