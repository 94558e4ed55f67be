// The service's private folder and its self-signed certificate (OpenSSL).
//
// The certificate is a P-256 key signed by itself for the loopback names, a
// server certificate only (no authority): a user trusts exactly this
// certificate, and a stolen key signs nothing else. It is valid for 825 days;
// a new one is made when the old one has run out.
#include "certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace scansvc {

namespace {

// Finds the service's folder, makes sure that it belongs to the user alone, and keeps a
// certificate and its key there. ServiceFolder has to run first, because EnsureCertificate does
// not check the folder it is given. A pair that passes the file and expiry checks is kept;
// otherwise a new key and certificate are built in memory, and each is written under a temporary
// name and renamed. The two public functions report failure as false with a reason in error.
constexpr long kValidDays = 825;

// A folder that already exists is accepted by mkdir's EEXIST and then has to pass the same checks
// as a new one. lstat does not follow a link, so a link in the folder's place is refused.
bool PrivateFolder(const std::string& path, std::string& error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = path + " is not a folder";
    return false;
  }
  // The mask 077 keeps the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if (st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    error = path + " is not private to this user (it must be the user's own, mode 0700)";
    return false;
  }
  return true;
}

// Makes only what lies above the last part: for /a/b/c it makes /a and /a/b, and leaves /a/b/c to
// PrivateFolder. Starting at 1 skips the root's slash.
bool MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A file written through a fresh descriptor (O_EXCL, no link followed) and
// renamed into place.
bool WriteExclusive(const std::string& path, mode_t mode, const std::function<bool(FILE*)>& write) {
  std::string tmp = path + ".new";
  // A file left by an interrupted run would make O_EXCL fail.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = write(f);
  // fclose comes first in the condition so that the file is closed even when write failed; its
  // result counts because buffered data may only reach the disk here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// A usable pair: both regular files of the user, the key readable by the
// user alone, the certificate not yet expired.
bool ExistingPair(const std::string& cert, const std::string& key) {
  struct stat cs {}, ks {};
  if (lstat(cert.c_str(), &cs) != 0 || lstat(key.c_str(), &ks) != 0) return false;
  if (!S_ISREG(cs.st_mode) || !S_ISREG(ks.st_mode) || ks.st_uid != getuid() || (ks.st_mode & 077) != 0) return false;
  FILE* f = std::fopen(cert.c_str(), "r");
  if (!f) return false;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!x) return false;
  // The comparison gives 0 for a time it cannot read, so only a certain expiry in the future
  // counts as valid.
  bool valid = X509_cmp_current_time(X509_get0_notAfter(x)) > 0;
  X509_free(x);
  return valid;
}

// The context names x as both issuer and subject, so the "hash" value is computed from x's own
// public key, which must be set before. X509_add_ext stores a copy, hence the free on either
// outcome.
bool AddExtension(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(x, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool MakePair(const std::string& certPath, const std::string& keyPath, std::string& error) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  if (!key || !x) {
    error = "cannot make a key";
    return false;
  }
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  X509_NAME* name = X509_get_subject_name(x.get());
  // The chain stops at the first failure and its order matters: the subject is filled before it is
  // copied as issuer, the public key is set before its identifier is derived, and signing comes
  // last because the signature covers all the rest. Version 2 means X.509 v3, which extensions
  // need.
  bool ok = bn && X509_set_version(x.get(), 2) == 1 && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())) &&
            X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(x.get()), kValidDays * 24 * 3600) &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Tessivane"), -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1 &&
            X509_set_issuer_name(x.get(), name) == 1 && X509_set_pubkey(x.get(), key.get()) == 1 &&
            AddExtension(x.get(), NID_basic_constraints, "critical,CA:FALSE") &&
            AddExtension(x.get(), NID_key_usage, "critical,digitalSignature") &&
            AddExtension(x.get(), NID_ext_key_usage, "serverAuth") &&
            AddExtension(x.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1") &&
            AddExtension(x.get(), NID_subject_key_identifier, "hash") &&
            X509_sign(x.get(), key.get(), EVP_sha256()) > 0;
  BN_free(bn);
  if (!ok) {
    error = "cannot make the certificate";
    return false;
  }
  if (!WriteExclusive(keyPath, 0600, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
      }) ||
      !WriteExclusive(certPath, 0644, [&](FILE* f) { return PEM_write_X509(f, x.get()) == 1; })) {
    error = "cannot write the certificate into " + certPath;
    return false;
  }
  return true;
}

}  // namespace

bool ServiceFolder(std::string& folder, std::string& error) {
  const char* dir = std::getenv("TESSIVANE_SERVICE_DIR");
  if (dir && *dir) {
    if (dir[0] != '/') {
      error = "TESSIVANE_SERVICE_DIR must be an absolute path";
      return false;
    }
    folder = dir;
  } else {
    // A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME, whereas a relative
    // TESSIVANE_SERVICE_DIR is an error.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && config[0] == '/') folder = std::string(config) + "/tessivane/service";
    else if (home && home[0] == '/') folder = std::string(home) + "/.config/tessivane/service";
    else {
      error = "neither XDG_CONFIG_HOME nor HOME names a folder";
      return false;
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!MakeParents(folder)) {
    error = "cannot create the folders above " + folder;
    return false;
  }
  return PrivateFolder(folder, error);
}

bool EnsureCertificate(const std::string& folder, std::string& certPath, std::string& keyPath, std::string& error) {
  certPath = folder + "/cert.pem";
  keyPath = folder + "/key.pem";
  if (ExistingPair(certPath, keyPath)) return true;
  return MakePair(certPath, keyPath, error);
}

}  // namespace scansvc
