// The local-file object and its persistent folder: ids of the system's own
// form only, the folder's place and modes and its absence, round trips with
// and without transcoding, OpenSSL's files read back, the missing key, this
// session's files, the purge by age, the quota and the counter shared by two
// threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "plugin/Base64.h"
#include "plugin/ImageAPI.h"
#include "plugin/LocalFileAPI.h"
#include "root_fixture.h"
#include "scanlib/encryption.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/sibling_bindings.h"

namespace {

using namespace plugintest;

// The tests store bytes through one session's local-file object, then look at the folder on disk,
// the bytes read back and the error events fired. Two kinds of id run through them:
// FromBase64String gives ids starting with U for bytes supplied by the page, which are handed back
// but not transcoded, and saving an image gives ids starting with T, which can be transcoded.
// Errors gather across calls, so loops clear them before the call they examine.
class LocalFile : public RootFixture {
 protected:
  LocalFileAPI& Local() { return *root_->GetLocalFile(); }
  std::string PageBytes(const char* format) {
    ImageAPIPtr page = MakeImageFromDib(root_.get(), MakeRampPage(48, 32));
    return Decoded(page->AsBase64String(format, std::nullopt));
  }
  std::string TrustedTiff() {
    ImageAPIPtr page = MakeImageFromDib(root_.get(), MakeRampPage(48, 32));
    return page->SaveEncryptedLocalFile("tif", std::nullopt);
  }
  // A failed read gives an empty text and does not throw, so callers compare with "" and look at
  // the fired errors for the reason.
  std::string Read(const std::string& id, std::optional<std::string> format = std::nullopt) {
    return Local().AsBase64String(id, format, std::nullopt);
  }
};

TEST(LocalFileIds, OnlyTheSystemsOwnFormNamesAFile) {
  // The valid rows show the form: T or U, a lower-case tag ending in digits, a hyphen, a decimal
  // number and ".elf". The row with an explicit length of 15 keeps a NUL and an x after the 13
  // valid characters; a check that stopped at the NUL would accept it. The last row is well formed
  // but its tag is too long.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"Tbb0664-1.elf", true},     {"U0664-4294967295.elf", true}, {"Tvxlrmxn1-12.elf", true},
      {"", false},                 {"../x", false},                {"a/b", false},
      {"T..elf", false},           {"T.elf", false},               {"Tbb0664-1.elf/", false},
      {"Xbb0664-1.elf", false},    {"tbb0664-1.elf", false},       {"TBB0664-1.elf", false},
      {"Tbb-1.elf", false},        {"Tbb0664-.elf", false},        {"Tbb0664-1.ELF", false},
      {"Tbb0664-1.elf.bak", false}, {"Tbb0664-1.el", false},        {"T/../0664-1.elf", false},
      {"Tbb0664:1.elf", false},    {"Tbb0664--1.elf", false},      {std::string("Tbb0664-1.elf\0x", 15), false},
      {"T" + std::string(40, 'a') + "1-1.elf", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFileId(c.id), c.valid) << c.id;
    // Trust is read from the first letter alone: "T..elf" counts as trusted though it is no valid
    // id. One check does not replace the other.
    EXPECT_EQ(IsTrustedFileId(c.id), !c.id.empty() && c.id[0] == 'T') << c.id;
  }
}

TEST_F(LocalFile, BadIdsNameNoFile) {
  // Files the bad ids would reach if they were joined to the folder.
  std::string saved = Local().FromBase64String(Encoded("keep me"));
  ASSERT_FALSE(saved.empty());
  // This is where "../x" leads from the Persistent folder, so a read or removal that merely joined
  // the id to the folder would find a real file.
  Spit(data_ + "/Telvo/Tessivane/x", "outside");
  mkdir((persistent_ + "a").c_str(), 0700);
  Spit(persistent_ + "a/b", "inside a folder");
  // The last id reaches an existing stored file by a detour through the parent folder, so nothing
  // but its form can be the reason for refusing it.
  for (const std::string& id : {std::string("../x"), std::string("a/b"), std::string(""), std::string("T..elf"),
                                std::string("../Persistent/") + saved}) {
    EXPECT_FALSE(Local().Remove(id)) << id;
    // Drops whatever the removal may have reported, so the single error expected below belongs to
    // the read.
    ClearErrors();
    EXPECT_EQ(Read(id), "") << id;
    EXPECT_EQ(Errors(), std::vector<std::string>{"ReadFileBytes"}) << id;
  }
  EXPECT_EQ(Slurp(data_ + "/Telvo/Tessivane/x"), "outside");
  EXPECT_EQ(Slurp(persistent_ + "a/b"), "inside a folder");
  EXPECT_FALSE(Local().Remove(root_->SessionTag() + "-999.elf")) << "a missing file";
  // The plain id still works, which shows that the detour above did not remove the file.
  EXPECT_TRUE(Local().Remove(saved));
}

