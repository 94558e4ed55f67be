// The service's TLS certificate: made once, at the first start, for
// 127.0.0.1, ::1 and localhost, in the service's private per-user folder.
//
//   ServiceFolder     the folder: TESSIVANE_SERVICE_DIR (absolute), else
//                     $XDG_CONFIG_HOME/tessivane/service (else
//                     ~/.config/tessivane/service); created 0700 and refused
//                     when it is not the user's own or others can reach it
//   EnsureCertificate cert.pem and key.pem there (the key 0600, made
//                     exclusively); an existing pair is kept
#pragma once

#include <string>

namespace scansvc {

bool ServiceFolder(std::string& folder, std::string& error);
bool EnsureCertificate(const std::string& folder, std::string& certPath, std::string& keyPath, std::string& error);

}  // namespace scansvc
