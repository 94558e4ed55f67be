// The "Tiff" and "Jpeg" objects and the per-call options: TIFF compression of
// each pixel type as tiffinfo reports it, JPEG quality as ImageMagick
// estimates it, values put back after the call, refused qualities, and an
// encoding on another thread that waits out a call's temporary values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "plugin/Base64.h"
#include "plugin/ImageAPI.h"
#include "plugin/ImageOptions.h"
#include "root_fixture.h"
#include "scanlib/files/sibling_bindings.h"

namespace {

using namespace plugintest;

// Each test encodes a small ramp page, writes the decoded bytes to a scratch file and lets outside
// tools (tiffinfo, identify, openssl) judge the result, so a passing check does not rest on the
// library reading its own output. The lasting settings go in through the two property objects held
// here.
class ImageOptions : public RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    tiff_ = root_->GetProperty("Tiff").convert_cast<FB::JSAPIPtr>();
    jpeg_ = root_->GetProperty("Jpeg").convert_cast<FB::JSAPIPtr>();
  }
  // The file an image's AsBase64String gives, written to a scratch file.
  std::string Encode(const ImageAPIPtr& image, const char* format, std::optional<FB::VariantMap> options,
                     const std::string& name) {
    // Base64Decode hands over a malloc'd buffer and its length. The string is built with that
    // length, because image bytes contain NULs, and the buffer is then freed here.
    std::string text = image->AsBase64String(format, options);
    unsigned char* bytes = nullptr;
    size_t n = Base64Decode(text, &bytes);
    std::string path = Scratch(name);
    Spit(path, std::string(reinterpret_cast<char*>(bytes), n));
    std::free(bytes);
    return path;
  }
  std::string Compression(const std::string& path) {
    std::string info = Shell("tiffinfo '" + path + "' 2>&1");
    // The label is 20 characters long, hence the 20 below: "Compression Scheme: JPEG" gives
    // "JPEG". When the label is absent the tool's whole output is returned, so the failed
    // comparison prints the tool's complaint.
    size_t at = info.find("Compression Scheme: ");
    if (at == std::string::npos) return info;
    return info.substr(at + 20, info.find('\n', at) - at - 20);
  }
  // atoi gives 0 for output that does not start with a number, so a failed identify shows up as
  // quality 0, which no test expects.
  int Quality(const std::string& path) { return std::atoi(Shell("/usr/bin/identify -format %Q '" + path + "'").c_str()); }
  ImageAPIPtr Page(int depth) { return MakeImageFromDib(root_.get(), MakeRampPage(64, 48, depth)); }

  FB::JSAPIPtr tiff_, jpeg_;
};

TEST_F(ImageOptions, JpegCompressionOfTiffPagesByPixelType) {
  // The one-bit row has the same text in both columns: the JPEG setting must not touch bilevel
  // pages.
  struct Case {
    int depth;
    const char* on;
    const char* off;
  } cases[] = {{24, "JPEG", "None"}, {8, "JPEG", "None"}, {1, "CCITT Group 4", "CCITT Group 4"}};
  for (bool on : {true, false}) {
    tiff_->SetProperty("JpegCompression", FB::variant(on));
    EXPECT_EQ(tiff_->GetProperty("JpegCompression").convert_cast<bool>(), on);
    EXPECT_EQ(TWAIN_TiffCompression(1), on ? 7 : 1) << "JPEG, or no compression";
    for (const Case& c : cases) {
      std::string path = Encode(Page(c.depth), "tif", std::nullopt, "page.tif");
      EXPECT_EQ(Compression(path), on ? c.on : c.off) << c.depth << " bits";
    }
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ImageOptions, PerCallOptionsHoldForThatCallOnly) {
  // The lasting values differ from the per-call ones (true against false, 90 against 30), so both
  // an ignored option and one that outlives its call are caught.
  tiff_->SetProperty("JpegCompression", FB::variant(true));
  jpeg_->SetProperty("Quality", FB::variant(90));
  ImageAPIPtr page = Page(24);
  size_t mark = Logged().size();
  std::string plain = Encode(page, "tif", FB::VariantMap{{"jpegCompression", FB::variant(false)}}, "plain.tif");
  EXPECT_EQ(Compression(plain), "None");
  EXPECT_NE(LoggedSince(mark).find("options.jpegCompression:false\n"), std::string::npos);
  EXPECT_TRUE(tiff_->GetProperty("JpegCompression").convert_cast<bool>());
  // A second encoding without options shows that the encoder itself is back to JPEG, not just the
  // property's reading.
  EXPECT_EQ(Compression(Encode(page, "tif", std::nullopt, "jpeg.tif")), "JPEG");

  std::string q30 = Encode(page, "jpg", FB::VariantMap{{"quality", FB::variant(30)}}, "q30.jpg");
  EXPECT_EQ(Quality(q30), 30);
  EXPECT_EQ(jpeg_->GetProperty("Quality").convert_cast<int>(), 90);
  EXPECT_EQ(Quality(Encode(page, "jpg", std::nullopt, "q90.jpg")), 90);
  // A quality the library would refuse is no quality for the call either.
  EXPECT_EQ(Quality(Encode(page, "jpg", FB::VariantMap{{"quality", FB::variant(0)}}, "q0.jpg")), 90);
  // Unknown keys are ignored; no map changes nothing.
  mark = Logged().size();
  EXPECT_EQ(Quality(Encode(page, "jpg", FB::VariantMap{{"colour", FB::variant(1)}}, "other.jpg")), 90);
  Encode(page, "jpg", std::nullopt, "none.jpg");
  EXPECT_NE(LoggedSince(mark).find("options: undefined\n"), std::string::npos);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ImageOptions, RefusedQualityLeavesTheOldOneAndFiresNothing) {
  jpeg_->SetProperty("Quality", FB::variant(55));
  for (int q : {0, 101, -1}) {
    jpeg_->SetProperty("Quality", FB::variant(q));
    EXPECT_EQ(jpeg_->GetProperty("Quality").convert_cast<int>(), 55) << q;
  }
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(TWAIN_LastErrorCode(), 30);
}

TEST_F(ImageOptions, EncodingOnAnotherThreadWaitsOutTheTemporaryValues) {
  jpeg_->SetProperty("Quality", FB::variant(85));
  ImageAPIPtr page = Page(24);
  std::atomic<bool> done{false};
  std::string id;
  // Declared outside the block so that it can be joined after the scope object is gone. A join
  // inside the block would never return, as the worker waits for that scope to end.
  std::thread worker;
  {
    ImageOptionsScope call(FB::VariantMap{{"quality", FB::variant(20)}});
    EXPECT_EQ(TWAIN_JpegQuality(), 20);
    // As the scan object's deliverables would: the lasting settings.
    worker = std::thread([&] {
      id = page->SaveEncryptedLocalFile("jpg", std::nullopt);
      done = true;
    });
    // Gives the worker time to reach the encoder. On a slow machine this can hide a missing wait,
    // but it cannot fail a working one.
    usleep(100 * 1000);
    EXPECT_FALSE(done) << "the worker encoded while another call's quality was in force";
  }
  worker.join();
  ASSERT_FALSE(id.empty());
  // 85 and not 20: the worker took its quality after the scope had put the lasting value back. The
  // join above makes reading the plain string id well defined.
  EXPECT_EQ(Quality(OpensslDecrypt(id)), 85);
}

}  // namespace