TEST_F(LocalFile, NameThatIsNoRegularFileIsRefused) {
  // A link is not followed, a FIFO is not waited on, a folder is not read.
  Spit(Scratch("secret"), "not for the page");
  Local().List();  // makes the folder
  // All three names have the valid form and carry this session's tag, so the refusal must come
  // from what kind of file is found, not from the id.
  std::string link = "U" + root_->SessionTag() + "-77.elf";
  std::string fifo = "U" + root_->SessionTag() + "-78.elf";
  std::string folder = "U" + root_->SessionTag() + "-79.elf";
  ASSERT_EQ(symlink(Scratch("secret").c_str(), (persistent_ + link).c_str()), 0);
  // Nobody writes to this FIFO: an ordinary blocking open for reading would hang the test here
  // instead of failing it.
  ASSERT_EQ(mkfifo((persistent_ + fifo).c_str(), 0600), 0);
  ASSERT_EQ(mkdir((persistent_ + folder).c_str(), 0700), 0);
  for (const std::string& id : {link, fifo, folder}) {
    ClearErrors();
    EXPECT_EQ(Read(id), "") << id;
    EXPECT_EQ(Errors(), std::vector<std::string>{"ReadFileBytes"}) << id;
  }
}

TEST_F(LocalFile, WithoutAPerUserDataFolderNothingIsWritten) {
  unsetenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  // Copied, because the pointer from getenv need not stay valid once the variable is changed.
  std::string savedHome = home ? home : "";
  unsetenv("HOME");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Moves into the scratch folder, so a file wrongly created relative to the current folder would
  // land where the last two checks look.
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  EXPECT_EQ(Local().FromBase64String(Encoded("page bytes")), "");
  ImageAPIPtr page = MakeImageFromDib(root_.get(), MakeRampPage(16, 16));
  EXPECT_EQ(page->SaveEncryptedLocalFile("tif", std::nullopt), "");
  EXPECT_EQ(Read("Tbb0664-1.elf"), "");
  // A relative data folder is no per-user folder either.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(Local().FromBase64String(Encoded("page bytes")), "");
  // The working folder and HOME are put back before the next ASSERT, which would leave the test
  // early and take the changed state into later tests.
  EXPECT_NE(chdir(cwd), -1);
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  std::vector<std::string> errors = Errors();
  // One error for each of the four failed calls, in order: the text save, the image save, the
  // read, and the save with a relative data folder.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "SaveEncrypted");
  EXPECT_EQ(errors[1], "SaveEncrypted");
  EXPECT_EQ(errors[3], "SaveEncrypted");
  EXPECT_EQ(access((folder_ + "/Telvo").c_str(), F_OK), -1) << "no folder relative to the current one";
  EXPECT_EQ(access((folder_ + "/relative").c_str(), F_OK), -1);
}

