// Data encryption with one process-wide key. See encryption.h.
//
// The key state (provider, key handle) changes only under the key mutex, and
// every encryption and decryption holds the mutex for its single cipher call
// with the key it checked under the same hold. The derived key never leaves
// the crypto layer, which wipes it when the key handle is destroyed; plain
// bytes in the library's own working buffers are wiped before they are freed.
#include "scanlib/encryption.h"

#include <wincrypt.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"

namespace {


// Room beside the bitmap for the file headers of the encoding.
constexpr size_t kEncodingSlack = 8000;

// The key was made by the provider, so the two are dropped together, key first; zero means not
// set. The block size is in bytes and feeds both EncryptedSize and the length check in
// DecryptBuffer.
struct KeyState {
  int algorithm = kEncryptAes128;
  int blockSize = 16;
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  HANDLE mutex = nullptr;
  std::once_flag mutexMade;
};

// Created on first use and never deleted, so the mutex and handles stay usable for code that runs
// late in the process, such as ClearKeyAtDetach.
KeyState& State() {
  static KeyState* state = new KeyState;  // lives until the process ends
  return *state;
}

// Unsigned subtraction gives the right span even when the tick counter wraps: from 0xFFFFFFF0 to
// 0x10 is 32 ms.
int Elapsed(DWORD start) { return (int)(GetTickCount() - start); }

// The once flag makes competing first callers share one mutex; two mutexes would let two threads
// into the key state together.
void MakeKeyMutex() {
  KeyState& s = State();
  std::call_once(s.mutexMade, [&s] { s.mutex = CreateMutexA(nullptr, FALSE, nullptr); });
}

// Holds the key mutex for a scope.
struct KeyHold {
  // Begin creates the mutex when needed, so a hold works before any key was set. A mutex must be
  // released by the thread that took it, so keep this object on the stack; the early returns then
  // release it too.
  KeyHold() { BeginKeyCriticalSection(); }
  ~KeyHold() { EndKeyCriticalSection(); }
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;
};

// Destroys the key and releases the provider; the caller holds the mutex.
void DropKey(KeyState& s) {
  // Zeroing each handle makes a second call harmless and lets the function clean up a
  // half-finished setup, where a provider exists but no key.
  if (s.key) {
    LogPrintf("destroying 0x%p\n", (void*)s.key);
    CryptDestroyKey(s.key);
    s.key = 0;
  }
  if (s.provider) {
    CryptReleaseContext(s.provider, 0);
    s.provider = 0;
  }
}

// Passing no key means drop the current one. TWAIN_SetSymmetricEncryptionKey registers this hook.
void ClearKeyAtDetach() { TWAIN_SetSymmetricEncryptionKey(nullptr, 0); }

// The body of TWAIN_EncryptData, logged as "EncryptData(...)".
long EncryptBuffer(const void* plain, long plainLength, void* output, long outputSize) {
  // The mutex is held from the key test through the cipher call, so another thread cannot destroy
  // the key in between.
  KeyState& s = State();
  KeyHold hold;
  LogPrintf("EncryptData(0x%p, %ld, 0x%p, %ld) key=0x%p\n", plain, plainLength, output, outputSize, (void*)s.key);
  if (!s.key) {
    RecordError(kErrCrypto, "encryption with no key set");
    return -1;
  }
  if (!plain || !output || plainLength < 0) {
    RecordError(kErrParameter, "TWAIN_EncryptData");
    return -1;
  }
  // Checked before the copy, since the padding makes the result longer than the input: 20 plain
  // bytes need room for 32.
  if (outputSize < EncryptedSize(plainLength)) {
    RecordError(kErrParameter, "TWAIN_EncryptData, buffer too small");
    return -1;
  }
  // The cipher works in place, so the input is first moved to the output. Passing the same pointer
  // skips the copy, and memmove allows buffers that overlap.
  if (output != plain) memmove(output, plain, (size_t)plainLength);
  DWORD length = (DWORD)plainLength;
  // TRUE marks the final block, which adds the padding and ends the message, so each call stands
  // alone. The length goes in as plain bytes and comes back as cipher bytes.
  if (!CryptEncrypt(s.key, 0, TRUE, 0, (BYTE*)output, &length, (DWORD)outputSize)) {
    RecordErrorF(kErrCrypto, "CryptEncrypt: GLE(%d), dwDataLen=%d", (int)GetLastError(), (int)length);
    return -1;
  }
  return (long)length;
}

// Decrypts in place and returns the plain length without the padding, so 32 cipher bytes may come
// back as 20. The caller must use the returned length, not the one passed in.
long DecryptBuffer(void* buffer, long cipherLength) {
  KeyState& s = State();
  KeyHold hold;
  LogPrintf("DecryptData(0x%p, %ld) key=0x%p\n", buffer, cipherLength, (void*)s.key);
  if (!s.key) {
    RecordError(kErrCrypto, "TWAIN_DecryptData, no key");
    return -1;
  }
  if (!buffer) {
    RecordError(kErrParameter, "TWAIN_DecryptData, null data");
    return -1;
  }
  // Padded cipher text is made of whole blocks, so a length such as 30 cannot be complete and is
  // refused before the buffer is touched.
  if (cipherLength < 0 || cipherLength % s.blockSize != 0) {
    RecordError(kErrParameter, "TWAIN_DecryptData, bad nBytes");
    return -1;
  }
  DWORD length = (DWORD)cipherLength;
  if (!CryptDecrypt(s.key, 0, TRUE, 0, (BYTE*)buffer, &length)) {
    RecordErrorF(kErrCrypto, "TWAIN_DecryptData, GLE(%d)", (int)GetLastError());
    return -1;
  }
  return (long)length;
}

void WipeAndFree(void* buffer, size_t size) {
  if (!buffer) return;
  // OPENSSL_cleanse is used because a plain memset just before free may be removed by the
  // optimizer. Size must be the allocated size, so that leftovers past the last result are wiped
  // too.
  OPENSSL_cleanse(buffer, size);
  free(buffer);
}

}  // namespace

