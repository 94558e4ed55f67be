// The installation's allowed-domains setting: which pages may use the
// plug-in. Checked by the plug-in itself when a page asks for its root object,
// whichever hosting embeds it.
//
// The setting is a text file: the file named by the environment variable
// TESSIVANE_ALLOWED_DOMAINS, else "allowed-domains.txt" in the plug-in
// module's folder. One entry per line; blank lines and lines starting with
// "#" are ignored; letter case is ignored:
//
//   example.com             pages of that host, http or https, any port
//   *.example.com           pages of any host below example.com (not the
//                           host itself)
//   https://example.com     the host over that scheme only
//   example.com:8443        the host on that port only
//   localhost               pages served by localhost (like any host: only
//                           when listed)
//   file:                   local file pages
//
// Without the file nothing is allowed.
//
//   AllowedDomainsPath, LoadAllowedDomains, ParseAllowedDomains,
//   OriginIsAllowed, PageOriginText, RegistrationDomains
#pragma once

#include <string>
#include <vector>

struct AllowedDomain {
  std::string scheme;  // "http", "https", "file" or empty for http and https
  std::string host;    // lower case; "*." prefix for subdomains; empty for file
  int port = -1;       // -1 any
};

std::string AllowedDomainsPath();
// The entries of the setting's file (empty when it is missing); lines that are
// not entries are logged and skipped.
std::vector<AllowedDomain> LoadAllowedDomains();
std::vector<AllowedDomain> ParseAllowedDomains(const std::string& text);
// Whether a page at this address may use the plug-in.
bool OriginIsAllowed(const std::string& href, const std::vector<AllowedDomain>& allowed);
// The origin part of an address, for messages ("https://example.com:8443",
// "file:", or the address's scheme when it has no host).
std::string PageOriginText(const std::string& href);
// The host names of the entries as keys of the browser's allowed-domains list
// (file entries have none).
std::vector<std::string> RegistrationDomains(const std::vector<AllowedDomain>& allowed);
