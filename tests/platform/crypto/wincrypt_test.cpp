// The CryptoAPI subset: derivation and cipher text against known values and
// against OpenSSL's command-line cipher, chaining across calls, padding and
// handle checks.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/scratch.h"

namespace {

// Checks a small set of CryptoAPI calls for SHA-1 hashing and AES-128 encryption. AesKey runs the
// calls in the order they need, from provider to hash to hashed secret to derived key, and its
// Encrypt returns padded cipher text for the tests to compare. The tests hold the results against
// fixed hex, against one message encrypted in two pieces, and against a decryption by the openssl
// tool with a separately computed key. Hex supplies the text form for those comparisons and for
// the command lines. The last test reads the error code straight after a refused call.
std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  // Two hex digits and the terminating zero that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

struct AesKey {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;
  explicit AesKey(const std::string& secret) {
    EXPECT_TRUE(CryptAcquireContextA(&prov, nullptr, MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(secret.data()), secret.size(), 0));
    // The upper 16 bits of the flags carry the key length in bits, here 128. The secret must
    // already be in the hash, since the key is made from the hash value.
    EXPECT_TRUE(CryptDeriveKey(prov, CALG_AES_128, hash, (128u << 16) | CRYPT_CREATE_SALT, &key));
  }
  ~AesKey() {
    // The key and the hash go before the provider they were created in.
    CryptDestroyKey(key);
    CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
  }
  std::vector<BYTE> Encrypt(const std::string& plain) {
    std::vector<BYTE> buf(plain.begin(), plain.end());
    // Padding adds 1 to 16 bytes, so 16 spare bytes are enough for any length: 5 bytes become 16,
    // and 16 become 32.
    buf.resize(plain.size() + 16);
    // Goes in as the plain length and comes back as the cipher length, to which the buffer is then
    // cut.
    DWORD n = plain.size();
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, buf.data(), &n, buf.size()));
    buf.resize(n);
    return buf;
  }
};

TEST(Wincrypt, HashAndDerivedKeyGiveTheKnownCipherText) {
  AesKey k("my_key");
  BYTE value[20];
  DWORD n = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(k.hash, HP_HASHVAL, value, &n, 0));
  EXPECT_EQ(Hex(value, n), "0f7da3f82f86e5ea63d3ac270f091af4bcfa819a");
  DWORD bits = 0, size = sizeof bits;
  // The block length is reported in bits, hence 128 and not 16.
  ASSERT_TRUE(CryptGetKeyParam(k.key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
  EXPECT_EQ(bits, 128u);

  // "hello" is padded by 11 bytes to one block. The second text already fills a block, so a whole
  // block of padding follows and the cipher text is 32 bytes.
  struct Case {
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"hello", "583534be92c7c1da3e1e758749da97b9"},
      {"0123456789abcdef", "c8d2c7a52026b676a3df01dffabe26e6908c61b636a0e3ac1b99de19347aff25"},
  };
  // One key serves all the cases because a call with the final flag ends the message, and the next
  // one starts a new chain.
  for (const Case& c : cases) {
    std::vector<BYTE> out = k.Encrypt(c.plain);
    EXPECT_EQ(Hex(out.data(), out.size()), c.cipher) << c.plain;
    DWORD len = out.size();
    ASSERT_TRUE(CryptDecrypt(k.key, 0, TRUE, 0, out.data(), &len));
    EXPECT_EQ(std::string(out.begin(), out.begin() + len), c.plain);
  }
}

