// Data encryption: the cipher text of known keys and data, the sizes and
// errors of the data calls, encrypted page files opened by OpenSSL's cipher
// and ImageMagick, and key changes while another thread encrypts.
#include "scanlib/encryption.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "tests/support/scratch.h"

namespace {

// The AES key that the key bytes "my_key" derive (their SHA-1 begins
// 0f7da3f8...); the page hands them over as the Base64 text "bXlfa2V5".
const char kMyKeyAes[] = "13606B772B52B5F83BE4FF04572EB8AC";

std::string Hex(const void* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", ((const unsigned char*)p)[i]);
    s += b;
  }
  return s;
}

std::string Scratch(const std::string& name) {
  return testsupport::ProcessScratchDir("encryption") + "/" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class Encryption : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LibraryEverAttached()) NIMBREL_Attach();
    ASSERT_TRUE(TWAIN_SetSymmetricEncryptionKey("my_key", 6));
  }
  void TearDown() override { TWAIN_SetSymmetricEncryptionKey(nullptr, 0); }
};

TEST_F(Encryption, KnownCipherTextsAndSizes) {
  struct Case {
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"hello", "583534be92c7c1da3e1e758749da97b9"},
      {"0123456789abcdef", "c8d2c7a52026b676a3df01dffabe26e6908c61b636a0e3ac1b99de19347aff25"},
  };
  for (const Case& c : cases) {
    char buf[64] = {};
    long n = (long)std::strlen(c.plain);
    std::memcpy(buf, c.plain, n);
    long cipher = TWAIN_EncryptData(buf, n, buf, sizeof buf);  // in place
    ASSERT_EQ(cipher, TWAIN_EncryptedSize(n)) << c.plain;
    EXPECT_EQ(Hex(buf, cipher), c.cipher);
    EXPECT_EQ(TWAIN_DecryptData(buf, cipher), n);
    EXPECT_EQ(std::string(buf, n), c.plain);
  }
  struct Size {
    long plain, cipher;
  } sizes[] = {{0, 0}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {-3, -3}};
  for (const Size& s : sizes) EXPECT_EQ(TWAIN_EncryptedSize(s.plain), s.cipher) << s.plain;
}

