// Picture dithering: the quality limits, the mean tone of diffused constant
// grays at every dot scale, the picture box (none, only in a row's partial
// last byte), pixels outside the pictures staying white, colour pictures
// taken as their gray, and refused images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/alloc_faults.h"
#include "engine/cleanup/binarize/BinarizeSettings.h"
#include "engine/cleanup/binarize/BinarizeTestSupport.h"
#include "engine/cleanup/binarize/PictureDither.h"
#include "engine/core/base/Mem.h"
#include "support/TestImage.h"

using test_support::MakeImage;

namespace {

// Builds small gray or colour pages with a picture mask, runs the picture dithering step on them
// and measures the 1-bit result. NeutralTone supplies settings that take tone correction out of
// play, so black shares can be predicted from the gray value alone. Dither then bundles status,
// output and picture box for the checks. Bitonal images here hold a 0 bit for black, and masks use
// that same 0 bit for picture, so Black and SetBlack serve both.
constexpr int kDpi = 300;

// Pixels are packed from the high bit down: column 10 is byte 1, mask 0x80 >> 2 = 0x20. A cleared
// bit reads as black.
bool Black(const EngineImage& im, int x, int y) { return (im.rows[y][x >> 3] & (0x80 >> (x & 7))) == 0; }

void SetBlack(EngineImage* im, int x, int y) { im->rows[y][x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7))); }

ImageOwner Gray(int w, int h, uint8_t v) {
    ImageOwner g = MakeImage(8, 1, w, h, kDpi, kDpi);
    Image_Fill(g.get(), v);
    return g;
}

// A mask (0 marks pictures) with the rectangle [x0, x1) x [y0, y1) as picture.
ImageOwner Mask(int w, int h, int x0, int y0, int x1, int y1) {
    ImageOwner m = MakeImage(1, 1, w, h, kDpi, kDpi);
    // All bits set means no picture anywhere, so an empty rectangle such as (0, 0, 0, 0) leaves a
    // mask without pictures.
    Image_Fill(m.get(), 0xFF);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) SetBlack(m.get(), x, y);
    return m;
}

// The share of black pixels, 0 to 1, over a half-open rectangle. The rectangle must not be empty,
// since its area is the divisor.
double BlackShare(const EngineImage& im, int x0, int y0, int x1, int y1) {
    int64_t black = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) black += Black(im, x, y);
    return double(black) / double(int64_t(x1 - x0) * (y1 - y0));
}

// Settings whose tone step leaves the gray unchanged.
BinarizeSettings NeutralTone(int32_t quality) {
    BinarizeSettings s = binarize_test::DefaultBinarizeSettings();
    // Density equal to the neutral position is what makes the tone step an identity; the mean-tone
    // checks depend on it.
    s.halftoneDensity = s.ditherNeutral;
    s.ditherQuality = quality;
    return s;
}

struct Dithered {
    EngineStatus rc;
    ImageOwner out;
    // Left, top, right, bottom of the picture box, with right and bottom inclusive; all four are
    // -1 when no picture is found.
    int32_t rect[4];
};

Dithered Dither(const BinarizeSettings& s, const EngineImage& page, const EngineImage& mask) {
    // The output starts as an empty image, which the dithering call fills in on success.
    Dithered d{};
    d.rc = CBinarize_DitherPictures(&s, page, mask, d.out.get(), d.rect);
    return d;
}

TEST(PictureDither, QualityIsHeldToOneToFive) {
    struct Case { int32_t setting, quality; };
    for (const Case c : {Case{-1, 1}, Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{5, 5}, Case{7, 5}})
        EXPECT_EQ(CBinarize_DitherQuality(c.setting), c.quality) << c.setting;
    ImageOwner page = Gray(200, 120, 90), mask = Mask(200, 120, 16, 8, 184, 112);
    struct Same { int32_t setting, as; };
    for (const Same c : {Same{0, 1}, Same{-3, 1}, Same{7, 5}}) {
        // Out-of-range settings are also run through the whole step, so the limit must hold there
        // and not just in CBinarize_DitherQuality.
        Dithered a = Dither(NeutralTone(c.setting), *page, *mask), b = Dither(NeutralTone(c.as), *page, *mask);
        ASSERT_EQ(a.rc, ENGINE_OK);
        ASSERT_EQ(b.rc, ENGINE_OK);
        for (int y = 0; y < 120; ++y)
            ASSERT_EQ(std::memcmp(a.out->rows[y], b.out->rows[y], size_t(a.out->stride)), 0) << c.setting << " row " << y;
    }
}

