// The allowed-domains setting and the origin check of a page's address.
#include "plugin/AllowedDomains.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "scanlib/attach.h"
#include "scanlib/log.h"

namespace {

// Decides which page addresses may use the plug-in by comparing them with the entries of a text
// setting. LoadAllowedDomains finds and reads the file, ParseAllowedDomains turns its lines into
// entries, and OriginIsAllowed splits an address with ParseAddress and tries the entries until one
// matches. Both sides pass through SplitHostPort and Lower, so hosts and ports compare in the same
// form. No state is kept between calls, and an address that cannot be split or matches no entry is
// refused.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The carriage return is in the set because getline leaves it on lines that end in CR LF: "
// a.com\r" gives a=2, b=6 and the five characters "a.com". A blank line gives an empty string.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool ValidHostChars(const std::string& h) {
  if (h.empty()) return false;
  // Brackets and colons pass only when the host begins with "[": "[::1]" is accepted, "a:b" is
  // not. A "*" is refused, so the caller removes a leading "*." first.
  for (unsigned char c : h)
    if (!std::isalnum(c) && c != '-' && c != '.' && !(h[0] == '[' && (c == '[' || c == ']' || c == ':')))
      return false;
  return true;
}

// An address split into scheme, host and port (-1 when not given).
struct Address {
  std::string scheme, host;
  int port = -1;
  bool ok = false;
};

// Returns -2 for a bad port, distinct from -1, which means none was given. At most five digits
// reach atoi, so the value cannot overflow before the range check: "99999" converts and is then
// refused, as is "0".
int ParsePort(const std::string& digits) {
  if (digits.empty() || digits.size() > 5) return -2;
  for (unsigned char c : digits)
    if (!std::isdigit(c)) return -2;
  int p = std::atoi(digits.c_str());
  return p > 0 && p <= 65535 ? p : -2;
}

// host[:port] with an IPv6 literal in brackets.
bool SplitHostPort(const std::string& authority, std::string& host, int& port) {
  port = -1;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay part of the host: "[::1]:8443" gives "[::1]" and 8443. The colons inside
    // are never taken for the port separator.
    host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    port = ParsePort(rest.substr(1));
    return port != -2;
  }
  size_t colon = authority.rfind(':');
  // Without a colon this is substr(0, npos), the whole text. "example.com:" is refused, because
  // ParsePort rejects an empty number.
  host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    port = ParsePort(authority.substr(colon + 1));
    if (port == -2) return false;
  }
  return !host.empty();
}

// Early returns leave ok false with other fields possibly filled in, so callers test ok before
// using them.
Address ParseAddress(const std::string& href) {
  Address a;
  size_t colon = href.find(':');
  if (colon == std::string::npos || colon == 0) return a;
  a.scheme = Lower(href.substr(0, colon));
  for (unsigned char c : a.scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return a;
  // A file address needs no host, so it is accepted before the "//" and authority checks.
  if (a.scheme == "file") {
    a.ok = true;
    return a;
  }
  if (href.compare(colon + 1, 2, "//") != 0) return a;
  size_t start = colon + 3;
  // The authority ends at the first slash, question mark, hash or backslash, so a later "@" or ":"
  // in the path or query cannot affect the host.
  size_t end = href.find_first_of("/?#\\", start);
  std::string authority = href.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  if (!SplitHostPort(authority, host, a.port)) return a;
  a.host = Lower(host);
  if (!a.host.empty() && a.host.back() == '.') a.host.pop_back();  // "example.com." is example.com
  if (a.port < 0) a.port = a.scheme == "https" ? 443 : a.scheme == "http" ? 80 : -1;
  a.ok = !a.host.empty();
  return a;
}

bool HostMatches(const std::string& pattern, const std::string& host) {
  if (pattern.rfind("*.", 0) == 0) {
    std::string suffix = pattern.substr(1);  // ".example.com"
    // The suffix keeps its dot, so the match falls on a label boundary: "a.example.com" ends in
    // ".example.com", while "badexample.com" does not.
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return pattern == host;
}

}  // namespace

std::string AllowedDomainsPath() {
  // A variable set to an empty string counts as unset.
  if (const char* p = std::getenv("TESSIVANE_ALLOWED_DOMAINS"); p && *p) return p;
  std::string folder = LibraryModuleFolder();
  return (folder.empty() ? std::string(".") : folder) + "/allowed-domains.txt";
}

std::vector<AllowedDomain> ParseAllowedDomains(const std::string& text) {
  std::vector<AllowedDomain> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string entry = Lower(Trim(line));
    if (entry.empty() || entry[0] == '#') continue;
    AllowedDomain d;
    // File entries carry no host and must be taken before the "://" split, which would reject
    // their scheme.
    if (entry == "file:" || entry == "file://") {
      d.scheme = "file";
      out.push_back(d);
      continue;
    }
    size_t sep = entry.find("://");
    if (sep != std::string::npos) {
      d.scheme = entry.substr(0, sep);
      entry = entry.substr(sep + 3);
      if (d.scheme != "http" && d.scheme != "https") {
        LogPrintf("**allowed domains: scheme of '%s' not accepted\n", line.c_str());
        continue;
      }
    }
    if (!entry.empty() && entry.back() == '/') entry.pop_back();
    std::string host;
    bool wildcard = entry.rfind("*.", 0) == 0;
    if (!SplitHostPort(wildcard ? entry.substr(2) : entry, host, d.port) || !ValidHostChars(host)) {
      LogPrintf("**allowed domains: '%s' is not a domain\n", line.c_str());
      continue;
    }
    d.host = wildcard ? "*." + host : host;
    out.push_back(d);
  }
  return out;
}

std::vector<AllowedDomain> LoadAllowedDomains() {
  std::string path = AllowedDomainsPath();
  std::ifstream in(path);
  if (!in) {
    LogPrintf("allowed domains: no setting file '%s'\n", path.c_str());
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseAllowedDomains(text.str());
}

bool OriginIsAllowed(const std::string& href, const std::vector<AllowedDomain>& allowed) {
  Address a = ParseAddress(href);
  if (!a.ok) return false;
  for (const AllowedDomain& d : allowed) {
    // A file entry matches file addresses only, and the scheme test below keeps those away from
    // host entries.
    if (d.scheme == "file") {
      if (a.scheme == "file") return true;
      continue;
    }
    if (a.scheme != "http" && a.scheme != "https") continue;
    if (!d.scheme.empty() && d.scheme != a.scheme) continue;
    if (d.port >= 0 && d.port != a.port) continue;
    if (HostMatches(d.host, a.host)) return true;
  }
  return false;
}

std::string PageOriginText(const std::string& href) {
  Address a = ParseAddress(href);
  // "about:blank" has no "//", so it does not parse and is shown as "about:".
  if (!a.ok) return href.empty() ? std::string("(unknown)") : Lower(href.substr(0, href.find(':') + 1));
  if (a.scheme == "file") return "file:";
  std::string text = a.scheme + "://" + a.host;
  bool defaultPort = (a.scheme == "http" && a.port == 80) || (a.scheme == "https" && a.port == 443);
  if (a.port > 0 && !defaultPort) text += ":" + std::to_string(a.port);
  return text;
}

std::vector<std::string> RegistrationDomains(const std::vector<AllowedDomain>& allowed) {
  std::vector<std::string> out;
  for (const AllowedDomain& d : allowed) {
    if (d.scheme == "file" || d.host.empty() || d.host[0] == '[') continue;
    if (std::find(out.begin(), out.end(), d.host) == out.end()) out.push_back(d.host);
  }
  return out;
}
