// URL download against a small HTTP server on 127.0.0.1 that this test
// starts: redirects, page windows of a three-page TIFF, non-image answers and
// the transfer limits (redirect count, protocols, body size, memory).
#include "scanlib/download.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "tests/support/scratch.h"

namespace {

const char kServer[] = R"(import http.server, os, sys
root, portFile = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body=b'', headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path.split('?')[0]
        if p.startswith('/redirect/'): return self.reply(302, headers=[('Location', '/' + p[10:])])
        if p == '/loop': return self.reply(302, headers=[('Location', '/loop')])
        if p == '/passwd': return self.reply(302, headers=[('Location', 'file:///etc/passwd')])
        if p == '/html': return self.reply(200, b'<html><body>not an image</body></html>', [('Content-Type', 'text/html')])
        f = os.path.join(root, os.path.basename(p))
        if not os.path.isfile(f): return self.reply(404, b'<html>missing</html>')
        self.reply(200, open(f, 'rb').read())
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
open(portFile + '.part', 'w').write(str(server.server_address[1]))
os.rename(portFile + '.part', portFile)
server.serve_forever()
)";

std::string Scratch(const std::string& name) {
  return testsupport::ProcessScratchDir("download") + "/" + name;
}

class Download : public ::testing::Test {
 protected:
  static pid_t server_;
  static std::string base_;

  static void SetUpTestSuite() {
    if (!LibraryEverAttached()) NIMBREL_Attach();
    setenv("no_proxy", "127.0.0.1", 1);
    // ctest runs each test in a process of its own, several at once: every
    // process has its own files and server.
    std::string tag = std::to_string(getpid());
    std::string root = Scratch("www-" + tag);
    std::string script = Scratch("server-" + tag + ".py"), portFile = Scratch("server-" + tag + ".port");
    std::ofstream(script) << kServer;
    unlink(portFile.c_str());
    // Three pages of different widths, so each page shows which it is.
    std::string make = "mkdir -p " + root + " && /usr/bin/convert -size 40x30 xc:red -size 50x30 xc:green " +
                       "-size 60x30 xc:blue " + root + "/three.tif && head -c 300000 /dev/zero > " + root +
                       "/big.bin";
    ASSERT_EQ(std::system(make.c_str()), 0);
    server_ = fork();
    if (server_ == 0) {
      execlp("python3", "python3", script.c_str(), root.c_str(), portFile.c_str(), (char*)nullptr);
      _exit(127);
    }
    ASSERT_GT(server_, 0);
    std::string port;
    for (int i = 0; i < 200 && port.empty(); ++i) {
      std::ifstream(portFile) >> port;
      if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(port.empty()) << "the test server did not start";
    base_ = "http://127.0.0.1:" + port + "/";
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  void TearDown() override {
    SetDownloadSizeLimit(size_t(256) << 20);
    SetDownloadMemoryLimitForTests(0);
  }

  static int Width(HDIB h) {
    auto* bmi = (BITMAPINFOHEADER*)GlobalLock(h);
    int w = bmi ? bmi->biWidth : -1;
    GlobalUnlock(h);
    return w;
  }
};

pid_t Download::server_ = -1;
std::string Download::base_;

TEST_F(Download, RedirectIsFollowedToTheImage) {
  HDIB page = DibFromFilenameA((base_ + "redirect/three.tif").c_str(), 0);
  ASSERT_NE(page, nullptr) << TWAIN_LastErrorText();
  EXPECT_EQ(Width(page), 40);
  DibFree(page);
}

TEST_F(Download, PageWindowsOfAThreePageTiff) {
  struct Case {
    int first, count, answer, error;
    int widths[3];
  } cases[] = {
      {0, 5, 3, 0, {40, 50, 60}},  // up to the count: every page
      {1, 1, 1, 0, {50}},
      {2, 5, 1, 0, {60}},  // the count shrinks to the pages left
      {5, 1, -1, 74, {}},
  };
  for (const Case& c : cases) {
    HDIB pages[5] = {};
    int n = DibArrayFromURL((base_ + "three.tif").c_str(), pages, c.first, c.count);
    EXPECT_EQ(n, c.answer) << c.first << "," << c.count;
    EXPECT_EQ(TWAIN_LastErrorCode(), c.error) << c.first << "," << c.count;
    for (int i = 0; i < 5; ++i) {
      if (i < n) {
        EXPECT_EQ(Width(pages[i]), c.widths[i]) << c.first << " page " << i;
        DibFree(pages[i]);
      } else {
        EXPECT_EQ(pages[i], nullptr);
      }
    }
  }
}

TEST_F(Download, FailuresAndLimits) {
  SetDownloadSizeLimit(100000);
  struct Case {
    const char* what;
    std::string url;
    int error;
  } cases[] = {
      {"an HTML answer", base_ + "html", 51},
      {"a missing file", base_ + "nothing.tif", 51},
      {"a redirect loop", base_ + "loop", 60},
      {"a redirect to a local file", base_ + "passwd", 60},
      {"a body over the size limit", base_ + "big.bin", 60},
      {"a file address", "file:///etc/passwd", 57},
      {"a refused connection", "http://127.0.0.1:1/x.tif", 60},
  };
  for (const Case& c : cases) {
    HDIB page = nullptr;
    EXPECT_EQ(DibArrayFromURL(c.url.c_str(), &page, 0, 1), -1) << c.what;
    EXPECT_EQ(TWAIN_LastErrorCode(), c.error) << c.what << ": " << TWAIN_LastErrorText();
    EXPECT_EQ(page, nullptr) << c.what;
  }
  HDIB slot = nullptr;
  EXPECT_EQ(DibArrayFromURL(nullptr, &slot, 0, 1), -1);
  EXPECT_NE(std::strstr(TWAIN_LastErrorText(), "DibArrayFromURL: NULL URL"), nullptr);
  EXPECT_EQ(DibArrayFromURL((base_ + "three.tif").c_str(), nullptr, 0, 1), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 57);
}

TEST_F(Download, RunningOutOfMemoryStaysTheFirstError) {
  SetDownloadMemoryLimitForTests(1000);
  HDIB page = nullptr;
  EXPECT_EQ(DibArrayFromURL((base_ + "big.bin").c_str(), &page, 0, 1), -1);
  EXPECT_EQ(TWAIN_LastErrorCode(), 35) << TWAIN_LastErrorText();
}

TEST(DownloadLog, AddressesLoseUserQueryAndFragment) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"http://user:secret@host:8080/a/b.tif?token=xyz#frag", "http://host:8080/a/b.tif?..."},
      {"https://host/page.tif", "https://host/page.tif"},
      {"ftp://anonymous@ftp.example/pub/x.tif", "ftp://ftp.example/pub/x.tif"},
      {"http://host?key=1", "http://host?..."},
  };
  for (const Case& c : cases) {
    char out[256];
    EXPECT_STREQ(RedactedUrl(c.url, out, sizeof out), c.logged);
  }
}

}  // namespace
