// Fuzz target: the scripting layer's parsers of outside text: Base64 decoding
// (with the encoding of what it gave checked to decode to the same bytes) and
// the allowed-domains setting with page addresses checked against it. The
// first line of the input is an address, the rest the setting's text, and
// the whole input is Base64 text. Seeds: settings of every entry form and
// Base64 with line breaks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "plugin/AllowedDomains.h"
#include "plugin/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  unsigned char* decoded = nullptr;
  size_t n = Base64Decode(text, &decoded);
  if (decoded) {
    std::string again;
    if (Base64Encode(decoded, n, again)) {
      unsigned char* back = nullptr;
      size_t m = Base64Decode(again, &back);
      if (m != n || (n && std::memcmp(back, decoded, n) != 0)) std::abort();  // a round trip must hold
      std::free(back);
    }
    std::free(decoded);
  }
  size_t line = text.find('\n');
  std::string href = text.substr(0, line);
  std::vector<AllowedDomain> allowed = ParseAllowedDomains(line == std::string::npos ? "" : text.substr(line + 1));
  OriginIsAllowed(href, allowed);
  PageOriginText(href);
  RegistrationDomains(allowed);
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  return SeedFile(folder, "domains.txt",
                  "https://app.example.com:8443/page.html?x=1#top\n# pages that may scan\nexample.com\n"
                  "*.example.com\nhttps://secure.example.org\nexample.net:8443\nlocalhost\nfile:\n\n") &&
         SeedFile(folder, "file-page.txt", "file:///home/user/page.html\nFILE:\nExample.COM\n") &&
         SeedFile(folder, "base64.txt", "SGVsbG8sIHNjYW5uZXIh\r\nAAECAwQFBgcICQ==\n") &&
         SeedFile(folder, "base64-padded.txt", "YQ==YWI=YWJj");
}

}  // namespace fuzz
