// The image object without a browser: members of each form, page data and
// attributes, the encodings (a large PDF or JPEG encoded once, the second
// write of a large page in other formats, a file-backed image's own bytes, a
// file that vanished), the encrypted local file and its reuse, thumbnails,
// and an image that outlives its root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "plugin/Base64.h"
#include "plugin/ImageAPI.h"
#include "plugin/LocalFileAPI.h"
#include "root_fixture.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/sibling_bindings.h"

namespace {

using namespace plugintest;

// A JPEG sibling whose encoder answers success with no bytes at all.
intptr_t EncodeNothing(const BITMAPINFOHEADER*, HGLOBAL* out) {
  *out = nullptr;
  // Success, although no memory was handed out; the caller has to notice the null handle itself.
  return 0;
}
// Replaces a single entry point and looks up the others in the real library, so the rest of the
// JPEG sibling works as usual.
FARPROC EmptyEncoderProc(HMODULE module, const char* name) {
  if (strcmp(name, "WYXJPEG_BmiWriteToMemory") == 0) return reinterpret_cast<FARPROC>(EncodeNothing);
  return GetProcAddress(module, name);
}
// Loading and freeing stay real; only the lookup is replaced.
const SiblingLoaderSeam kEmptyEncoder{LoadLibraryA, EmptyEncoderProc, FreeLibrary};

class ImageObject : public RootFixture {
 protected:
  // A ramp page as an image that has the root as its owner but does not join the root's list.
  ImageAPIPtr Page(int width = 64, int height = 48, int depth = 24) {
    return MakeImageFromDib(root_.get(), MakeRampPage(width, height, depth));
  }
  // A file-backed image of a small PDF file written from a page.
  ImageAPIPtr PdfFileImage(std::string& bytes, HDIB thumbnail = nullptr) {
    // The file's content comes from the page encoder itself, so each test has a real PDF and knows
    // its exact bytes.
    ImageAPIPtr page = Page(40, 30);
    bytes = Decoded(page->AsBase64String("pdf", std::nullopt));
    EXPECT_EQ(bytes.compare(0, 5, "%PDF-"), 0);
    // The blank in the folder name is deliberate: the path has to survive it.
    pdfPath_ = Scratch("import dir/scan.pdf");
    mkdir(Scratch("import dir").c_str(), 0700);
    Spit(pdfPath_, bytes);
    return MakeImageFromFile(root_.get(), Utf8ToWideForTest(pdfPath_), thumbnail);
  }
  // Widens byte by byte, which is correct only while the scratch path is plain ASCII.
  static std::wstring Utf8ToWideForTest(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  // Kept so that a test can delete, replace or enlarge the file behind an image that already
  // exists.
  std::string pdfPath_;
};

TEST_F(ImageObject, MembersOfEachForm) {
  ImageAPIPtr dib = Page();
  std::string bytes;
  ImageAPIPtr file = PdfFileImage(bytes);
  // Methods exist under a capitalised and a lower-case name, and on both forms of image.
  for (const char* name : {"AsBase64String", "SaveEncryptedLocalFile", "Thumbnail", "asBase64String",
                           "saveEncryptedLocal", "thumbnail"}) {
    EXPECT_TRUE(dib->HasMethod(name)) << name;
    EXPECT_TRUE(file->HasMethod(name)) << name;
  }
  // Page attributes belong to a bitmap, so a file-backed image must not offer them.
  for (const char* name : {"Width", "Height", "BitsPerPixel", "PixelType", "XResolution", "YResolution", "PageSide",
                           "SheetNo", "patchCode", "width", "height", "bitsPerPixel", "pixelType", "dpi",
                           "barcodes"}) {
    EXPECT_TRUE(dib->HasProperty(name)) << name;
    EXPECT_FALSE(file->HasProperty(name)) << name;
  }
  EXPECT_FALSE(dib->HasProperty("filename"));
  EXPECT_TRUE(file->HasProperty("filename"));
  EXPECT_EQ(dib->GetProperty("Width").convert_cast<int>(), 64);
  EXPECT_EQ(dib->GetProperty("pixelType").convert_cast<int>(), 2);
  // The bitmap form does not offer a filename, yet reading it gives an empty string and does not
  // throw.
  EXPECT_EQ(dib->GetProperty("Filename").cast<std::string>(), "");
  // The page learns the name of the user's file, never its folder.
  EXPECT_EQ(file->GetProperty("Filename").cast<std::string>(), "scan.pdf");
  EXPECT_EQ(file->GetProperty("filename").cast<std::string>(), "scan.pdf");
}

TEST_F(ImageObject, PageDataAndAttributes) {
  ImageAPIPtr image = Page();
  EXPECT_EQ(image->GetProperty("PatchCode").cast<std::string>(), "");
  image->SetProperty("PatchCode", std::string("T6"));
  // Only the first character of the text is kept: "T6" is read back as "T".
  EXPECT_EQ(image->GetProperty("patchCode").cast<std::string>(), "T");
  image->SetProperty("patchCode", std::string(""));
  // An empty text resets the code to 0, which scripts read as an empty string.
  EXPECT_EQ(image->PatchCode(), 0);
  image->SetPatchCode('4');
  EXPECT_EQ(image->GetProperty("PatchCode").cast<std::string>(), "4");

  FB::VariantMap record{{"data", FB::variant("12345")}, {"symbology", FB::variant("Code 39")}};
  image->SetBarcodes(FB::VariantList{record});
  auto list = image->GetProperty("barcodes").cast<FB::VariantList>();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].cast<FB::VariantMap>().at("data").cast<std::string>(), "12345");
  // Writing an empty list clears the records.
  image->SetProperty("Barcodes", FB::VariantList{});
  EXPECT_TRUE(image->GetProperty("Barcodes").cast<FB::VariantList>().empty());