// ---- key ------------------------------------------------------------------------

int TWAIN_SetEncryptionAlgorithm(int algorithm) {
  ClearThreadError();
  LogTwainEntry("SetEncryptionAlgorithm(%d)\n", algorithm);
  // RC4 is never selected by the scripting layer; only AES-128 is offered.
  if (algorithm != kEncryptAes128) {
    RecordError(kErrParameter, "SetEncryptionAlgorithm");
    return 0;
  }
  // Affects only the stored settings; a key already set stays in place.
  KeyState& s = State();
  s.algorithm = algorithm;
  s.blockSize = 16;
  return 1;
}

// Replaces the process-wide key with one derived from the given bytes. A null key or a length of
// zero or less only clears the old key and returns TRUE.
BOOL TWAIN_SetSymmetricEncryptionKey(const void* key, int length) {
  DWORD start = GetTickCount();
  ClearThreadError();
  LogTwainEntry("SetSymmetricEncryptionKey(0x%p, %d)\n", key, length);
  LogScope scope;
  Links().clearEncryptionKey = ClearKeyAtDetach;
  MakeKeyMutex();
  KeyState& s = State();
  BOOL ok = TRUE;
  {
    KeyHold hold;  // an encryption on another thread finishes with the old key first
    // The old key goes first, so if making the new one fails no key is left, and encryption is
    // refused instead of running on with the old key.
    DropKey(s);
    if (key && length > 0) {
      HCRYPTHASH hash = 0;
      DWORD blockBits = 0, keyBits = 0, size = sizeof(DWORD);
      // Each step needs the one before, and the chain stops at the first failure. The bytes are
      // hashed and the key is derived from the hash, so a key text of any length works and the
      // same text is hashed alike each time. The upper 16 bits of the flags carry the key length
      // in bits. The size is set again before the second query because the first one writes to it.
      ok = CryptAcquireContextA(&s.provider, nullptr, MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
           CryptCreateHash(s.provider, CALG_SHA1, 0, 0, &hash) &&
           CryptHashData(hash, (const BYTE*)key, (DWORD)length, 0) &&
           CryptDeriveKey(s.provider, CALG_AES_128, hash, (128u << 16) | CRYPT_CREATE_SALT, &s.key) &&
           CryptGetKeyParam(s.key, KP_BLOCKLEN, (BYTE*)&blockBits, &size, 0) &&
           (size = sizeof(DWORD), CryptGetKeyParam(s.key, KP_KEYLEN, (BYTE*)&keyBits, &size, 0));
      // Read at once, because destroying the hash or writing the log could change the last error.
      DWORD error = GetLastError();
      if (hash) CryptDestroyHash(hash);
      if (ok) {
        LogPrintf("created key=0x%p, block size %d bits, key length %d bits\n", (void*)s.key, (int)blockBits,
                  (int)keyBits);
      } else {
        LogPrintf("**SetSymmetricEncryptionKey failed. GLE(%d)\n", (int)error);
        RecordError(kErrCrypto, "SetSymmetricEncryptionKey");
        // A failed chain can leave a provider, or even a key whose parameters could not be read;
        // both are released here.
        DropKey(s);
      }
    }
  }
  scope.Leave();
  LogPrintf("=> %ld [%dms]\n", (long)ok, Elapsed(start));
  return ok;
}

// Only a snapshot: another thread may drop the key right after, so EncryptBuffer tests again under
// its own hold.
bool TWAIN_HasEncryptionKey() {
  KeyHold hold;
  return State().key != 0;
}

// ---- data -----------------------------------------------------------------------

long EncryptedSize(long n) {
  long block = State().blockSize;
  if (n <= 0 || block == 1) return n;
  return n + block - n % block;
}

long TWAIN_EncryptedSize(long n) { return EncryptedSize(n); }

long TWAIN_EncryptData(const void* plain, long plainLength, void* output, long outputSize) {
  DWORD start = GetTickCount();
  ClearThreadError();
  LogTwainEntry("%s", "");
  LogScope scope;
  long result = EncryptBuffer(plain, plainLength, output, outputSize);
  scope.Leave();
  LogPrintf("=> %ld [%dms]\n", result, Elapsed(start));
  return result;
}

long TWAIN_DecryptData(void* buffer, long cipherLength) {
  DWORD start = GetTickCount();
  ClearThreadError();
  LogTwainEntry("%s", "");
  LogScope scope;
  long result = DecryptBuffer(buffer, cipherLength);
  scope.Leave();
  LogPrintf("=> %ld [%dms]\n", result, Elapsed(start));
  return result;
}

// Waits without a time limit and logs only waits that took measurable time. Each call needs a
// matching EndKeyCriticalSection on the same thread.
void BeginKeyCriticalSection() {
  MakeKeyMutex();
  DWORD start = GetTickCount();
  WaitForSingleObject(State().mutex, INFINITE);
  int waited = Elapsed(start);
  if (waited > 0) LogPrintf("BeginKeyCriticalSection [%dms]\n", waited);
}

void EndKeyCriticalSection() { ReleaseMutex(State().mutex); }

// ---- files ----------------------------------------------------------------------

bool WriteDataToFile(const void* buffer, const char* path, long count) {
  bool ok = false;
  if (buffer && path && count >= 0 && CreateFolderOfFile(path)) {
    // A file that is there already keeps its mode on open: make it private
    // before anything is cut or written, so that a refusal loses nothing.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0)) {
      // Kept across close, which may overwrite errno, so that the message below names the real
      // cause.
      int error = errno;
      close(fd);
      fd = -1;
      errno = error;
    }
    if (fd < 0) {
      RecordErrorF(kErrWrite, "GLE(%d), '%s'", errno, path);
    } else {
      const char* p = (const char*)buffer;
      long left = count;
      // A write may take only part of the data, so the loop moves on by what was accepted and
      // repeats a call interrupted by a signal. With a count of 0 the loop is skipped and an empty
      // file counts as success.
      while (left > 0) {
        ssize_t n = write(fd, p, (size_t)left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= n;
      }
      ok = left == 0;
      // A write that returns 0 sets no errno, so a full disk is reported when errno is zero.
      if (!ok) RecordErrorF(kErrWrite, "GLE(%d), '%s'", errno ? errno : ENOSPC, path);
      // Some file systems report a failed write only on close, so this can still turn success into
      // failure. An earlier write error is kept as the one reported.
      if (close(fd) != 0 && ok) {
        RecordErrorF(kErrWrite, "GLE(%d), '%s'", errno, path);
        ok = false;
      }
    }
  }
  LogPrintf("WriteDataToFile => %s\n", ok ? "TRUE" : "FALSE");
  return ok;
}

BOOL TWAIN_EncryptDataToFilename(const void* plain, long plainLength, const char* path) {
  DWORD start = GetTickCount();
  ClearThreadError();
  LogTwainEntry("EncryptDataToFilename(0x%p, %ld, ...)\n", plain, plainLength);
  LogScope scope;
  BOOL ok = FALSE;
  if (!plain) {
    RecordError(kErrParameter, "EncryptDataToFilename");
  } else {
    long size = EncryptedSize(plainLength);
    // At least one byte is requested because malloc(0) may return null, which would look like
    // running out of memory. A negative length is then turned down by EncryptBuffer.
    size_t bytes = size > 0 ? (size_t)size : 1;
    void* buffer = malloc(bytes);
    if (!buffer) {
      RecordError(kErrMemory, "EncryptDataToFilename");
    } else {
      long cipher = EncryptBuffer(plain, plainLength, buffer, size);
      if (cipher > 0) ok = WriteDataToFile(buffer, path, cipher);
      WipeAndFree(buffer, bytes);
    }
  }
  scope.Leave();
  LogPrintf("TWAIN_EncryptedDataToFilename => %s [%dms]\n", ok ? "TRUE" : "FALSE", Elapsed(start));
  return ok;
}

// Encodes the bitmap in memory, encrypts it in the same buffer and writes only the cipher text, so
// this function puts no plain image on disk. Returns 0 on success, -2 for a bad path, -3 for no
// bitmap, -4 for a failed write, -5 for key, memory or cipher failures, or the encoder's own
// negative code.
int DIB_EncryptedWriteToFilename(HDIB hdib, const char* path, int format) {
  DWORD start = GetTickCount();
  ClearThreadError();
  LogDibEntry("EncryptedWriteToFilename(0x%p, '%s', %d(%s))\n", hdib, path ? path : "(null)", format,
              ExtensionOfFormat(format, "??"));
  LogScope scope;
  int result;
  void* buffer = nullptr;
  size_t bufferSize = 0;
  if (!TWAIN_HasEncryptionKey()) {
    RecordError(kErrCrypto, "encryption with no key set");
    result = -5;
  } else if (!hdib) {
    RecordError(kErrBadDib, "DIB_EncryptedWriteToFilename");
    result = -3;
  } else if (!path || !*path) {
    RecordError(kErrBadFileName, "DIB_EncryptedWriteToFilename");
    result = -2;
  } else {
    // A first guess that usually saves a second encoding: a 1,000 byte bitmap gives 9,000 with the
    // slack, rounded up to 9,008.
    size_t want = (size_t)EncryptedSize((long)(GlobalSize(hdib) + kEncodingSlack));
    buffer = malloc(want);
    if (buffer) bufferSize = want;
    if (format < 0) format = TWAIN_FormatFromExtension(path, kFormatTiff);
    int encoded = DIB_WriteToBuffer(hdib, format, buffer, bufferSize);
    // The cipher text needs room for the padding block too.
    if (encoded > 0 && (size_t)EncryptedSize(encoded) > bufferSize) {
      // The encoding can fit while its padding does not: 9,008 encoded bytes need 9,024. The
      // buffer is wiped and replaced by one of the exact size, and the page is encoded once more.
      // If the first malloc failed, bufferSize is 0 and a positive count leads here too.
      WipeAndFree(buffer, bufferSize);
      bufferSize = (size_t)EncryptedSize(encoded);
      buffer = malloc(bufferSize);
      encoded = buffer ? DIB_WriteToBuffer(hdib, format, buffer, bufferSize) : -5;
      if (!buffer) {
        bufferSize = 0;
        RecordError(kErrMemory, "DIB_EncryptedWriteToFilename");
      } else if (encoded > 0 && (size_t)EncryptedSize(encoded) > bufferSize) {
        RecordError(kErrFailure, "DIB_EncryptedWriteToFilename");
        encoded = -5;
      }
    }
    if (encoded > 0) {
      if (!buffer) {
        RecordError(kErrMemory, "DIB_EncryptedWriteToFilename");
        result = -5;
      } else {
        long cipher = EncryptBuffer(buffer, encoded, buffer, (long)bufferSize);
        if (cipher > 0)
          result = WriteDataToFile(buffer, path, cipher) ? 0 : -4;
        else
          result = -5;
      }
    } else if (encoded == 0) {
      // An encoder that produced nothing did not write the page.
      RecordError(kErrFailure, "DIB_EncryptedWriteToFilename");
      result = -5;
    } else {
      result = encoded;
    }
  }
  // Reached on every path, including those with no buffer. After a failed encryption the buffer
  // may still hold the plain image, so it is wiped whatever the result.
  WipeAndFree(buffer, bufferSize);
  scope.Leave();
  LogPrintf("DIB_EncryptedWriteToFilename => %d [%dms]\n", result, Elapsed(start));
  return result;
}