TEST(PictureDither, ConstantGraysKeepTheirMeanTone) {
    for (int v : {32, 64, 128, 192, 224}) {
        ImageOwner gray = Gray(256, 256, uint8_t(v)), out = MakeImage(1, 1, 256, 256, kDpi, kDpi);
        // Inclusive corners, so 255 covers all 256 columns and rows. Unlike the full step, the
        // diffusion call writes into an output that already exists at the page's size.
        const int32_t rect[4] = {0, 0, 255, 255};
        ASSERT_EQ(CBinarize_ErrorDiffuse(*gray, out.get(), rect), ENGINE_OK);
        // Gray 64 should give (255 - 64) / 255, about 0.749 black; the tolerance of 0.01 is some
        // 655 of the 65536 pixels.
        EXPECT_NEAR(BlackShare(*out, 0, 0, 256, 256), (255.0 - v) / 255.0, 0.01) << v;
    }
    // Through the whole step at every dot scale: a 128 picture is half black.
    ImageOwner page = Gray(320, 320, 128), mask = Mask(320, 320, 32, 32, 288, 288);
    for (int32_t q = 1; q <= 5; ++q) {
        Dithered d = Dither(NeutralTone(q), *page, *mask);
        ASSERT_EQ(d.rc, ENGINE_OK) << q;
        EXPECT_NEAR(BlackShare(*d.out, 32, 32, 288, 288), 127.0 / 255.0, 0.015) << q;
        EXPECT_EQ(BlackShare(*d.out, 0, 0, 320, 32), 0.0) << q;
        EXPECT_EQ(d.rect[0], 32);
        EXPECT_EQ(d.rect[1], 32);
        // The mask ends before 288, so the last picture column is 287. Both side edges lie on byte
        // borders, so the box is not widened here.
        EXPECT_EQ(d.rect[2], 287);
        EXPECT_EQ(d.rect[3], 287);
    }
    // The default halftone density darkens against the neutral position.
    Dithered dark = Dither(binarize_test::DefaultBinarizeSettings(), *page, *mask);
    ASSERT_EQ(dark.rc, ENGINE_OK);
    // The required shift of 0.02 is larger than the 0.015 tolerance of the neutral runs, so a
    // neutral result cannot pass.
    EXPECT_GT(std::fabs(BlackShare(*dark.out, 32, 32, 288, 288) - 127.0 / 255.0), 0.02);
}

TEST(PictureDither, NoPictureGivesAWhitePage) {
    ImageOwner page = Gray(100, 40, 60);
    // No picture at all, and a picture only in the partial last byte of the
    // rows (columns 96 to 99): neither is found.
    ImageOwner none = Mask(100, 40, 0, 0, 0, 0), tail = Mask(100, 40, 96, 0, 100, 40);
    // At 100 columns the 12 whole bytes end at column 95; columns 96 to 99 sit in the partial
    // byte. Both masks must still succeed and give an allocated, white output.
    for (const EngineImage* mask : {none.get(), tail.get()}) {
        Dithered d = Dither(NeutralTone(5), *page, *mask);
        ASSERT_EQ(d.rc, ENGINE_OK);
        for (int32_t v : d.rect) EXPECT_EQ(v, -1);
        ASSERT_FALSE(d.out.empty());
        EXPECT_EQ(BlackShare(*d.out, 0, 0, 100, 40), 0.0);
    }
}

TEST(PictureDither, OnlyPicturePixelsAreDithered) {
    // Two pictures whose box holds page between them: at every quality that
    // page stays white, also in bytes that the pictures share.
    ImageOwner page = Gray(240, 160, 40);
    ImageOwner mask = Mask(240, 160, 20, 10, 61, 70);
    for (int y = 90; y < 150; ++y)
        for (int x = 150; x < 230; ++x) SetBlack(mask.get(), x, y);
    for (int32_t q = 1; q <= 5; ++q) {
        Dithered d = Dither(NeutralTone(q), *page, *mask);
        ASSERT_EQ(d.rc, ENGINE_OK) << q;
        // The box is widened to whole bytes sideways: first picture column 20 goes down to 16, and
        // last column 229, in byte 28, goes up to 231.
        EXPECT_EQ(d.rect[0], 16);
        EXPECT_EQ(d.rect[2], 231);
        int64_t pictureBlack = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x) {
                // The mask decides pixel by pixel, not the box. Byte 7, for example, holds picture
                // columns 56 to 60 and page columns 61 to 63, which must stay white.
                if (Black(*mask, x, y))
                    pictureBlack += Black(*d.out, x, y);
                else
                    ASSERT_FALSE(Black(*d.out, x, y)) << "q " << q << " at " << x << "," << y;
            }
        // Without this an entirely white output would pass the loop above.
        EXPECT_GT(pictureBlack, 0) << q;
    }
}