TEST_F(LocalFile, HomeGivesTheFolderWhenNoDataFolderIsSet) {
  unsetenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  std::string savedHome = home ? home : "";
  setenv("HOME", folder_.c_str(), 1);
  std::string id = Local().FromBase64String(Encoded("page bytes"));
  // Restored before the first ASSERT can end the test. The id is already in hand and the path
  // below is built from folder_.
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  ASSERT_FALSE(id.empty());
  std::string path = folder_ + "/.local/share/Telvo/Tessivane/Persistent/" + id;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the file is open to its owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The parents created on the way must be 0700 as well, not just the last folder. A plain mkdir
  // with 0777 under the common umask 022 would give 0755.
  for (const char* made : {"/.local", "/.local/share/Telvo", "/.local/share/Telvo/Tessivane/Persistent"}) {
    ASSERT_EQ(stat((folder_ + made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
}

TEST_F(LocalFile, RoundTripsWithAndWithoutTranscoding) {
  std::string pdf = PageBytes("pdf");
  std::string untrusted = Local().FromBase64String(Encoded(pdf));
  ASSERT_EQ(untrusted[0], 'U');
  std::string trusted = TrustedTiff();
  ASSERT_EQ(trusted[0], 'T');
  // Decrypted by openssl rather than by the object under test, so the later comparison has an
  // independent reference.
  std::string tiffBytes = Slurp(OpensslDecrypt(trusted));
  // An untrusted file may be asked for in the format it already has, but any real conversion is
  // refused with nothing returned. An unknown format on a trusted file fires an error and still
  // gives the stored TIFF.
  struct Case {
    std::string id;
    std::optional<std::string> format;
    int wantFormat;  // of the bytes handed back; -2: nothing
    std::vector<std::string> errors;
  } cases[] = {
      {untrusted, "pdf", kFormatPdf, {}},
      {untrusted, std::nullopt, kFormatPdf, {}},
      {untrusted, "tif", -2, {"LocalFile::AsBase64String: cannot transcode untrusted file."}},
      {trusted, "jpg", kFormatJpeg, {}},
      {trusted, "png", kFormatPng, {}},
      {trusted, std::nullopt, kFormatTiff, {}},
      {trusted, "xyz", kFormatTiff, {"LocalFile::AsBase64String: unrecognized format."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " as " + c.format.value_or("(none)"));
    ClearErrors();
    std::string bytes = Decoded(Read(c.id, c.format));
    EXPECT_EQ(Errors(), c.errors);
    // -2 is this table's own mark for no result, so the format check below is skipped for it.
    if (c.wantFormat == -2) {
      EXPECT_EQ(bytes, "");
      continue;
    }
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(DIB_FormatOfBuffer(bytes.data(), bytes.size()), c.wantFormat);
    if (c.id == untrusted) {
      EXPECT_EQ(bytes, pdf) << "the page's bytes as they came";
    }
    if (c.wantFormat == kFormatTiff) {
      EXPECT_EQ(bytes, tiffBytes) << "a stored file is handed back unchanged";
    }
    // Newly encoded bytes have no fixed reference to compare with, so the picture's size is
    // checked instead: 48 by 32, as the page was made.
    if (c.wantFormat == kFormatJpeg || c.wantFormat == kFormatPng) {
      std::string path = Scratch("transcoded");
      Spit(path, bytes);
      EXPECT_EQ(Shell("/usr/bin/identify -format '%w %h' " + path), "48 32");
    }
  }
}

TEST_F(LocalFile, TranscodingHonoursTheCallsOptions) {
  ImageAPIPtr page = MakeImageFromDib(root_.get(), MakeRampPage(48, 32));
  // Stored as PNG, so both the JPEG and the TIFF asked for below have to be encoded anew, with the
  // call's options in force.
  std::string png = page->SaveEncryptedLocalFile("png", std::nullopt);
  ASSERT_EQ(png[0], 'T');
  // The lasting settings: quality 80, uncompressed colour TIFF.
  int quality = TWAIN_JpegQuality(), rgb = TWAIN_TiffCompression(2), gray = TWAIN_TiffCompression(1);
  // These settings belong to the library, not to this fixture, so the values read above are put
  // back at the end of the test.
  TWAIN_SetJpegQuality(80);
  TWAIN_SetTiffCompression(2, -1);
  TWAIN_SetTiffCompression(1, -1);
  // The -1 set above reads back as 1, no compression. JPEG in the TIFF below can then come only
  // from the call's option.
  ASSERT_EQ(TWAIN_TiffCompression(2), 1);
  std::string jpg = Scratch("q30.jpg"), tif = Scratch("jpeg.tif");
  Spit(jpg, Decoded(Local().AsBase64String(png, std::string("jpg"), FB::VariantMap{{"quality", FB::variant(30)}})));
  Spit(tif, Decoded(Local().AsBase64String(png, std::string("tif"),
                                           FB::VariantMap{{"jpegCompression", FB::variant(true)}})));
  EXPECT_EQ(Shell("/usr/bin/identify -format %Q '" + jpg + "'"), "30");
  EXPECT_NE(Shell("tiffinfo '" + tif + "' 2>&1").find("Compression Scheme: JPEG"), std::string::npos);
  EXPECT_EQ(TWAIN_JpegQuality(), 80) << "the call's quality is put back";
  EXPECT_EQ(TWAIN_TiffCompression(2), 1) << "and its compression";
  EXPECT_TRUE(Errors().empty());
  TWAIN_SetJpegQuality(quality);
  TWAIN_SetTiffCompression(2, rgb);
  TWAIN_SetTiffCompression(1, gray);
}

TEST_F(LocalFile, TranscodingStopsAtAFailedLoad) {
  // A trusted name over bytes that are no image (as a wrong key would give).
  std::string path;
  // The object supplies the id and the path, and the bytes are encrypted straight into that path.
  // Decryption therefore works, and the image load is the step that fails.
  std::string id = Local().GenerateLocalPersistentFilename(false, path);
  std::string junk(300, 'j');
  ASSERT_TRUE(TWAIN_EncryptDataToFilename(junk.data(), static_cast<long>(junk.size()), path.c_str()));
  EXPECT_EQ(Read(id, std::string("jpg")), "");
  // Exactly one error: going on to encode after the failed load could add a second.
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Decoded(Read(id)), junk) << "without a format the stored bytes come back";
}

TEST_F(LocalFile, FilesOfOpensslAreReadBack) {
  std::string plain = PageBytes("png");
  std::string id = "U" + root_->SessionTag() + "-500.elf";
  Local().List();  // makes the folder
  Spit(Scratch("plain.png"), plain);
  // With -K the key is given raw, so openssl writes no salt header: the file is bare AES-128-CBC
  // ciphertext with the default padding, and the object has to read just that.
  std::string cmd = std::string("openssl enc -aes-128-cbc -K ") + kDerivedKeyHex +
                    " -iv 00000000000000000000000000000000 -in '" + Scratch("plain.png") + "' -out '" + persistent_ +
                    id + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(Decoded(Read(id, std::string("png"))), plain);
}

TEST_F(LocalFile, WithoutAKeyTheLibrarysKeyErrorIsFired) {
  // Saved while the key is still set, so the read below has a good file and fails for want of the
  // key alone.
  std::string id = Local().FromBase64String(Encoded("some bytes"));
  ASSERT_FALSE(id.empty());
  root_->SetProperty("SymmetricEncryptionKey", std::string(""));
  EXPECT_EQ(Read(id), "");
  EXPECT_EQ(Local().FromBase64String(Encoded("more bytes")), "");
  // Events wait in the host's queue; until it is drained the listener's calls would not hold them.
  host_->drain();
  auto& calls = listeners_[0]->calls;
  ASSERT_EQ(calls.size(), 2u);
  for (auto& c : calls) EXPECT_NE(c.at(1).cast<std::string>().find("no key"), std::string::npos);
  // The one file counted is the one saved before the key was taken away.
  EXPECT_EQ(Shell("ls '" + persistent_ + "' | wc -l"), "1\n") << "no file left of the failed save";
}

TEST_F(LocalFile, EmptyAndUnusableTextsStoreNothing) {
  // None of the four yields a byte: no text, an incomplete group of four, padding alone, a line
  // break alone. Each is reported once, hence four equal errors below.
  for (const char* text : {"", "QQ", "==", "\r\n"}) EXPECT_EQ(Local().FromBase64String(text), "") << text;
  EXPECT_EQ(Errors(), std::vector<std::string>(4, "out of memory saving to local file"));
}

TEST_F(LocalFile, FolderQuotaRefusesMoreBytesFromPages) {
  // The quota is static and so shared by all local-file objects. It is reset right after the
  // second save, before any check.
  LocalFileAPI::SetFolderQuota(1000);
  // 600 bytes fit under the limit of 1000; another 600 would bring the folder to at least 1200, so
  // the second save is refused.
  std::string first = Local().FromBase64String(Encoded(std::string(600, 'a')));
  std::string second = Local().FromBase64String(Encoded(std::string(600, 'b')));
  LocalFileAPI::SetFolderQuota(kDefaultFolderQuotaBytes);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(second, "");
  EXPECT_EQ(Errors(), std::vector<std::string>{"FromBase64String: the local file folder is full"});
}

TEST_F(LocalFile, ListAndRemoveAllSeeOnlyThisSession) {
  // A second root has a tag of its own but stores into the same folder, which is what makes the
  // separation by session worth testing.
  auto other = NewRoot();
  others_.push_back(other);
  ASSERT_NE(other->SessionTag(), root_->SessionTag());
  std::string a1 = Local().FromBase64String(Encoded("a1"));
  std::string a2 = TrustedTiff();
  std::string b1 = other->GetLocalFile()->FromBase64String(Encoded("b1"));
  Spit(persistent_ + "notes.txt", "the user's own");
  // A set, because the order in which List returns the ids is not part of the check.
  std::set<std::string> listed;
  for (auto& v : Local().List()) listed.insert(v.cast<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{a1, a2}));
  Local().RemoveAll();
  EXPECT_TRUE(Local().List().empty());
  auto rest = other->GetLocalFile()->List();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].cast<std::string>(), b1);
  EXPECT_EQ(Slurp(persistent_ + "notes.txt"), "the user's own");
  // Any id the page knows is reachable.
  EXPECT_EQ(Decoded(Read(b1)), "b1");
}

TEST_F(LocalFile, PurgeByAgeRemovesOnlyOldEncryptedFiles) {
  std::string old = Local().FromBase64String(Encoded("old"));
  std::string recent = Local().FromBase64String(Encoded("recent"));
  std::string future = Local().FromBase64String(Encoded("future"));
  // The name contains ".elf" but does not end in it, and the file is made 3 hours old below, so
  // only a proper test of the name keeps it.
  std::string notes = persistent_ + "notes.elf.txt";
  Spit(notes, "the user's own");
  // The times are GNU date phrases: "3 hours ago" lies in the past, while "2 hours" without "ago"
  // lies two hours ahead.
  auto touch = [&](const std::string& path, const char* when) {
    std::string cmd = "touch -d '" + std::string(when) + "' '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  touch(persistent_ + old, "3 hours ago");
  touch(notes, "3 hours ago");
  touch(persistent_ + recent, "1 hour ago");
  // A last write after now counts as older than any limit.
  touch(persistent_ + future, "2 hours");
  // With a limit of 2 hours the file of 3 hours goes and the one of 1 hour stays.
  Local().GlobalPurgeByAge(2);
  EXPECT_EQ(access((persistent_ + old).c_str(), F_OK), -1);
  EXPECT_EQ(access((persistent_ + future).c_str(), F_OK), -1);
  EXPECT_EQ(access((persistent_ + recent).c_str(), F_OK), 0);
  EXPECT_EQ(Slurp(notes), "the user's own") << "only the system's own files";
  // At 0 hours any past write is too old, so the file that survived the first purge goes now.
  Local().GlobalPurgeByAge(0);
  EXPECT_EQ(access((persistent_ + recent).c_str(), F_OK), -1);
}

TEST_F(LocalFile, TwoThreadsNeverShareAName) {
  constexpr int kEach = 40;
  // One list per thread, so the threads share nothing but the local-file object and need no lock
  // here.
  std::vector<std::string> ids[2];
  auto work = [&](int t) {
    for (int i = 0; i < kEach; ++i) ids[t].push_back(Local().FromBase64String(Encoded("page")));
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  std::set<std::string> all;
  for (auto& list : ids)
    for (auto& id : list) {
      EXPECT_TRUE(IsValidFileId(id)) << id;
      all.insert(id);
    }
  // The set drops duplicates, so 80 entries mean 80 different names. List then confirms as many
  // files in the folder: no save replaced another's.
  EXPECT_EQ(all.size(), 2u * kEach);
  EXPECT_EQ(Local().List().size(), 2u * kEach);
}

}  // namespace
