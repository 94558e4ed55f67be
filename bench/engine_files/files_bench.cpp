// Encoding and decoding an A4 page at 300 dpi (2480 x 3508) through the
// engine's file layer: JPEG (colour, quality 85), TIFF group 4 (bilevel) and
// PNG (bilevel and gray); reading the colour page back from a BMP and from a
// PPM (binary, maximum 255), the two raw formats, side by side. The page holds lines of "text" (black bars) on
// white and a photo-like gradient block, so that the codecs see both kinds
// of content.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/files/codecs/ImageFiles.h"

namespace {

constexpr int32_t kWidth = 2480, kHeight = 3508, kDpi = 300;

bool IsInk(int x, int y) {
    int line = y / 60, inLine = y % 60;
    if (y > 2400 && y < 3200 && x > 300 && x < 2180) return false;  // picture block
    return inLine > 20 && inLine < 45 && x > 250 && x < 2230 && ((x / 37 + line) % 7 != 0);
}

EngineImage MakePage(int32_t bits, int32_t channels) {
    EngineImage im{};
    Image_Clear(&im);
    Image_Alloc(&im, bits, channels, -1, kWidth, kHeight, kDpi, kDpi, 1);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = im.rows[y];
        for (int x = 0; x < kWidth; ++x) {
            bool picture = y > 2400 && y < 3200 && x > 300 && x < 2180;
            uint8_t v = picture ? uint8_t((x + y) / 12) : IsInk(x, y) ? 20 : 245;
            if (bits == 1) {
                if (v > 128) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (bits == 8) {
                row[x] = v;
            } else {
                uint8_t* p = row + size_t(x) * size_t(channels);
                p[0] = v;
                p[1] = picture ? uint8_t(x / 10) : v;
                p[2] = picture ? uint8_t(y / 14) : v;
            }
        }
    }
    return im;
}

std::vector<uint8_t> Encode(const EngineImage& im, int32_t type, int32_t quality) {
    char message[2000] = "";
    int32_t size = 0;
    WriteImageToBufferByType(nullptr, &size, type, quality, im, nullptr, message, sizeof message);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    WriteImageToBufferByType(out.data(), &size, type, quality, im, nullptr, message, sizeof message);
    return out;
}

void BM_JpegEncodeColour(benchmark::State& state) {
    EngineImage im = MakePage(24, 3);
    std::vector<uint8_t> out(40u << 20);
    char message[2000] = "";
    for (auto _ : state) {
        int32_t size = int32_t(out.size());
        WriteImageToBufferByType(out.data(), &size, 2, 85, im, nullptr, message, sizeof message);
        benchmark::DoNotOptimize(size);
    }
    Image_Free(&im);
}
BENCHMARK(BM_JpegEncodeColour)->Unit(benchmark::kMillisecond);

void BM_JpegDecodeColour(benchmark::State& state) {
    EngineImage im = MakePage(24, 3);
    std::vector<uint8_t> jpeg = Encode(im, 2, 85);
    Image_Free(&im);
    char message[2000] = "";
    for (auto _ : state) {
        EngineImage back{};
        back.channels = 3;
        int32_t pages = 0;
        ReadImageFromBufferByType(jpeg.data(), jpeg.size(), &back, 0, &pages, nullptr, 0, message, sizeof message);
        FreeImageFileRecord(&back);
    }
}
BENCHMARK(BM_JpegDecodeColour)->Unit(benchmark::kMillisecond);

void BM_TiffG4EncodeBilevel(benchmark::State& state) {
    EngineImage im = MakePage(1, 1);
    std::vector<uint8_t> out(8u << 20);
    char message[2000] = "";
    for (auto _ : state) {
        int32_t size = int32_t(out.size());
        WriteImageToBufferByType(out.data(), &size, 3, 0, im, nullptr, message, sizeof message);
        benchmark::DoNotOptimize(size);
    }
    Image_Free(&im);
}
BENCHMARK(BM_TiffG4EncodeBilevel)->Unit(benchmark::kMillisecond);

void BM_PngEncode(benchmark::State& state) {
    EngineImage im = MakePage(int32_t(state.range(0)), 1);
    std::vector<uint8_t> out(20u << 20);
    for (auto _ : state) {
        int32_t size = int32_t(out.size());
        EncodePngImage(im, out.data(), &size);
        benchmark::DoNotOptimize(size);
    }
    Image_Free(&im);
}
BENCHMARK(BM_PngEncode)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Reads the colour page from memory: Arg 1 a 24-bit BMP, Arg 4 a P6 PPM.
void BM_ReadRawColour(benchmark::State& state) {
    EngineImage im = MakePage(24, 3);
    std::vector<uint8_t> file = Encode(im, int32_t(state.range(0)), 0);
    Image_Free(&im);
    char message[2000] = "";
    for (auto _ : state) {
        EngineImage back{};
        back.channels = 3;
        int32_t pages = 0;
        if (ReadImageFromBufferByType(file.data(), file.size(), &back, 0, &pages, nullptr, 0, message,
                                      sizeof message) != 0)
            state.SkipWithError("read failed");
        FreeImageFileRecord(&back);
    }
}
BENCHMARK(BM_ReadRawColour)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