  // These attributes appear on the image only once they have been set.
  EXPECT_FALSE(image->HasProperty("front"));
  image->SetPageSide(1);
  image->SetSheetNumber(7);
  image->SetNewSheet(true);
  image->SetImprintedText("");
  EXPECT_FALSE(image->HasProperty("imprintedText")) << "an empty text adds no attribute";
  image->SetImprintedText("ENDORSED 0042");
  EXPECT_EQ(image->GetProperty("front").convert_cast<int>(), 1);
  // Both spellings read the same value; the lower-case one is named after the side.
  EXPECT_EQ(image->GetProperty("PageSide").convert_cast<int>(), 1);
  EXPECT_EQ(image->GetProperty("sheetNo").convert_cast<int>(), 7);
  EXPECT_EQ(image->GetProperty("newSheet").convert_cast<bool>(), true);
  EXPECT_EQ(image->GetProperty("imprintedText").cast<std::string>(), "ENDORSED 0042");
  EXPECT_EQ(image->GetProperty("ImprintedText").cast<std::string>(), "ENDORSED 0042");
  EXPECT_THROW(image->SetProperty("front", FB::variant(0)), FB::script_error) << "read-only";
  image->SetProperty("newSheet", FB::variant(false));

  // Marks the end of the log so far, so that the search below sees only what the assignment adds.
  size_t mark = Logged().size();
  image->SetProperty("discard", FB::variant(true));
  EXPECT_TRUE(image->GetProperty("discard").convert_cast<bool>());
  EXPECT_NE(LoggedSince(mark).find("discard=true\n"), std::string::npos);
}

