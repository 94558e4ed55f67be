// The CryptoAPI subset over libcrypto. See wincrypt.h.
//
// Handles are addresses of objects kept in one process-wide registry, so a
// stale or foreign handle is refused (ERROR_INVALID_HANDLE) instead of being
// followed. Key material lives only in the key objects and is wiped with
// OPENSSL_cleanse when a key or hash is destroyed.
#include <wincrypt.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

constexpr DWORD kAesBlock = 16;
constexpr DWORD kAes128KeyBytes = 16;
constexpr DWORD kDeriveBufferBytes = 64;  // the 0x36 / 0x5C buffers

enum class Kind { kProvider, kHash, kKey };

// The kind tag is what Find and Destroy check before treating a handle as a derived type. The
// virtual destructor lets Destroy delete through the base pointer and still run the wiping
// destructors of Hash and Key.
struct Object {
  Kind kind;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
};

// The type decides what the context can do later: CryptCreateHash takes either type, while
// CryptDeriveKey accepts PROV_RSA_AES alone.
struct Provider : Object {
  DWORD type;
  explicit Provider(DWORD t) : Object(Kind::kProvider), type(t) {}
};

// Owns its digest context. The value stays all zero until FinishHash fills it and sets finished,
// so read it only after FinishHash has returned true.
struct Hash : Object {
  EVP_MD_CTX* ctx = nullptr;
  unsigned char value[SHA_DIGEST_LENGTH] = {};
  bool finished = false;
  Hash() : Object(Kind::kHash) {}
  ~Hash() override {
    EVP_MD_CTX_free(ctx);
    OPENSSL_cleanse(value, sizeof value);
  }
};

struct Key : Object {
  unsigned char key[kAes128KeyBytes] = {};
  unsigned char iv[kAesBlock] = {};  // the chaining state of unfinished calls
  Key() : Object(Kind::kKey) {}
  ~Key() override {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
  }
};

struct Registry {
  std::mutex lock;
  std::unordered_set<Object*> live;
};

// Allocated on first use and never deleted, so handles can still be looked up or destroyed while
// static objects are being torn down at process exit.
Registry& Objects() {
  static Registry* registry = new Registry;
  return *registry;
}

// The registry's entry now stands for ownership: the object lives until Destroy removes and
// deletes it.
ULONG_PTR Register(Object* object) {
  Registry& r = Objects();
  std::lock_guard<std::mutex> hold(r.lock);
  r.live.insert(object);
  return reinterpret_cast<ULONG_PTR>(object);
}

// The handle is looked up as a plain address and dereferenced only once it is known to be live.
// The lock covers the lookup, not the use of the result, so the caller of the API must not destroy
// a handle while another call is working with it.
template <typename T>
T* Find(ULONG_PTR handle, Kind kind) {
  Registry& r = Objects();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.live.find(reinterpret_cast<Object*>(handle));
  if (it == r.live.end() || (*it)->kind != kind) return nullptr;
  return static_cast<T*>(*it);
}

