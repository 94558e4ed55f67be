// The row conversions of the image files: the fast forms give the plain
// forms' bytes on random rows of every length up to past a few packed
// steps, at every alignment, in place and into a separate row, and touch
// nothing past the row's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/core/toolkit/CpuFeatures.h"
#include "engine/files/codecs/CodecRows.h"

namespace {

using Convert = void (*)(const uint8_t*, uint8_t*, size_t);

struct Form {
    const char* name;
    Convert fast, plain;
    size_t bytesPerItem;
};

const Form kForms[] = {
    {"SwapRedBlue", codec::SwapRedBlue, codec::SwapRedBluePlain, 3},
    {"InvertBytes", codec::InvertBytes, codec::InvertBytesPlain, 1},
};

TEST(CodecRows, PlainFormsTurnKnownBytes) {
    const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[6];
    codec::SwapRedBluePlain(pixels, out, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    codec::InvertBytesPlain(pixels, out, 2);
    EXPECT_EQ(out[0], 0xFE);
    EXPECT_EQ(out[1], 0xFD);
}

TEST(CodecRows, FastFormsGiveThePlainBytes) {
    std::mt19937 random(59);
    constexpr size_t kGuard = 32;
    // Each form the processor runs: the packed swap alone, then the wide forms.
    for (CpuForms limit : {CPU_FORMS_SSSE3, CPU_FORMS_AVX2}) {
        CpuFormsLimit forms(limit);
        for (const Form& form : kForms) {
        for (size_t items = 0; items <= 80; ++items) {
            for (size_t offset = 0; offset < 4; ++offset) {
                const size_t bytes = items * form.bytesPerItem;
                std::vector<uint8_t> src(offset + bytes + kGuard);
                for (uint8_t& b : src) b = uint8_t(random());
                std::vector<uint8_t> want(src), fast(src), inPlace(src);
                form.plain(src.data() + offset, want.data() + offset, items);
                form.fast(src.data() + offset, fast.data() + offset, items);
                EXPECT_EQ(fast, want) << form.name << " (forms " << limit << ") " << items << " items at offset " << offset;
                std::vector<uint8_t> plainInPlace(src);
                form.plain(plainInPlace.data() + offset, plainInPlace.data() + offset, items);
                form.fast(inPlace.data() + offset, inPlace.data() + offset, items);
                EXPECT_EQ(inPlace, plainInPlace) << form.name << " in place, " << items << " items at offset " << offset;
            }
        }
        }
    }
}

}  // namespace