TEST_F(ImageObject, LargePdfAndJpegPagesAreEncodedOnce) {
  // Noise keeps the encodings well above the first 64,000-byte buffer.
  HDIB noise = DibCreate(24, 640, 480, 2);
  ASSERT_NE(noise, nullptr);
  {
    // The braces end the view of the pixels before the bitmap is handed over to the image.
    DibView bmi(noise);
    // A fixed seed makes the same noise, and so the same encoded sizes, in each run.
    uint32_t state = 12345;
    // Whole rows: 640 * 3 = 1920 bytes is already a multiple of four, so 1920 * 480 = 921,600
    // bytes are filled.
    size_t n = DibStride(bmi.get()) * 480;
    for (size_t i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      // Takes the top byte, since the low bits of such a generator repeat after a short period and
      // would compress too well.
      bmi.bits()[i] = static_cast<unsigned char>(state >> 24);
    }
  }
  ImageAPIPtr image = MakeImageFromDib(root_.get(), noise);
  // Counts the encoder's log entries. Encoding into a short buffer first and again into a larger
  // one would leave two.
  auto encodings = [](const std::string& log) {
    size_t count = 0;
    for (size_t at = log.find("WriteToBuffer => "); at != std::string::npos; at = log.find("WriteToBuffer => ", at + 1))
      ++count;
    return count;
  };
  size_t mark = Logged().size();
  std::string jpeg = Decoded(image->AsBase64String("jpg", std::nullopt));
  EXPECT_EQ(encodings(LoggedSince(mark)), 1u);
  // The page has to exceed the first buffer, or the test would not reach the case it is about.
  ASSERT_GT(jpeg.size(), 64000u);
  // Room to spare, so that this reference copy is made in a single call.
  std::string single(jpeg.size() + 1000, '\0');
  int n = DIB_WriteToBuffer(image->Dib(), kFormatJpeg, single.data(), single.size());
  ASSERT_EQ(n, static_cast<int>(jpeg.size()));
  EXPECT_EQ(jpeg, single.substr(0, static_cast<size_t>(n))) << "the bytes a buffer of the full size takes";

  mark = Logged().size();
  std::string pdf = Decoded(image->AsBase64String("pdf", std::nullopt));
  EXPECT_EQ(encodings(LoggedSince(mark)), 1u);
  ASSERT_GT(pdf.size(), 64000u);
  std::string path = Scratch("noise.pdf");
  Spit(path, pdf);
  // The shell prints "ok" only if qpdf exits with 0, so any complaint from it leaves the output
  // empty.
  EXPECT_EQ(Shell("qpdf --check '" + path + "' > /dev/null 2>&1 && echo ok"), "ok\n");
  // The page image as poppler lists it: its size, colour and DCT coding.
  EXPECT_EQ(Shell("pdfimages -list '" + path + "' | awk 'NR == 3 {print $4, $5, $6, $7, $8, $9}'"),
            "640 480 rgb 3 8 jpeg\n");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ImageObject, LargePageIsWrittenASecondTimeWithTheExactSize) {
  // A BMP of 200 x 200 x 24 bits is 120,054 bytes: more than the first buffer.
  ImageAPIPtr image = Page(200, 200);
  std::string bytes = Decoded(image->AsBase64String("bmp", std::nullopt));
  // 54 bytes of headers, then 200 rows of 200 * 3 = 600 bytes, which need no padding: 120,054 in
  // all.
  ASSERT_EQ(bytes.size(), 54u + 200u * 600u);
  // Large enough for one call, whose result must match the page written in two steps.
  std::string single(200000, '\0');
  int n = DIB_WriteToBuffer(image->Dib(), kFormatBmp, single.data(), single.size());
  ASSERT_EQ(n, static_cast<int>(bytes.size()));
  EXPECT_EQ(bytes, single.substr(0, static_cast<size_t>(n)));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ImageObject, UnknownFormatsAndTheFileBackedForm) {
  ImageAPIPtr page = Page();
  // An unknown format gives an empty string and a reported error, not an exception.
  EXPECT_EQ(page->AsBase64String("xyz", std::nullopt), "");
  EXPECT_EQ(page->SaveEncryptedLocalFile("xyz", std::nullopt), "");
  std::string bytes;
  ImageAPIPtr file = PdfFileImage(bytes);
  // The file's own bytes, for "pdf" and for no known format alike.
  EXPECT_EQ(Decoded(file->AsBase64String("pdf", std::nullopt)), bytes);
  EXPECT_EQ(Decoded(file->AsBase64String("", std::nullopt)), bytes);
  // "png" is a known format, but a file-backed image cannot be converted to it, hence "invalid"
  // and not "unrecognized" in the errors.
  EXPECT_EQ(file->AsBase64String("png", std::nullopt), "");
  // The errors appear in the order of the calls: two from the page and one from the file.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"AsBase64String: unrecognized format.",
                                                "SaveEncryptedLocalFile: unrecognized format.",
                                                "AsBase64String: invalid format."}));
}