// The object leaves the registry under the lock and is deleted after it. If two threads destroy
// the same handle, one finds it and the other gets ERROR_INVALID_HANDLE, so it is deleted once.
BOOL Destroy(ULONG_PTR handle, Kind kind) {
  Object* object = nullptr;
  {
    Registry& r = Objects();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.live.find(reinterpret_cast<Object*>(handle));
    if (it != r.live.end() && (*it)->kind == kind) {
      object = *it;
      r.live.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete object;
  return TRUE;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// A parameter's bytes to the caller: a size query without data, ERROR_MORE_DATA
// with the size needed when the caller's room is too small.
BOOL CopyParam(const BYTE* source, DWORD size, BYTE* data, DWORD* length) {
  // Reading a 20-byte SHA-1 value into 16 bytes of room copies nothing, sets *length to 20 and
  // fails.
  if (data && *length < size) {
    *length = size;
    return Fail(ERROR_MORE_DATA);
  }
  if (data) std::memcpy(data, source, size);
  *length = size;
  return TRUE;
}

// Finishes the hash (further data is refused, as CryptoAPI does once the
// value was read).
bool FinishHash(Hash* hash) {
  // A digest context can be finalised only once, so later reads and key derivations reuse the
  // stored value.
  if (hash->finished) return true;
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(hash->ctx, hash->value, &n) != 1 || n != SHA_DIGEST_LENGTH) return false;
  hash->finished = true;
  return true;
}

bool Sha1(const unsigned char* data, size_t length, unsigned char out[SHA_DIGEST_LENGTH]) {
  unsigned int n = 0;
  return EVP_Digest(data, length, out, &n, EVP_sha1(), nullptr) == 1 && n == SHA_DIGEST_LENGTH;
}

// CBC over whole blocks in place, from and to the key's chaining state.
bool CbcBlocks(Key* key, bool encrypt, BYTE* data, DWORD length) {
  // Returning early also keeps the "last block" arithmetic below from pointing before the data.
  // Other lengths must be multiples of 16, which both callers ensure.
  if (length == 0) return true;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  unsigned char nextIv[kAesBlock];
  // Decrypting in place overwrites the last cipher block, which is the vector the next call needs,
  // so it is saved first.
  if (!encrypt) std::memcpy(nextIv, data + length - kAesBlock, kAesBlock);
  // The library's own padding is off because CryptEncrypt and CryptDecrypt handle it themselves.
  // Left on, decryption would hold back the last block and the length check below would fail.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key->key, key->iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  int outLength = 0;
  ok = ok && EVP_CipherUpdate(ctx, data, &outLength, data, static_cast<int>(length)) == 1 &&
       static_cast<DWORD>(outLength) == length;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  // In both directions the next vector is the last cipher block: after encryption it is in the
  // buffer, after decryption in the saved copy.
  std::memcpy(key->iv, encrypt ? data + length - kAesBlock : nextIv, kAesBlock);
  return true;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags) {
  if (!prov) return Fail(ERROR_INVALID_PARAMETER);
  *prov = 0;
  // Only ephemeral contexts: this platform keeps no key containers.
  if (container || !(flags & CRYPT_VERIFYCONTEXT)) return Fail(NTE_KEYSET_NOT_DEF);
  if (provType != PROV_RSA_AES && provType != PROV_RSA_FULL) return Fail(NTE_BAD_PROV_TYPE);
  // A null provider name is accepted, and either known name goes with either provider type.
  if (provider && std::strcmp(provider, MS_ENH_RSA_AES_PROV_A) != 0 && std::strcmp(provider, MS_ENHANCED_PROV_A) != 0)
    return Fail(NTE_KEYSET_NOT_DEF);
  *prov = Register(new Provider(provType));
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
  if (flags) return Fail(NTE_BAD_FLAGS);
  return Destroy(prov, Kind::kProvider);
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  if (!Find<Provider>(prov, Kind::kProvider)) return Fail(ERROR_INVALID_HANDLE);
  if (key || flags) return Fail(NTE_BAD_FLAGS);
  if (alg != CALG_SHA1) return Fail(NTE_BAD_ALGID);
  Hash* h = new Hash;
  h->ctx = EVP_MD_CTX_new();
  // The object is not registered yet, so it is deleted directly. Its destructor copes with a null
  // context.
  if (!h->ctx || EVP_DigestInit_ex(h->ctx, EVP_sha1(), nullptr) != 1) {
    delete h;
    return Fail(NTE_NO_MEMORY);
  }
  *hash = Register(h);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  Hash* h = Find<Hash>(hash, Kind::kHash);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  if (flags) return Fail(NTE_BAD_FLAGS);
  // Reading HP_HASHVAL or deriving a key has already closed the hash.
  if (h->finished) return Fail(NTE_BAD_HASH_STATE);
  if (length && !data) return Fail(ERROR_INVALID_PARAMETER);
  if (EVP_DigestUpdate(h->ctx, data, length) != 1) return Fail(NTE_BAD_HASH);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  Hash* h = Find<Hash>(hash, Kind::kHash);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  if (flags || !length) return Fail(ERROR_INVALID_PARAMETER);
  DWORD value = 0;
  // Points at the local value, so the numeric cases only assign it; HP_HASHVAL redirects the
  // source to the digest.
  const BYTE* source = reinterpret_cast<const BYTE*>(&value);
  DWORD size = sizeof value;
  switch (param) {
    case HP_ALGID: value = CALG_SHA1; break;
    case HP_HASHSIZE: value = SHA_DIGEST_LENGTH; break;
    case HP_HASHVAL:
      // This runs for a size query too, so asking for the length of HP_HASHVAL already ends the
      // hashing; HP_HASHSIZE does not.
      if (!FinishHash(h)) return Fail(NTE_BAD_HASH);
      source = h->value;
      size = SHA_DIGEST_LENGTH;
      break;
    default: return Fail(NTE_BAD_TYPE);
  }
  return CopyParam(source, size, data, length);
}

BOOL CryptDestroyHash(HCRYPTHASH hash) { return Destroy(hash, Kind::kHash); }

BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, DWORD flags, HCRYPTKEY* key) {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  Provider* p = Find<Provider>(prov, Kind::kProvider);
  Hash* h = Find<Hash>(hash, Kind::kHash);
  if (!p || !h) return Fail(ERROR_INVALID_HANDLE);
  if (alg != CALG_AES_128 || p->type != PROV_RSA_AES) return Fail(NTE_BAD_ALGID);
  // Flags of 0x00800001 give 0x80, which is 128 bits. The low 16 bits are not examined.
  DWORD bits = flags >> 16;
  if (bits != 0 && bits != kAes128KeyBytes * 8) return Fail(NTE_BAD_FLAGS);
  // Closes the hash to further data, but more keys can be derived from it, each with the same
  // bytes.
  if (!FinishHash(h)) return Fail(NTE_BAD_HASH);

  unsigned char inner[kDeriveBufferBytes], outer[kDeriveBufferBytes];
  std::memset(inner, 0x36, sizeof inner);
  std::memset(outer, 0x5C, sizeof outer);
  for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    inner[i] ^= h->value[i];
    outer[i] ^= h->value[i];
  }
  unsigned char derived[2 * SHA_DIGEST_LENGTH];
  bool ok = Sha1(inner, sizeof inner, derived) && Sha1(outer, sizeof outer, derived + SHA_DIGEST_LENGTH);
  Key* k = ok ? new Key : nullptr;
  // The 16 key bytes all come from the first 20-byte digest.
  if (k) std::memcpy(k->key, derived, kAes128KeyBytes);
  // The wiping comes before the failure return so that both outcomes clear the stack copies.
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(outer, sizeof outer);
  OPENSSL_cleanse(derived, sizeof derived);
  if (!k) return Fail(NTE_BAD_HASH);
  *key = Register(k);
  return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  Key* k = Find<Key>(key, Kind::kKey);
  if (!k) return Fail(ERROR_INVALID_HANDLE);
  if (flags || !length) return Fail(ERROR_INVALID_PARAMETER);
  DWORD value = 0;
  switch (param) {
    // Block and key lengths are reported in bits, 128 each, not in bytes.
    case KP_BLOCKLEN: value = kAesBlock * 8; break;
    case KP_KEYLEN: value = kAes128KeyBytes * 8; break;
    case KP_ALGID: value = CALG_AES_128; break;
    case KP_MODE: value = CRYPT_MODE_CBC; break;
    default: return Fail(NTE_BAD_TYPE);
  }
  return CopyParam(reinterpret_cast<const BYTE*>(&value), sizeof value, data, length);
}

