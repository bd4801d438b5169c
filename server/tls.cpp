/*
 * Makes a P-256 key and a certificate signed with that same key, and stores both as PEM files in
 * one folder. A pair that is already there is handed back instead, so clients keep seeing the same
 * certificate across restarts. Each step goes through a check that throws on failure, and both
 * files take their final names only after everything has been signed.
 */
#include "server/tls.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace server {
namespace {

// The freeing function is part of the type, so the pointers below release their OpenSSL objects
// also when Check throws.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot make the server certificate: ") + what);
}

// Writes through a FILE opened on a descriptor created with `mode`, then renames into place,
// so a half-written file is never taken for a certificate.
template <class WriteFn>
void WriteFile(const std::string& path, mode_t mode, WriteFn write) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the target in one step. A leftover from an interrupted run is removed first, since
  // O_EXCL would refuse to open over it.
  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  Check(fd >= 0, "cannot create a file in the data folder");
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    Check(false, "fdopen");
  }
  // Each call stands before `&& ok`, so it runs even after an earlier failure and the file is
  // closed in any case. The flush must precede fsync, which only sees what has left the stdio
  // buffer.
  bool ok = write(f) == 1;
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  Check(ok, "cannot write a file in the data folder");
  Check(::rename(tmp.c_str(), path.c_str()) == 0, "cannot rename into place");
}

}  // namespace

TlsFiles EnsureSelfSignedCertificate(const std::string& dir) {
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  TlsFiles files{dir + "/cert.pem", dir + "/key.pem"};
  // One file without the other is not enough: a certificate fits only its own key, so both are
  // then made anew.
  if (std::filesystem::exists(files.CertPath) && std::filesystem::exists(files.KeyPath)) {
    // Made by an older version, when the certificate was 0644.
    ::chmod(files.CertPath.c_str(), 0600);
    return files;
  }

  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows the extensions added
  // below.
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // DER integers are signed. With the top bit cleared (0xff becomes 0x7f) the serial fits its 16
  // bytes without a leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())), "serial");
  BN_free(bn);
  // Starting an hour in the past lets clients whose clocks run slightly behind accept the new
  // certificate.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) != nullptr, "validity");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 60 * 60) != nullptr, "validity");
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  // The name belongs to the certificate and must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0) == 1,
        "subject");
  Check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
        std::pair{NID_basic_constraints, "critical,CA:FALSE"}, std::pair{NID_key_usage, "critical,digitalSignature"},
        std::pair{NID_ext_key_usage, "serverAuth"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    bool added = X509_add_ext(cert.get(), ext, -1) == 1;
    // X509_add_ext stores a copy, so ours is freed before the result is checked and a throw does
    // not leak it.
    X509_EXTENSION_free(ext);
    Check(added, "extension");
  }
  // Signing comes last because the signature covers all the fields set above. The result is the
  // signature's length, hence the test for more than zero.
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  WriteFile(files.KeyPath, 0600,
            [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  ::chmod(files.KeyPath.c_str(), 0600);
  WriteFile(files.CertPath, 0600, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  return files;
}

}  // namespace server
