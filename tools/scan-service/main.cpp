// tessivane-scan-service: serves the plug-in's scripting objects to web pages
// of today's browsers, which load no plug-ins. A per-user process: it loads
// the plug-in module through its NPAPI entry points, as a browser would, and
// each WebSocket connection from an allowed page is one embedding of it.
//
//   tessivane-scan-service [--module <lib.so>] [--mime <type>] [--port <n>]
//                          [--tls-port <n>] [--no-tls] [--diagnostics]
//                          [--max-message <bytes>] [--max-per-second <n>]
//
// Settings (an option wins over its setting):
//   TESSIVANE_SERVICE_MODULE    the plug-in module (default: libtessivane.so
//                               in ../lib beside the program)
//   TESSIVANE_SERVICE_PORT      ws and HTTP port (default 47115; 0: any free)
//   TESSIVANE_SERVICE_TLS_PORT  wss and HTTPS port (default: the port + 1)
//   TESSIVANE_SERVICE_DIR       the private folder of the certificate (see
//                               certificate.h)
//   TESSIVANE_ALLOWED_DOMAINS   the pages allowed, as for the plug-in itself
//
// Exit status: 0 after SIGINT or SIGTERM; 1 when it cannot listen or make
// its certificate; 2 for a bad option; 5 when the module cannot be loaded.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser.h"
#include "certificate.h"
#include "server.h"

namespace {

std::string g_moduleFolder;

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool Number(const std::string& text, unsigned long max, unsigned long& out) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text.c_str(), &end, 10);
  return errno == 0 && *end == 0 && out <= max && text[0] != '-';
}

std::string Setting(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int Usage() {
  std::fprintf(stderr,
               "usage: tessivane-scan-service [--module <lib.so>] [--mime <type>] [--port <n>] [--tls-port <n>] "
               "[--no-tls] [--diagnostics] [--max-message <bytes>] [--max-per-second <n>]\n");
  return 2;
}

}  // namespace

// The allowed-domains reader the service shares with the plug-in asks for
// these two: its default file lies beside the plug-in module, and its notes
// go to standard error.
const char* LibraryModuleFolder() { return g_moduleFolder.c_str(); }
int LogPrintf(const char* format, ...) {
  std::fputs("scan-service: ", stderr);
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stderr, format, args);
  va_end(args);
  return n;
}

int main(int argc, char** argv) {
  std::string module = Setting("TESSIVANE_SERVICE_MODULE"), mime;
  std::string port = Setting("TESSIVANE_SERVICE_PORT"), tlsPort = Setting("TESSIVANE_SERVICE_TLS_PORT");
  scansvc::ServiceOptions options;
  options.diagnostics = Setting("TESSIVANE_SERVICE_DIAGNOSTICS") == "1";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    unsigned long n = 0;
    if (a == "--module") module = value();
    else if (a == "--mime") mime = value();
    else if (a == "--port") port = value();
    else if (a == "--tls-port") tlsPort = value();
    else if (a == "--no-tls") options.tls = false;
    else if (a == "--diagnostics") options.diagnostics = true;
    else if (a == "--max-message" && Number(value(), 1ul << 30, n) && n >= 1024) options.maxMessage = n;
    else if (a == "--max-per-second" && Number(value(), 1000000, n) && n > 0) options.maxPerSecond = static_cast<unsigned>(n);
    else return Usage();
  }
  unsigned long n = 0;
  if (!port.empty()) {
    if (!Number(port, 65535, n)) return Usage();
    options.port = static_cast<uint16_t>(n);
  }
  options.tlsPort = options.port == 0 ? 0 : static_cast<uint16_t>(options.port + 1);
  if (!tlsPort.empty()) {
    if (!Number(tlsPort, 65535, n)) return Usage();
    options.tlsPort = static_cast<uint16_t>(n);
  }
  if (module.empty()) module = ProgramFolder() + "/../lib/libtessivane.so";
  g_moduleFolder = module.find('/') == std::string::npos ? "." : module.substr(0, module.rfind('/'));

  if (options.tls) {
    std::string folder, error;
    if (!scansvc::ServiceFolder(folder, error) ||
        !scansvc::EnsureCertificate(folder, options.certPath, options.keyPath, error)) {
      std::fprintf(stderr, "scan-service: no certificate for wss: %s\n", error.c_str());
      return 1;
    }
  }

  scansvc::SetBrowserThread();
  scansvc::Module loaded;
  std::string error;
  if (!scansvc::LoadModule(module, mime, loaded, error)) {
    std::fprintf(stderr, "scan-service: %s\n", error.c_str());
    return 5;
  }
  int status = scansvc::RunService(loaded, options);
  scansvc::UnloadModule(loaded);
  if (scansvc::ThreadViolations())
    std::fprintf(stderr, "scan-service: %d browser call(s) from the wrong thread or on dead objects\n",
                 scansvc::ThreadViolations());
  return status;
}