BOOL CryptDestroyKey(HCRYPTKEY key) { return Destroy(key, Kind::kKey); }

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length,
                  DWORD bufferLength) {
  Key* k = Find<Key>(key, Kind::kKey);
  if (!k) return Fail(ERROR_INVALID_HANDLE);
  if (hash || flags || !length) return Fail(ERROR_INVALID_PARAMETER);
  DWORD plain = *length;
  // Padding is always added: 20 bytes become 32, 16 also become 32, and 0 become 16.
  DWORD needed = final ? plain + kAesBlock - plain % kAesBlock : plain;
  if (!final && plain % kAesBlock) return Fail(NTE_BAD_DATA);
  if (!data) {  // a size query
    *length = needed;
    return TRUE;
  }
  // Neither this failure nor a size query touches the chaining state, so the caller can repeat the
  // call with a larger buffer.
  if (needed > bufferLength) {
    *length = needed;
    return Fail(ERROR_MORE_DATA);
  }
  // For 20 bytes of plain text this writes twelve bytes of value 12.
  if (final) std::memset(data + plain, static_cast<int>(needed - plain), needed - plain);
  bool ok = CbcBlocks(k, true, data, needed);
  // The next message starts from the zero vector again. A failure in the middle of a message also
  // resets it, so that message must be restarted from its first block.
  if (final || !ok) std::memset(k->iv, 0, sizeof k->iv);
  if (!ok) return Fail(NTE_BAD_KEY);
  *length = needed;
  return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* length) {
  Key* k = Find<Key>(key, Kind::kKey);
  if (!k) return Fail(ERROR_INVALID_HANDLE);
  if (hash || flags || !length || (*length && !data)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD cipher = *length;
  // Even an empty message encrypts to one full block, so a final call with no data cannot be
  // valid.
  if (cipher % kAesBlock || (final && cipher == 0)) return Fail(NTE_BAD_LEN);
  bool ok = CbcBlocks(k, false, data, cipher);
  // Done before the padding check, so the key is ready for a new message even when that check
  // fails.
  if (final || !ok) std::memset(k->iv, 0, sizeof k->iv);
  if (!ok) return Fail(NTE_BAD_KEY);
  if (!final) return TRUE;
  // PKCS #5: 1 to 16 bytes, each holding the pad length.
  DWORD pad = data[cipher - 1];
  bool padOk = pad >= 1 && pad <= kAesBlock;
  // The range test comes first and keeps the index inside the last block. A last byte of 3
  // requires the last three bytes all to be 3.
  for (DWORD i = 1; padOk && i <= pad; ++i) padOk = data[cipher - i] == pad;
  // By now the buffer holds the decrypted bytes, while *length still has its value from the call.
  if (!padOk) return Fail(NTE_BAD_DATA);
  *length = cipher - pad;
  return TRUE;
}