TEST(PictureDither, ColourPicturesAreDitheredAsTheirGray) {
    // (2 x 30 + 11 x 140 + 3 x 200) / 16 = 137.5, taken as 137.
    ImageOwner colour = MakeImage(24, 3, 160, 96, kDpi, kDpi);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = colour->rows[y] + 3 * x;
            p[0] = 30, p[1] = 140, p[2] = 200;
        }
    // A colour page's gray is white outside the pictures' box.
    ImageOwner gray = Gray(160, 96, 255), mask = Mask(160, 96, 8, 8, 152, 88);
    // 144 bytes from column 8 reach column 151, matching the mask's right edge at 152.
    for (int y = 8; y < 88; ++y) std::memset(gray->rows[y] + 8, 137, 144);
    for (int32_t q : {2, 5}) {
        Dithered a = Dither(NeutralTone(q), *colour, *mask), b = Dither(NeutralTone(q), *gray, *mask);
        ASSERT_EQ(a.rc, ENGINE_OK);
        ASSERT_EQ(b.rc, ENGINE_OK);
        // 20 bytes are the 160 columns at one bit each.
        for (int y = 0; y < 96; ++y) ASSERT_EQ(std::memcmp(a.out->rows[y], b.out->rows[y], 20), 0) << q << " row " << y;
    }
}

// Counts down from the caller's number and fails just the call that reaches 0: starting at 2, the
// first gives 1 and passes, the second fails, and later ones go negative and pass.
int FailNth(size_t, void* user) { return --*static_cast<int*>(user) == 0 ? 1 : 0; }

TEST(PictureDither, FailedAllocationsLeaveNoOutput) {
    ImageOwner colour = MakeImage(24, 3, 96, 64, kDpi, kDpi), mask = Mask(96, 64, 8, 8, 88, 56);
    Image_Fill(colour.get(), 120);
    for (int32_t q : {1, 4, 5}) {
        const BinarizeSettings s = NeutralTone(q);
        int allocations = 0;
        {
            // The comma expression counts the allocation and returns 0, so nothing fails in this
            // run. The total sets how many failure positions the loop below tries.
            testsupport::FaultHook counting([](size_t, void* u) { return ++*static_cast<int*>(u), 0; }, &allocations);
            ASSERT_EQ(Dither(s, *colour, *mask).rc, ENGINE_OK);
        }
        int failed = 0;
        for (int n = 1; n <= allocations; ++n) {
            // A fresh counter for each run; it must outlive the hook, which holds its address.
            int left = n;
            Mem_SetFaultHook(FailNth, &left);
            Dithered d = Dither(s, *colour, *mask);
            // The hook is removed before the checks, so they run without injected failures.
            Mem_SetFaultHook(nullptr, nullptr);
            if (d.rc == ENGINE_OK) continue;   // rows allocated one by one instead
            ++failed;
            EXPECT_EQ(d.rc, ENGINE_NO_MEMORY) << q << " " << n;
            EXPECT_TRUE(d.out.empty()) << q << " " << n;
        }
        // At least one position must have caused an error, or the two checks in the loop would
        // never have run.
        EXPECT_GT(failed, 0) << q;
    }
}

TEST(PictureDither, RefusedImages) {
    const BinarizeSettings s = NeutralTone(5);
    ImageOwner page = Gray(64, 32, 100), mask = Mask(64, 32, 8, 8, 40, 24);
    ImageOwner bitonal = MakeImage(1, 1, 64, 32), narrow = Mask(56, 32, 8, 8, 40, 24);
    // Each call breaks one condition: a 1-bit page, a mask 8 columns narrower than the page, then
    // an 8-bit image used as mask.
    EXPECT_EQ(Dither(s, *bitonal, *mask).rc, ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(Dither(s, *page, *narrow).rc, ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(Dither(s, *page, *page).rc, ENGINE_BAD_ARGUMENT);
    const int32_t rect[4] = {0, 0, 63, 31};
    ImageOwner small = MakeImage(1, 1, 32, 32), out = MakeImage(1, 1, 64, 32);
    // The diffusion call has its own checks: an output of half the width, a 1-bit source, and an
    // 8-bit output are refused.
    EXPECT_EQ(CBinarize_ErrorDiffuse(*page, small.get(), rect), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(CBinarize_ErrorDiffuse(*bitonal, out.get(), rect), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(CBinarize_ErrorDiffuse(*page, page.get(), rect), ENGINE_BAD_ARGUMENT);
}

}  // namespace