TEST_F(ImageObject, EncryptedLocalFileIsWrittenOncePerFormat) {
  ImageAPIPtr image = Page();
  std::string tif = image->SaveEncryptedLocalFile("tif", std::nullopt);
  ASSERT_TRUE(IsValidFileId(tif)) << tif;
  // An id begins with a letter for the kind of content; a stored user file gets 'U' instead.
  EXPECT_EQ(tif[0], 'T');
  size_t mark = Logged().size();
  // The image remembers its last file, so a second save in the same format writes nothing and
  // returns the same id.
  EXPECT_EQ(image->SaveEncryptedLocalFile("tif", std::nullopt), tif);
  EXPECT_NE(LoggedSince(mark).find("already saved, returning same file-id.\n"), std::string::npos);
  EXPECT_EQ(Shell("ls '" + persistent_ + "' | wc -l"), "1\n") << "one file for two saves";
  // The property follows the last save; after the JPEG below it names that file instead.
  EXPECT_EQ(image->GetProperty("localFile").cast<std::string>(), tif);

  struct stat st;
  ASSERT_EQ(stat((persistent_ + tif).c_str(), &st), 0);
  // The file is readable by its owner alone, and so is the folder around it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(persistent_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string plain = OpensslDecrypt(tif);
  // A separate tool reads the decrypted copy, so an error shared by the plug-in's writer and
  // reader could not hide here.
  EXPECT_NE(Shell("tiffinfo '" + plain + "' 2>&1").find("Image Width: 64 Image Length: 48"), std::string::npos);

  std::string jpg = image->SaveEncryptedLocalFile("jpg", std::nullopt);
  // Another format needs another file, even for the same page.
  EXPECT_NE(jpg, tif);
  EXPECT_EQ(image->GetProperty("localFile").cast<std::string>(), jpg);
  EXPECT_EQ(Shell("/usr/bin/identify -format %m '" + OpensslDecrypt(jpg) + "'"), "JPEG");

  // A file removed since is written anew under a new id.
  ASSERT_TRUE(root_->GetLocalFile()->Remove(jpg));
  std::string again = image->SaveEncryptedLocalFile("jpg", std::nullopt);
  EXPECT_NE(again, jpg);
  EXPECT_EQ(access((persistent_ + again).c_str(), F_OK), 0);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ImageObject, EncoderThatProducedNothingGivesNoFileId) {
  // Drops siblings that earlier tests may have loaded, so that the JPEG library is looked up again
  // through the seam.
  ForgetSiblings();
  SetSiblingLoaderSeam(&kEmptyEncoder);
  ImageAPIPtr image = Page();
  std::string id = image->SaveEncryptedLocalFile("jpg", std::nullopt);
  std::string text = image->AsBase64String("jpg", std::nullopt);
  // The real loader comes back first and the siblings are forgotten after that; otherwise later
  // tests would keep the empty encoder.
  SetSiblingLoaderSeam(nullptr);
  ForgetSiblings();
  EXPECT_EQ(id, "");
  EXPECT_EQ(text, "");
  EXPECT_EQ(image->GetProperty("localFile").cast<std::string>(), "");
  EXPECT_EQ(Shell("ls -A '" + persistent_ + "' | wc -l"), "0\n") << "the reserved name is given up";
  // One error for the save and one for the Base64 text; reading localFile adds none.
  EXPECT_EQ(Errors().size(), 2u);
}

