// The server's certificate: a configured one, or a self-signed one made on first start.
#pragma once

#include <string>

namespace server {

struct TlsFiles {
  std::string CertPath;
  std::string KeyPath;
};

// Makes `dir` (mode 0700) and in it cert.pem and key.pem (both mode 0600) if they are not there:
// a self-signed P-256 certificate for IP:127.0.0.1 and DNS:localhost, valid ten years.
// Throws std::runtime_error when the files cannot be made.
TlsFiles EnsureSelfSignedCertificate(const std::string& dir);

}  // namespace server