TEST_F(Encryption, DataCallErrors) {
  char buf[48] = "some secret text";
  struct Case {
    const char* what;
    std::function<long()> call;
    int code;
    const char* detail;
  } cases[] = {
      {"bad length", [&] { return TWAIN_DecryptData(buf, 17); }, 57, "TWAIN_DecryptData, bad nBytes"},
      {"null data", [&] { return TWAIN_DecryptData(nullptr, 16); }, 57, "TWAIN_DecryptData, null data"},
      {"small output", [&] { return TWAIN_EncryptData(buf, 16, buf, 31); }, 57, "TWAIN_EncryptData, buffer too small"},
      {"null input", [&] { return TWAIN_EncryptData(nullptr, 4, buf, 16); }, 57, "TWAIN_EncryptData"},
      {"empty data", [&] { return TWAIN_EncryptData(buf, 0, buf, 0); }, 87, "CryptEncrypt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(TWAIN_LastErrorCode(), c.code) << c.what;
    EXPECT_NE(std::strstr(TWAIN_LastErrorText(), c.detail), nullptr) << c.what << ": " << TWAIN_LastErrorText();
  }
  EXPECT_FALSE(TWAIN_EncryptDataToFilename(buf, 0, Scratch("empty.elf").c_str()));
  EXPECT_EQ(TWAIN_LastErrorCode(), 87);

  // RC4 is refused and leaves AES selected.
  EXPECT_EQ(TWAIN_SetEncryptionAlgorithm(kEncryptRc4), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
  EXPECT_EQ(TWAIN_EncryptedSize(5), 16);
  EXPECT_EQ(TWAIN_SetEncryptionAlgorithm(kEncryptAes128), 1);
}

TEST_F(Encryption, WrongKeyAndNoKey) {
  // Under a wrong key the last block's padding is almost always invalid; find
  // such a key among a few candidates (the padding happens to pass for about
  // one key in 256).
  char plain[] = "a page of text..";
  char cipher[32];
  ASSERT_EQ(TWAIN_EncryptData(plain, 16, cipher, sizeof cipher), 32);
  bool refused = false;
  for (int i = 0; i < 8 && !refused; ++i) {
    std::string other = "other key " + std::to_string(i);
    ASSERT_TRUE(TWAIN_SetSymmetricEncryptionKey(other.data(), (int)other.size()));
    char copy[32];
    std::memcpy(copy, cipher, sizeof copy);
    if (TWAIN_DecryptData(copy, 32) == -1) {
      refused = true;
      EXPECT_EQ(TWAIN_LastErrorCode(), 87);
    }
  }
  EXPECT_TRUE(refused);

  EXPECT_TRUE(TWAIN_SetSymmetricEncryptionKey(nullptr, 16));
  EXPECT_FALSE(TWAIN_HasEncryptionKey());
  EXPECT_EQ(TWAIN_EncryptData(plain, 16, cipher, sizeof cipher), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 87);
  EXPECT_NE(std::strstr(TWAIN_LastErrorText(), "encryption with no key set"), nullptr);
  EXPECT_EQ(TWAIN_DecryptData(cipher, 32), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 87);
  HDIB page = DibCreate(8, 4, 4, 1);
  EXPECT_EQ(DIB_EncryptedWriteToFilename(page, Scratch("nokey.bmp").c_str(), -1), -5);
  EXPECT_EQ(TWAIN_LastErrorCode(), 87);
  DibFree(page);
}

// A colour page with a gradient, so that every encoder has real content.
HDIB GradientPage(int width, int height) {
  HDIB h = DibCreate(24, width, height, 2);
  auto* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
  for (int y = 0; y < height; ++y) {
    BYTE* row = DibRowPointer(bmi, y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = (BYTE)x;
      row[3 * x + 1] = (BYTE)y;
      row[3 * x + 2] = (BYTE)(x ^ y);
    }
  }
  GlobalUnlock(h);
  return h;
}

TEST_F(Encryption, PageFilesOpenWithOpensslAndImageMagick) {
  HDIB page = GradientPage(120, 80);
  for (const char* name : {"page.bmp", "page.tif"}) {
    std::string path = Scratch(std::string("enc/") + name) + ".elf";
    int format = std::strstr(name, ".bmp") ? kFormatBmp : kFormatTiff;
    ASSERT_EQ(DIB_EncryptedWriteToFilename(page, path.c_str(), format), 0) << name << TWAIN_LastErrorText();
    std::string cipher = Slurp(path);
    ASSERT_GT(cipher.size(), 0u);
    EXPECT_EQ(cipher.size() % 16, 0u);
    std::string plain = Scratch(name);
    std::string cmd = std::string("openssl enc -d -aes-128-cbc -K ") + kMyKeyAes +
                      " -iv 00000000000000000000000000000000 -in " + path + " -out " + plain;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
    EXPECT_EQ(Shell("/usr/bin/identify -format '%w %h' " + plain + " 2>&1"), "120 80") << name;
  }
  // The format follows the extension when none is given: no extension, TIFF.
  std::string noExt = Scratch("enc/page");
  ASSERT_EQ(DIB_EncryptedWriteToFilename(page, noExt.c_str(), -1), 0);
  std::string bytes = Slurp(noExt);
  ASSERT_EQ(TWAIN_DecryptData(bytes.data(), (long)bytes.size()) > 4, true);
  EXPECT_EQ(FormatFromMagic(bytes.data(), 4), kFormatTiff);
  DibFree(page);
}

TEST_F(Encryption, PageFileErrors) {
  HDIB page = GradientPage(16, 16);
  EXPECT_EQ(DIB_EncryptedWriteToFilename(nullptr, Scratch("x.bmp").c_str(), -1), -3);
  EXPECT_EQ(TWAIN_LastErrorCode(), 31);
  EXPECT_EQ(DIB_EncryptedWriteToFilename(page, "", -1), -2);
  EXPECT_EQ(TWAIN_LastErrorCode(), 32);
  EXPECT_EQ(DIB_EncryptedWriteToFilename(page, "/dev/null/inside/x.bmp", -1), -4);
  DibFree(page);
}

TEST_F(Encryption, DataFilesRoundTrip) {
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 31);
  std::string path = Scratch("deep/folder/data.elf");
  ASSERT_TRUE(TWAIN_EncryptDataToFilename(data.data(), (long)data.size(), path.c_str()));
  std::string file = Slurp(path);
  ASSERT_EQ(file.size(), 1008u);
  EXPECT_EQ(TWAIN_DecryptData(file.data(), (long)file.size()), 1000);
  EXPECT_EQ(file.substr(0, 1000), data);
  EXPECT_FALSE(TWAIN_EncryptDataToFilename(nullptr, 5, path.c_str()));
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
}

// Written over a file that others may read, the cipher text is private too.
TEST_F(Encryption, FilesAreWrittenPrivateAlsoOverAnOpenFile) {
  std::string path = Scratch("open-mode.elf");
  std::ofstream(path) << "a longer text that was there before the cipher text";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(TWAIN_EncryptDataToFilename("page", 4, path.c_str()));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 16);
  HDIB page = GradientPage(16, 16);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(DIB_EncryptedWriteToFilename(page, path.c_str(), 2), 0);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DibFree(page);
  std::remove(path.c_str());
}

TEST_F(Encryption, KeyChangesWhileAnotherThreadEncrypts) {
  char other[32] = "hello";
  ASSERT_TRUE(TWAIN_SetSymmetricEncryptionKey("another", 7));
  ASSERT_EQ(TWAIN_EncryptData(other, 5, other, sizeof other), 16);
  const std::string otherHex = Hex(other, 16);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, done{0};
  std::thread worker([&] {
    char buf[32];
    while (!stop) {
      std::memcpy(buf, "hello", 5);
      long n = TWAIN_EncryptData(buf, 5, buf, sizeof buf);
      if (n == 16) {
        // Whichever key was in force, the cipher text is one of the two.
        std::string h = Hex(buf, 16);
        if (h != "583534be92c7c1da3e1e758749da97b9" && h != otherHex) ++bad;
      } else if (n != -1 || TWAIN_LastErrorCode() != 87) {
        ++bad;
      }
      ++done;
    }
  });
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 2)
      TWAIN_SetSymmetricEncryptionKey(nullptr, 0);
    else
      TWAIN_SetSymmetricEncryptionKey(i % 3 ? "my_key" : "another", i % 3 ? 6 : 7);
  }
  while (done < 50) std::this_thread::yield();
  stop = true;
  worker.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(Encryption, DetachClearsTheKey) {
  NIMBREL_Attach();
  NIMBREL_Detach();
  EXPECT_TRUE(TWAIN_HasEncryptionKey());  // not the last detach
  int attached = LibraryAttachCount();
  for (int i = 0; i < attached; ++i) NIMBREL_Detach();
  EXPECT_FALSE(TWAIN_HasEncryptionKey());
  NIMBREL_Attach();
}

}  // namespace
