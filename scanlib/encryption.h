// Data encryption: one symmetric key per process, byte buffers and encoded
// pages encrypted into files and decrypted again.
//
//   Key:      TWAIN_SetEncryptionAlgorithm, TWAIN_SetSymmetricEncryptionKey,
//             TWAIN_HasEncryptionKey
//   Data:     TWAIN_EncryptedSize, EncryptedSize, TWAIN_EncryptData,
//             TWAIN_DecryptData
//   Files:    TWAIN_EncryptDataToFilename, DIB_EncryptedWriteToFilename,
//             WriteDataToFile
//   Locking:  BeginKeyCriticalSection, EndKeyCriticalSection
//
// The key is the SHA-1 of the caller's key bytes turned into an AES-128 key by
// the CryptoAPI derivation; encrypted files hold nothing but the AES-128-CBC
// cipher text (all-zero initialisation vector, PKCS #5 padding), so they are
// byte-identical to those of the Windows AES provider and can be read with
// `openssl enc -d -aes-128-cbc -K <key> -iv 0`. The key bytes are never kept;
// the derived key lives only in the crypto layer's key object.
//
// Algorithm 1 (RC4) is refused: the scripting layer only ever selects AES.
//
// The key mutex is held around every encryption and decryption and around
// key replacement, so a scan thread's encryption never sees its key destroyed
// by a key change on another thread.
#pragma once

#include "scanlib/dib/dib.h"

constexpr int kEncryptAes128 = 0;
constexpr int kEncryptRc4 = 1;

// 1 when the algorithm was selected; 0 with error 57 otherwise (RC4 too).
int TWAIN_SetEncryptionAlgorithm(int algorithm);
// Replaces the key; null or a count of 0 or less removes it and answers true.
BOOL TWAIN_SetSymmetricEncryptionKey(const void* key, int length);
bool TWAIN_HasEncryptionKey();

// The cipher length for n plain bytes: n + block - n % block for n > 0.
long EncryptedSize(long n);
long TWAIN_EncryptedSize(long n);
// The cipher length, or -1. The output may be the input buffer itself.
long TWAIN_EncryptData(const void* plain, long plainLength, void* output, long outputSize);
// Decrypts in place: the plain length, or -1.
long TWAIN_DecryptData(void* buffer, long cipherLength);

BOOL TWAIN_EncryptDataToFilename(const void* plain, long plainLength, const char* path);
// 0 written; -2 no file name; -3 no image; -4 not written; -5 no key, no
// memory, nothing encoded or encryption failed; other negative encoder codes
// as they are. A negative format is taken from the extension (TIFF without).
int DIB_EncryptedWriteToFilename(HDIB hdib, const char* path, int format);

// Makes the file's folder, creates or truncates the file (owner-only
// permissions) and writes the bytes.
bool WriteDataToFile(const void* buffer, const char* path, long count);

void BeginKeyCriticalSection();
void EndKeyCriticalSection();
