// What the scan-service tests share: the service started as its own process
// on free ports, and a WebSocket page client over Boost.Beast.
//
//   ServiceProcess  starts tessivane-scan-service with a module, a scratch
//                   folder (allowed-domains file, certificate folder) and
//                   extra options; stops it with SIGTERM and answers its
//                   exit status
//   PageClient      one page: connect with an Origin, send requests, read
//                   answers and invoke messages, see how the service closed
//   HttpGet         one plain HTTP request, answering status and headers
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace svctest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

// Polls until the condition holds or the deadline passes (generous: the
// suite runs under sanitizers on a loaded machine).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class ServiceProcess {
 public:
  // Starts the service; env holds extra NAME=value settings.
  ServiceProcess(const std::string& module, const std::string& mime, const std::string& allowed,
                 std::vector<std::string> options = {}, std::vector<std::string> env = {}) {
    char tmpl[] = "/tmp/scan-service-test-XXXXXX";
    folder = mkdtemp(tmpl);
    std::ofstream(folder + "/allowed-domains.txt") << allowed;
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args{TESSIVANE_SERVICE_PATH, "--module", module, "--port", "0", "--diagnostics"};
    if (!mime.empty()) args.insert(args.end(), {"--mime", mime});
    args.insert(args.end(), options.begin(), options.end());
    // The test's own settings come last and win.
    env.insert(env.begin(), {"TESSIVANE_ALLOWED_DOMAINS=" + folder + "/allowed-domains.txt",
                             "TESSIVANE_SERVICE_DIR=" + folder + "/service", "TESSIVANE_LOG_DIR=" + folder + "/log"});
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // "scan-service: listening on ws://127.0.0.1:P and wss://localhost:Q"
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    outFd = out[0];
    size_t ws = line.find("ws://127.0.0.1:");
    if (ws != std::string::npos) port = static_cast<uint16_t>(std::atoi(line.c_str() + ws + 15));
    size_t wss = line.find("wss://localhost:");
    if (wss != std::string::npos) tlsPort = static_cast<uint16_t>(std::atoi(line.c_str() + wss + 16));
  }
  ~ServiceProcess() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // SIGTERM and the exit status (-1 when it did not exit normally).
  int Stop() {
    if (pid <= 0) return status;
    kill(pid, SIGTERM);
    int ws = 0;
    waitpid(pid, &ws, 0);
    pid = -1;
    if (outFd >= 0) close(outFd);
    outFd = -1;
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return status;
  }
  bool Running() const { return pid > 0 && kill(pid, 0) == 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  std::string folder;
  pid_t pid = -1;
  int outFd = -1;
  int status = -1;
  uint16_t port = 0, tlsPort = 0;
};

struct HttpAnswer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

inline HttpAnswer HttpRequest(uint16_t port, http::verb verb, const std::string& target,
                              const std::vector<std::pair<std::string, std::string>>& fields,
                              const std::string& host = "") {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(60));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(verb, target, 11);
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  for (auto& [k, v] : fields) req.set(k, v);
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  HttpAnswer a;
  beast::error_code ec;
  http::read(stream, buf, res, ec);
  if (ec) return a;
  a.status = res.result_int();
  for (auto& f : res) {
    std::string name(f.name_string());
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    a.headers[name] = std::string(f.value());
  }
  a.body = res.body();
  return a;
}

inline Json Diagnostics(uint16_t port) {
  HttpAnswer a = HttpRequest(port, http::verb::get, "/diagnostics", {});
  return a.status == 200 ? Json::parse(a.body) : Json();
}

class PageClient {
 public:
  PageClient(uint16_t port, const std::string& origin) : m_ws(m_ioc) {
    auto& sock = beast::get_lowest_layer(m_ws);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    timeval tv{60, 0};  // a blocking read ends at last
    setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    m_ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
    }));
    m_ws.read_message_max(256u << 20);
    m_ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
  }

  void SendText(const std::string& text) {
    m_ws.text(true);
    m_ws.write(net::buffer(text), ec);
  }
  void SendBinary(const std::string& bytes) {
    m_ws.binary(true);
    m_ws.write(net::buffer(bytes), ec);
    m_ws.text(true);
  }
  // The next message; null once the service closed the connection.
  Json Next() {
    beast::flat_buffer buf;
    m_ws.read(buf, ec);
    if (ec) return Json();
    return Json::parse(beast::buffers_to_string(buf.data()));
  }
  // Sends a request and reads to its answer; invoke messages on the way are
  // kept in `invoked`.
  Json Ask(Json request) {
    uint64_t id = ++m_nextId;
    request["id"] = id;
    SendText(request.dump());
    for (;;) {
      Json m = Next();
      if (m.is_null()) return m;
      if (m.contains("invoke")) {
        invoked.push_back(m);
        continue;
      }
      if (m.value("id", uint64_t{0}) == id) return m;
    }
  }
  Json Call(uint32_t obj, const std::string& name, Json args = Json::array()) {
    return Ask({{"op", "call"}, {"obj", obj}, {"name", name}, {"args", std::move(args)}});
  }
  Json Get(uint32_t obj, const std::string& name) { return Ask({{"op", "get"}, {"obj", obj}, {"name", name}}); }
  Json Set(uint32_t obj, const std::string& name, Json value) {
    return Ask({{"op", "set"}, {"obj", obj}, {"name", name}, {"value", std::move(value)}});
  }
  // Creates the page's plug-in; answers the root's number (0 on failure).
  uint32_t Create() {
    Json a = Ask({{"op", "create"}});
    return a.contains("result") ? a["result"]["$obj"].get<uint32_t>() : 0;
  }
  // Reads until the service closes; answers the close code, 0 when the
  // connection ended otherwise, -1 when it is still open after a minute.
  int ClosedWith() {
    while (!Next().is_null()) {
    }
    if (ec == websocket::error::closed) return static_cast<int>(m_ws.reason().code);
    if (ec == net::error::would_block || ec == net::error::try_again || ec == net::error::timed_out) return -1;
    return 0;
  }
  std::string CloseReason() const { return std::string(m_ws.reason().reason.c_str()); }
  void Close() {
    m_ws.close(websocket::close_code::normal, ec);
  }
  bool Open() const { return !ec; }

  std::vector<Json> invoked;
  beast::error_code ec;

 private:
  net::io_context m_ioc;
  websocket::stream<tcp::socket> m_ws;
  uint64_t m_nextId = 0;
};

}  // namespace svctest