TEST(Wincrypt, CipherTextMatchesOpensslAndChainsAcrossCalls) {
  std::string plain;
  // Since 7 is odd, the low byte of i * 7 runs through all 256 values, zero included, so nothing
  // here may treat the text as a C string.
  for (int i = 0; i < 1000; ++i) plain += static_cast<char>(i * 7);
  AesKey k("chaining");
  std::vector<BYTE> whole = k.Encrypt(plain);
  // 1000 bytes are 62 blocks and 8 bytes over; 8 bytes of padding bring them to 1008.
  ASSERT_EQ(whole.size(), 1008u);

  // Two calls, the first without the final flag, give the same bytes.
  std::vector<BYTE> parts(plain.begin(), plain.end());
  parts.resize(1008);
  DWORD first = 512;
  // A call without the final flag adds no padding, so its length must be whole blocks: 512 is 32
  // of them.
  ASSERT_TRUE(CryptEncrypt(k.key, 0, FALSE, 0, parts.data(), &first, 512));
  DWORD rest = plain.size() - 512;
  // The remaining 488 bytes pad to 496, exactly the room left, and chain on from the last block of
  // the first call.
  ASSERT_TRUE(CryptEncrypt(k.key, 0, TRUE, 0, parts.data() + 512, &rest, 1008 - 512));
  EXPECT_EQ(parts, whole);

  // The key bytes as OpenSSL's command line takes them.
  const std::string dir = testsupport::ProcessScratchDir("crypto");
  std::string in = dir + "/wincrypt.bin", out = dir + "/wincrypt.plain";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // openssl reads it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), whole.size());
  // The AES key derived from SHA-1("chaining") as computed by the same rule in
  // a shell: check only that decryption with the openssl tool round-trips.
  BYTE h[20];
  DWORD hn = sizeof h;
  ASSERT_TRUE(CryptGetHashParam(k.hash, HP_HASHVAL, h, &hn, 0));
  // The 20 hash bytes are XORed with each constant and filled up with 44 more to 64 bytes. Both
  // blocks are hashed, and the first 16 bytes of the joined digests are the key.
  std::string cmd = "python3 -c \"import hashlib,sys;h=bytes.fromhex('" + Hex(h, hn) +
                    "');a=bytes(b^0x36 for b in h)+b'\\x36'*44;b=bytes(x^0x5c for x in h)+b'\\x5c'*44;"
                    "print((hashlib.sha1(a).digest()+hashlib.sha1(b).digest())[:16].hex())\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char keyHex[64] = {};
  ASSERT_NE(std::fgets(keyHex, sizeof keyHex, p), nullptr);
  pclose(p);
  // Takes the 32 hex digits and leaves the newline that fgets kept.
  std::string key(keyHex, 32);
  std::string dec = "openssl enc -d -aes-128-cbc -K " + key + " -iv 00000000000000000000000000000000 -in " + in +
                    " -out " + out;
  ASSERT_EQ(std::system(dec.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), plain);
}

TEST(Wincrypt, RefusesShortBuffersBadPaddingAndForeignHandles) {
  AesKey k("key");
  BYTE buf[32] = {'a', 'b', 'c'};
  DWORD n = 16;
  // 16 bytes of input need a second block for padding, so a 16-byte buffer is too small and n
  // returns the 32 bytes required.
  EXPECT_FALSE(CryptEncrypt(k.key, 0, TRUE, 0, buf, &n, 16));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(n, 32u);

  std::vector<BYTE> c = k.Encrypt("some secret text");
  AesKey other("another key");
  DWORD len = c.size();
  // This key's last block does not end in valid padding.
  EXPECT_FALSE(CryptDecrypt(other.key, 0, TRUE, 0, c.data(), &len));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  // 17 is no multiple of the block size, so the length alone is enough for a refusal.
  len = 17;
  EXPECT_FALSE(CryptDecrypt(k.key, 0, TRUE, 0, c.data(), &len));
  EXPECT_EQ(GetLastError(), NTE_BAD_LEN);

  EXPECT_FALSE(CryptDestroyKey(k.hash));  // a hash is not a key
  EXPECT_FALSE(CryptEncrypt(12345, 0, TRUE, 0, buf, &n, sizeof buf));
  HCRYPTKEY rc4 = 0;
  // The hash handle is still good here, as the refused CryptDestroyKey left it alone, so the error
  // is about the algorithm.
  EXPECT_FALSE(CryptDeriveKey(k.prov, CALG_RC4, k.hash, 0, &rc4));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

}  // namespace