TEST_F(ImageObject, FileBackedImageIsStoredAsItsPdfBytes) {
  std::string bytes;
  ImageAPIPtr file = PdfFileImage(bytes);
  size_t mark = Logged().size();
  // Unlike AsBase64String, which refuses "png" for a file-backed image, saving changes the format
  // to PDF and goes on.
  std::string id = file->SaveEncryptedLocalFile("png", std::nullopt);
  ASSERT_TRUE(IsValidFileId(id)) << id;
  EXPECT_EQ(id[0], 'U') << "the user's bytes are not the plug-in's own encoding";
  EXPECT_NE(LoggedSince(mark).find("PDF - overriding format to PDF\n"), std::string::npos);
  EXPECT_EQ(Slurp(OpensslDecrypt(id)), bytes);
  // The overridden "png" was remembered as PDF, so this request finds the file already stored.
  EXPECT_EQ(file->SaveEncryptedLocalFile("pdf", std::nullopt), id);
}

TEST_F(ImageObject, FileThatVanishedIsAnError) {
  std::string bytes;
  ImageAPIPtr file = PdfFileImage(bytes);
  ASSERT_EQ(unlink(pdfPath_.c_str()), 0);
  EXPECT_EQ(file->AsBase64String("pdf", std::nullopt), "");
  EXPECT_EQ(file->SaveEncryptedLocalFile("pdf", std::nullopt), "");
  // A save that failed leaves no id behind.
  EXPECT_EQ(file->GetProperty("localFile").cast<std::string>(), "");
  // A FIFO in its place is refused at once, not waited on.
  ASSERT_EQ(mkfifo(pdfPath_.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, which would hang the
  // browser's call.
  EXPECT_EQ(file->AsBase64String("pdf", std::nullopt), "");
  // Two failed reads of the missing file and one of the FIFO.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"ReadFileBytes", "ReadFileBytes", "ReadFileBytes"}));
}

TEST_F(ImageObject, FileOverTheReadCapIsRefused) {
  std::string bytes;
  ImageAPIPtr file = PdfFileImage(bytes);
  // A sparse file one byte over the cap: nothing of it is read.
  ASSERT_EQ(truncate(pdfPath_.c_str(), static_cast<off_t>(kMaxLocalFileBytes + 1)), 0);
  // The error names the limit, which sets it apart from a file that cannot be read.
  EXPECT_EQ(file->AsBase64String("pdf", std::nullopt), "");
  EXPECT_EQ(Errors(), std::vector<std::string>{"ReadFileBytes - file > 1GB"});
}

TEST_F(ImageObject, ThumbnailsFromThePrecomputedOneOrThePage) {
  // The page is 400 x 300, and a thumbnail fits into the asked box with its shape kept: 100 x 100
  // gives 100 x 75, and 50 x 50 gives 50 x 37, the half pixel cut off. The precomputed 200 x 150
  // is large enough to be scaled down, while 80 x 60 would have to be enlarged, so the page itself
  // is used.
  struct Case {
    int thumbWidth, thumbHeight;  // 0: none precomputed
    int width, height;
    bool precomputedUsed;
    int wantWidth, wantHeight;  // 0: null
  } cases[] = {
      {200, 150, 100, 100, true, 100, 75}, {80, 60, 100, 100, false, 100, 75}, {0, 0, 50, 50, false, 50, 37},
      {200, 150, 0, 100, false, 0, 0},     {0, 0, 100, -5, false, 0, 0},      {0, 0, -1, -1, false, 0, 0},
  };
  for (const Case& c : cases) {
    ImageAPIPtr image = Page(400, 300);
    if (c.thumbWidth) {
      image->precomputeThumbnail(c.thumbWidth, c.thumbHeight);
      ASSERT_EQ(DIB_Width(image->Thumb()), c.thumbWidth);
    }
    size_t mark = Logged().size();
    // Called by name with a list of arguments, the way a script reaches the method.
    FB::variant result = image->Invoke("Thumbnail", FB::VariantList{c.width, c.height});
    std::string log = LoggedSince(mark);
    SCOPED_TRACE(std::to_string(c.thumbWidth) + " for " + std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(log.find("using precomputed thumbnail") != std::string::npos, c.precomputedUsed) << log;
    // A box with a zero or negative side gives null and no error.
    if (!c.wantWidth) {
      EXPECT_TRUE(result.is_null());
      continue;
    }
    auto thumb = result.convert_cast<ImageAPIPtr>();
    EXPECT_EQ(thumb->GetProperty("Width").convert_cast<int>(), c.wantWidth);
    EXPECT_EQ(thumb->GetProperty("Height").convert_cast<int>(), c.wantHeight);
    EXPECT_EQ(thumb->GetProperty("PatchCode").cast<std::string>(), "") << "a thumbnail carries no page data";
  }
  EXPECT_EQ(root_->get_ImageCount(), 0) << "thumbnails do not join the list";
  // An existing thumbnail stays whatever size is asked later.
  ImageAPIPtr image = Page(400, 300);
  image->precomputeThumbnail(200, 150);
  // Comparing the handles shows that the bitmap was neither replaced nor rebuilt.
  HDIB first = image->Thumb();
  image->precomputeThumbnail(20, 20);
  EXPECT_EQ(image->Thumb(), first);
  // A file-backed image without the shell's thumbnail has none.
  std::string bytes;
  // Null is a normal answer here and reports no error, as the empty list below confirms.
  EXPECT_TRUE(PdfFileImage(bytes)->Thumbnail(100, 100).is_null());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ImageObject, ClearedImageAnswersWithoutItsBitmap) {
  // Appended to the root's list, unlike the pages of the other tests, because DeleteImage is what
  // clears it.
  ImageAPIPtr image = root_->internalAppendDib(MakeRampPage(64, 48));
  image->precomputeThumbnail(20, 20);
  std::string id = image->SaveEncryptedLocalFile("tif", std::nullopt);
  // The image object lives on through this reference, but its bitmap is gone.
  root_->DeleteImage(image);
  EXPECT_EQ(image->GetProperty("Width").convert_cast<int>(), 0);
  // The image forgets its file id, although the file itself stays in the folder.
  EXPECT_EQ(image->GetProperty("localFile").cast<std::string>(), "");
  // The 20 x 20 thumbnail made earlier would have been enough for this size, so it must have gone
  // with the bitmap.
  EXPECT_TRUE(image->Thumbnail(10, 10).is_null());
  EXPECT_EQ(image->AsBase64String("bmp", std::nullopt), "");
  EXPECT_EQ(image->SaveEncryptedLocalFile("png", std::nullopt), "");
  EXPECT_EQ(Errors().size(), 2u) << "the library's errors for a null bitmap";
  EXPECT_EQ(Shell("ls '" + persistent_ + "'"), id + "\n") << "no file for the cleared image";
}

TEST_F(ImageObject, ImageThatOutlivesItsRootRefusesScriptCalls) {
  ImageAPIPtr image = root_->internalAppendDib(MakeRampPage(64, 48));
  // Both objects are held here so that they are still there after the root has gone.
  std::shared_ptr<LocalFileAPI> local = root_->GetLocalFile();
  // Leaves the image waiting to be received, so that MarkReceived has something to finish without
  // a root.
  image->SetPending(GetTickCount());
  root_.reset();
  // The root's list let go of it; the page's reference keeps it.
  EXPECT_EQ(image->Owner(), nullptr);
  // Script calls throw, so a page that kept an old reference gets an error it can catch.
  EXPECT_THROW(image->GetProperty("Width"), FB::script_error);
  EXPECT_THROW(image->Invoke("AsBase64String", FB::VariantList{"bmp"}), FB::script_error);
  EXPECT_THROW(local->Invoke("List", FB::VariantList{}), FB::script_error);
  // The scan road's C++ calls do nothing that needs the root.
  EXPECT_EQ(image->SaveEncryptedLocalFile("tif", std::nullopt), "");
  image->MarkReceived();
  // The bitmap belongs to the image, so a thumbnail can still be made; it has no owner either.
  EXPECT_EQ(image->Thumbnail(10, 10).convert_cast<ImageAPIPtr>()->Owner(), nullptr);
}

}  // namespace
