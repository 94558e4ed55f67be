// The log viewer's socket: found at most every 2000 ms, fed whole lines,
// refused when the listener is another user.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "scanlib/log.h"
#include "tests/scanlib/log_file_test.h"

namespace {

ULONGLONG g_ticks = 0;
ULONGLONG Ticks() { return g_ticks; }

class LogViewer : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    // Far from any check made before, so the first log call looks.
    static ULONGLONG base = 0x40000000;
    base += 0x1000000;
    g_ticks = base;
    Win32_SetTickSource(Ticks);
    socketPath_ = runtime_ + "/Quorin-log";
  }
  void TearDown() override {
    LogSetLevel(0);
    while (LibraryAttachCount() > 0) NIMBREL_Detach();  // closes the connection
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
    Win32_SetTickSource(nullptr);
    LogFileTest::TearDown();
  }

  int Bind() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath_.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  void Listen() {
    listener_ = Bind();
    ASSERT_EQ(listen(listener_, 4), 0);
  }

  // Accepts a waiting connection, if any arrives within a short while.
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) return false;
    client_ = accept(listener_, nullptr, nullptr);
    return client_ >= 0;
  }

  // Reads what has arrived within a short while.
  std::string Received() {
    std::string text;
    for (;;) {
      pollfd p{client_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) break;
      char buffer[4096];
      ssize_t n = recv(client_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  std::string socketPath_;
  int listener_ = -1;
  int client_ = -1;
};

TEST_F(LogViewer, ListenerGetsTheHeaderAndWholeLines) {
  LogSetLevel(0);  // the viewer is the only sink
  Listen();
  LogText("first\n");
  ASSERT_TRUE(Accept());
  std::string got = Received();
  EXPECT_NE(got.find("------ Start of log ("), std::string::npos) << got;
  EXPECT_NE(got.find("NIMBREL version: 3.98.27.0\n"), std::string::npos);
  EXPECT_NE(got.find("first\n"), std::string::npos);
  LogText("part ");
  EXPECT_EQ(Received(), "");  // half a line waits
  LogText("end\n");
  EXPECT_EQ(Received(), "part end\n");
}

TEST_F(LogViewer, LooksForTheListenerAtMostEvery2000ms) {
  LogText("nobody listens\n");  // looks now and finds nothing
  Listen();
  g_ticks += 1999;
  LogText("too soon\n");
  EXPECT_FALSE(Accept());
  g_ticks += 1;
  LogText("now\n");
  EXPECT_TRUE(Accept());
  EXPECT_NE(Received().find("now\n"), std::string::npos);
}

TEST_F(LogViewer, ViewerGoneIsLookedForAgain) {
  Listen();
  LogText("a\n");
  ASSERT_TRUE(Accept());
  Received();
  close(client_);
  client_ = -1;
  LogText("lost\n");  // the failed write drops the connection
  LogText("lost again\n");
  g_ticks += 2000;
  LogText("back\n");
  ASSERT_TRUE(Accept());
  EXPECT_NE(Received().find("back\n"), std::string::npos);
}

TEST_F(LogViewer, ListenerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  // The socket's folder lets the other user's process bind; the credentials
  // the library sees are those in force when the listener called listen().
  chmod(runtime_.c_str(), 0700);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = Bind();
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    if (listen(fd, 4) != 0) _exit(3);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(4);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 3000);
    int conn = accept(fd, nullptr, nullptr);
    char buffer[64];
    pollfd q{conn, POLLIN, 0};
    // Exit code 0 when nothing at all was received.
    _exit(poll(&q, 1, 300) == 1 && recv(conn, buffer, sizeof buffer, 0) > 0 ? 1 : 0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  LogText("for this user only\n");
  LogText("secret\n");
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(Logged().find("*Pipe Check: GLE(5)\n"), std::string::npos);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
