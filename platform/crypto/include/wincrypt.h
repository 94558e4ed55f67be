// The CryptoAPI subset of this platform: verify-context providers, SHA-1 hash
// objects, keys derived from a hash the documented CryptoAPI way, and AES-128
// in cipher-block chaining with PKCS #5 padding, so that cipher text made here
// is byte-identical to the Windows AES provider's.
//
//   Providers:  CryptAcquireContextA, CryptReleaseContext
//   Hashes:     CryptCreateHash, CryptHashData, CryptGetHashParam,
//               CryptDestroyHash
//   Keys:       CryptDeriveKey, CryptGetKeyParam, CryptDestroyKey
//   Ciphers:    CryptEncrypt, CryptDecrypt
//
// Key derivation from a hash value H (20 bytes for SHA-1): two 64-byte buffers
// of 0x36 and 0x5C bytes, H XORed into the first bytes of each, each buffer
// hashed, the two digests concatenated and the first key-length bytes taken.
// Keys start with an all-zero initialisation vector; a call with the final
// flag pads (or checks and removes the padding) and resets the chaining state.
//
// RC4 and the other algorithms of the Windows providers are not offered:
// asking for them fails with NTE_BAD_ALGID.
#pragma once

#include <windows.h>

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1
#define PROV_RSA_AES 24

#define MS_ENH_RSA_AES_PROV_A "Microsoft Enhanced RSA and AES Cryptographic Provider"
#define MS_ENHANCED_PROV_A "Microsoft Enhanced Cryptographic Provider v1.0"

#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define CALG_SHA1 0x00008004u
#define CALG_AES_128 0x0000660Eu
#define CALG_RC4 0x00006801u

#define CRYPT_EXPORTABLE 0x00000001u
#define CRYPT_CREATE_SALT 0x00000004u

// Hash parameters.
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

// Key parameters.
#define KP_IV 1
#define KP_MODE 4
#define KP_BLOCKLEN 8
#define KP_KEYLEN 9
#define KP_ALGID 7

#define CRYPT_MODE_CBC 1

#define NTE_BAD_UID ((DWORD)0x80090001L)
#define NTE_BAD_HASH ((DWORD)0x80090002L)
#define NTE_BAD_KEY ((DWORD)0x80090003L)
#define NTE_BAD_LEN ((DWORD)0x80090004L)
#define NTE_BAD_DATA ((DWORD)0x80090005L)
#define NTE_BAD_ALGID ((DWORD)0x80090008L)
#define NTE_BAD_FLAGS ((DWORD)0x80090009L)
#define NTE_BAD_TYPE ((DWORD)0x8009000AL)
#define NTE_BAD_HASH_STATE ((DWORD)0x8009000CL)
#define NTE_NO_MEMORY ((DWORD)0x8009000EL)
#define NTE_BAD_PROV_TYPE ((DWORD)0x80090014L)
#define NTE_KEYSET_NOT_DEF ((DWORD)0x80090019L)
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// The key length in bits is in the upper 16 bits of the flags (0: the
// algorithm's default, 128 for AES-128).
BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key);
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyKey(HCRYPTKEY key);

// In place. Without the final flag the length must be a multiple of the block
// size. With it, the padded length must fit in bufferLength, else the call
// fails with ERROR_MORE_DATA and *length is the size needed.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length,
                  DWORD bufferLength);
// In place; with the final flag the padding is checked and removed (NTE_BAD_DATA
// when it is not valid, which is how a wrong key usually shows).
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length);
