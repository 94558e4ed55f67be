// The scan service's listeners, HTTP answers and WebSocket pages (see
// server.h). One io_context on the browser thread runs it all.
#include "server.h"

#include <dirent.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <optional>
#include <unordered_set>
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <win32_platform.h>

#include "page.h"
#include "plugin/AllowedDomains.h"
#include "protocol.h"

namespace scansvc {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Accepts loopback connections, answers small HTTP requests and turns upgrades into WebSocket
// sessions that each drive one Page. A Listener hands each socket to an HttpSession, which checks
// Host and Origin and, for an upgrade, moves its stream into a WsSession. That session reads one
// message at a time, passes it through ParseRequest and Page::Handle, and sends answers through a
// queue. Sessions have no owner but their pending handlers, each holding a shared_ptr, and are
// destroyed when the last one goes. They share the Service by reference without locks, since one
// thread runs the context, and RunService sets up and takes down in a fixed order.
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr size_t kMaxHeader = 8 * 1024;
constexpr size_t kMaxBody = 4 * 1024;

class WsPage;

// pages holds raw pointers: a session adds itself once it is accepted and removes itself in
// EndPage, which its destructor also calls, so no entry outlives its session. tls is empty unless
// the TLS option is on.
struct Service {
  net::io_context& ioc;
  const Module& module;
  const ServiceOptions& options;
  std::optional<ssl::context> tls;
  std::unordered_set<WsPage*> pages;
  uint16_t port = 0, tlsPort = 0;
};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the cast
  // to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Host: a loopback name with or without a port.
bool LoopbackHost(beast::string_view host) {
  std::string h = Lower(std::string(host));
  if (h.rfind("[::1]", 0) == 0) h = h.substr(5);
  else {
    size_t colon = h.find(':');
    std::string name = h.substr(0, colon);
    if (name != "localhost" && name != "127.0.0.1") return false;
    h = colon == std::string::npos ? "" : h.substr(colon);
  }
  if (h.empty()) return true;
  // A colon and one to five digits.
  if (h[0] != ':' || h.size() < 2 || h.size() > 6) return false;
  for (size_t i = 1; i < h.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(h[i]))) return false;
  return true;
}

// A page's origin as it sent it, lower case; pages without an origin (and
// the opaque "null" of sandboxed frames and local files, which any page can
// take on) are never allowed.
std::string OriginAllowed(const http::request<http::empty_body>& req, bool& allowed) {
  std::string origin = Lower(std::string(req[http::field::origin]));
  // The cheap tests run first, so the domain list is loaded only for something that looks like an
  // origin. The origin is returned even when it is refused, because the close reason quotes it.
  allowed = !origin.empty() && origin != "null" && origin.find("://") != std::string::npos &&
            OriginIsAllowed(origin, LoadAllowedDomains());
  return origin;
}

// Linux lists one directory per thread there; the dot test skips "." and "..". The result is 0 if
// the directory cannot be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// --- WebSocket pages ---------------------------------------------------------

class WsPage {
 public:
  // A base without the stream type lets one set in Service hold both plain and TLS sessions.
  virtual ~WsPage() = default;
  virtual void EndPage() = 0;
};

// One read and at most one write are pending at a time, as Beast requires. m_closing is never
// reset: from then on nothing is queued and no new read starts.
template <class Stream>
class WsSession : public WsPage, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Service& service, Stream&& stream) : m_service(service), m_ws(std::move(stream)) {}
  // In a destructor the virtual call resolves to this class's own EndPage. By now the page's weak
  // pointer no longer locks, so anything it still sends is dropped.
  ~WsSession() override { EndPage(); }

  void Run(http::request<http::empty_body> req, std::string origin, bool allowed) {
    m_origin = std::move(origin);
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tessivane-scan-service"); }));
    m_ws.read_message_max(m_service.options.maxMessage);
    // The handshake completes even for a refused origin, since browsers do not tell a script why a
    // handshake failed, while a close code and reason do reach it.
    m_ws.async_accept(req, [self = this->shared_from_this(), allowed](beast::error_code ec) {
      if (ec) return;
      if (!allowed) {
        // Nothing is created: the page learns why from the close.
        std::string reason = "Origin not allowed: " + self->m_origin.substr(0, 90);
        self->Close(websocket::close_code::policy_error, reason);
        return;
      }
      // The session joins the set only after this test, so with maxPages 10 the tenth page is
      // admitted and the eleventh is turned away.
      if (self->m_service.pages.size() >= self->m_service.options.maxPages) {
        self->Close(websocket::close_code::try_again_later, "Too many pages at once");
        return;
      }
      self->m_service.pages.insert(self.get());
      // The session owns the page and the page owns this callback. A shared_ptr in it would close
      // the circle and neither would ever be destroyed.
      std::weak_ptr<WsSession> weak = self;
      self->m_page = std::make_unique<Page>(self->m_service.module, self->m_origin, [weak](std::string message) {
        if (auto s = weak.lock()) s->Send(std::move(message));
      });
      self->m_windowStart = Clock::now();
      self->Read();
    });
  }

  // Ends the plug-in instance now (the scan stops, its thread ends, its
  // images go); the connection closes after.
  void EndPage() override {
    // May be called repeatedly: erasing an absent pointer and resetting an empty one do nothing.
    // It sends no close frame; that is left to Close.
    m_service.pages.erase(this);
    std::unique_ptr<Page> page = std::move(m_page);
    page.reset();
  }

 private:
  void Read() {
    m_ws.async_read(m_in, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      // The page went away or sent more than a message may hold.
      if (ec == websocket::error::message_too_big)
        Close(websocket::close_code::too_big, "Message too big");
      else
        EndPage();
      return;
    }
    // The page may have ended while this read was pending, through a failed write, a Close or the
    // shutdown signal. Returning without a new read lets the session go.
    if (!m_page || m_closing) return;
    if (!m_ws.got_text()) return Close(websocket::close_code::unknown_data, "Text messages only");
    auto now = Clock::now();
    // The window restarts with the first message that arrives a second or more after its start; it
    // does not slide. With a limit of 100, message 101 within one window closes the connection.
    // The steady clock keeps changes of the system time out of it.
    if (now - m_windowStart >= std::chrono::seconds(1)) {
      m_windowStart = now;
      m_inWindow = 0;
    }
    if (++m_inWindow > m_service.options.maxPerSecond) return Close(websocket::close_code::policy_error, "Too many calls");
    std::string text = beast::buffers_to_string(m_in.data());
    // The buffer has to be emptied, or the next message would be appended to this one.
    m_in.consume(m_in.size());
    Request request;
    std::string error;
    if (!ParseRequest(text, request, error)) return Close(websocket::close_code::policy_error, "Malformed message: " + error);
    std::string answer;
    bool keep = m_page->Handle(request, answer);
    // The answer is queued even when Handle reports a bound. If no write was in progress it starts
    // going out here, and Close lets a started write finish.
    Send(std::move(answer));
    if (!keep) return Close(websocket::close_code::policy_error, "The page went past a bound");
    if (!m_closing) Read();
  }

  void Send(std::string message) {
    if (m_closing) return;
    // A message leaves the queue only when its write completes, so both limits include the one
    // being sent.
    m_queuedBytes += message.size();
    m_out.push_back(std::move(message));
    if (m_out.size() > m_service.options.maxQueued || m_queuedBytes > m_service.options.maxQueuedBytes)
      return Close(websocket::close_code::policy_error, "The page does not read its messages");
    if (!m_writing) Write();
  }

  void Write() {
    m_writing = true;
    m_ws.text(true);
    // The buffer points into the front string, so that string must stay put until the handler
    // runs. A deque allows this: adding or removing at the back does not move its other elements.
    m_ws.async_write(net::buffer(m_out.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->m_writing = false;
      self->m_queuedBytes -= self->m_out.front().size();
      self->m_out.pop_front();
      // The connection is no longer usable, so the rest of the queue is dropped and no close frame
      // is attempted.
      if (ec) {
        self->m_out.clear();
        self->m_queuedBytes = 0;
        self->EndPage();
        return;
      }
      if (!self->m_out.empty()) self->Write();
      else if (self->m_closeAfterWrite) self->DoClose();
    });
  }

  void Close(websocket::close_code code, const std::string& reason) {
    if (m_closing) return;
    // Set before EndPage so that messages sent while the plug-in is being destroyed are ignored by
    // Send. It also makes the first reason win: later calls return above.
    m_closing = true;
    EndPage();
    // A WebSocket close frame has room for 123 bytes of reason after its two-byte code, so 120
    // fits. The origin message stays whole with 20 + 90 = 110 bytes.
    m_close = websocket::close_reason(code, reason.substr(0, 120));
    // What waits unsent is dropped; a write in progress finishes first.
    while (m_out.size() > (m_writing ? 1u : 0u)) {
      m_queuedBytes -= m_out.back().size();
      m_out.pop_back();
    }
    // Beast does not allow a close while a write is pending, so the write's handler starts it once
    // the queue is empty.
    if (m_writing) m_closeAfterWrite = true;
    else DoClose();
  }

  void DoClose() {
    // The handler has nothing to do, but its self keeps the stream alive until the close
    // completes.
    m_ws.async_close(m_close, [self = this->shared_from_this()](beast::error_code) {});
  }

  Service& m_service;
  websocket::stream<Stream> m_ws;
  beast::flat_buffer m_in;
  std::string m_origin;
  std::unique_ptr<Page> m_page;
  std::deque<std::string> m_out;
  size_t m_queuedBytes = 0;
  bool m_writing = false, m_closing = false, m_closeAfterWrite = false;
  websocket::close_reason m_close;
  Clock::time_point m_windowStart;
  unsigned m_inWindow = 0;
};

// --- HTTP --------------------------------------------------------------------

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Service& service, Stream&& stream) : m_service(service), m_stream(std::move(stream)) {}

  void Run() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      Read();
    } else {
      // The deadline also covers the handshake, so a client that connects and stays silent is
      // dropped. On failure no handler remains and the session is destroyed.
      beast::get_lowest_layer(m_stream).expires_after(kHttpTimeout);
      m_stream.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->Read();
      });
    }
  }

 private:
  void Read() {
    // A Beast parser serves one message only, so each request gets a new one. m_buffer stays, as
    // it may already hold the start of the next request.
    m_parser.emplace();
    m_parser->header_limit(kMaxHeader);
    m_parser->body_limit(kMaxBody);
    // One deadline spans waiting for the request, reading it and writing the answer, and is
    // renewed for each request. It therefore also ends idle keep-alive connections.
    beast::get_lowest_layer(m_stream).expires_after(kHttpTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return;  // closed, timed out, or not HTTP: the connection ends
    http::request<http::empty_body> req = m_parser->release();
    // Comes before the upgrade and every path, so neither is reachable under another host name.
    if (!LoopbackHost(req[http::field::host])) return Reply(req, http::status::forbidden, "", "not a loopback host");
    bool allowed = false;
    std::string origin = OriginAllowed(req, allowed);
    if (websocket::is_upgrade(req)) {
      // The WebSocket stream brings its own timeouts, and the HTTP deadline would otherwise cut
      // the page off after 30 seconds. After the move m_stream must not be used here; this session
      // ends when the handler returns.
      beast::get_lowest_layer(m_stream).expires_never();
      auto ws = std::make_shared<WsSession<Stream>>(m_service, std::move(m_stream));
      ws->Run(std::move(req), std::move(origin), allowed);
      return;
    }
    if (req.method() == http::verb::options) return Preflight(req, origin, allowed);
    std::string target(req.target());
    if (req.method() == http::verb::get && (target == "/status" || target == "/")) {
      Json status = {{"service", "tessivane-scan"}, {"version", "1.0"}, {"ws", m_service.port}};
      if (m_service.tls) status["wss"] = m_service.tlsPort;
      // A page whose origin is not allowed gets the answer without the CORS header, so the browser
      // keeps the content from its script.
      return Reply(req, http::status::ok, allowed ? origin : "", status.dump());
    }
    // With the option off, this path falls through to the same 404 as an unknown one.
    if (req.method() == http::verb::get && target == "/diagnostics" && m_service.options.diagnostics) {
      Json d = {{"pages", m_service.pages.size()},
                {"objects", LiveObjectCount()},
                {"threads", ThreadCount()},
                {"globalBlocks", Win32_GlobalLiveBlocks()},
                {"violations", ThreadViolations()}};
      return Reply(req, http::status::ok, allowed ? origin : "", d.dump());
    }
    Reply(req, http::status::not_found, "", "not found");
  }

  // CORS preflight, with the answer to Chromium's private- and local-network
  // access requests, for allowed origins only.
  void Preflight(const http::request<http::empty_body>& req, const std::string& origin, bool allowed) {
    if (!allowed) return Reply(req, http::status::forbidden, "", "origin not allowed");
    auto res = std::make_shared<http::response<http::string_body>>(http::status::no_content, req.version());
    Headers(*res, origin);
    res->set(http::field::access_control_allow_methods, "GET, OPTIONS");
    res->set(http::field::access_control_allow_headers, "Content-Type");
    res->set(http::field::access_control_max_age, "600");
    if (Lower(std::string(req["Access-Control-Request-Private-Network"])) == "true")
      res->set("Access-Control-Allow-Private-Network", "true");
    if (Lower(std::string(req["Access-Control-Request-Local-Network"])) == "true")
      res->set("Access-Control-Allow-Local-Network", "true");
    Write(res, req.keep_alive());
  }

  void Headers(http::response<http::string_body>& res, const std::string& corsOrigin) {
    res.set(http::field::server, "tessivane-scan-service");
    res.set(http::field::cache_control, "no-store");
    if (!corsOrigin.empty()) {
      res.set(http::field::access_control_allow_origin, corsOrigin);
      // The header above differs by origin, and Vary tells caches not to reuse one origin's answer
      // for another.
      res.set(http::field::vary, "Origin");
    }
  }

  void Reply(const http::request<http::empty_body>& req, http::status status, const std::string& corsOrigin,
             const std::string& body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    Headers(*res, corsOrigin);
    res->set(http::field::content_type, status == http::status::ok ? "application/json" : "text/plain");
    res->body() = body;
    // Only a 200 keeps the connection open; a refusal or a 404 ends it after the answer.
    Write(res, req.keep_alive() && status == http::status::ok);
  }

  void Write(const std::shared_ptr<http::response<http::string_body>>& res, bool keepAlive) {
    res->keep_alive(keepAlive);
    // Derives the length header from the body, so the body must be complete by now.
    res->prepare_payload();
    // The write reads the response until it completes, so the handler holds res as well as the
    // session. The next request is read only afterwards, which keeps answers in request order.
    http::async_write(m_stream, *res, [self = this->shared_from_this(), res, keepAlive](beast::error_code ec, size_t) {
      if (ec) return;
      if (keepAlive) self->Read();
      else self->Shutdown();
    });
  }

  void Shutdown() {
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      // Closes only the sending side, after the answer; the socket itself closes when the session
      // is destroyed. Errors are ignored because the connection is ending anyway.
      m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    } else {
      beast::get_lowest_layer(m_stream).socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  Service& m_service;
  Stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::empty_body>> m_parser;
};

// --- Listeners ---------------------------------------------------------------

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Service& service, bool tls) : m_service(service), m_tls(tls), m_acceptor(service.ioc) {}

  bool Open(const tcp::endpoint& at, std::string& error) {
    beast::error_code ec;
    // Each step runs only if the ones before it succeeded, so ec still holds the first failure at
    // the end.
    m_acceptor.open(at.protocol(), ec);
    if (!ec && at.address().is_v6()) m_acceptor.set_option(net::ip::v6_only(true), ec);
    // On Linux this lets a restarted service bind while old connections on the port are still in
    // TIME_WAIT.
    if (!ec) m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) m_acceptor.bind(at, ec);
    if (!ec) m_acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    return true;
  }
  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  void Accept() {
    m_acceptor.async_accept(m_service.ioc,
                            [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                              // Stop closes the acceptor, which ends the pending accept with this
                              // error and so ends the loop. After other errors accepting goes on.
                              if (ec == net::error::operation_aborted) return;
                              if (!ec) self->Start(std::move(socket));
                              self->Accept();
                            });
  }
  void Stop() {
    beast::error_code ec;
    m_acceptor.close(ec);
  }

 private:
  void Start(tcp::socket socket) {
    if (m_tls) {
      using S = beast::ssl_stream<beast::tcp_stream>;
      // The TLS context is present here because RunService opens TLS listeners only with the
      // option that fills it. The temporary shared_ptr may go at once, as the handlers started by
      // Run hold their own.
      std::make_shared<HttpSession<S>>(m_service, S(beast::tcp_stream(std::move(socket)), *m_service.tls))->Run();
    } else {
      std::make_shared<HttpSession<beast::tcp_stream>>(m_service, beast::tcp_stream(std::move(socket)))->Run();
    }
  }

  Service& m_service;
  bool m_tls;
  tcp::acceptor m_acceptor;
};

// Listeners on 127.0.0.1 and [::1] at one port (0: the first free port that
// both take). A machine without IPv6 loopback is served on 127.0.0.1 alone.
bool Listen(Service& service, bool tls, uint16_t port, std::vector<std::shared_ptr<Listener>>& out,
            uint16_t& bound, std::string& error) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto v4 = std::make_shared<Listener>(service, tls);
    if (!v4->Open(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error)) {
      // A fixed port gives the same result on each try, so its error is returned at once; only
      // port 0 is worth repeating.
      if (port != 0) return false;
      continue;
    }
    bound = v4->Port();
    auto v6 = std::make_shared<Listener>(service, tls);
    std::string error6;
    if (v6->Open(tcp::endpoint(net::ip::make_address("::1"), bound), error6)) {
      out.push_back(v6);
    } else if (port == 0 && error6.find("in use") != std::string::npos) {
      v4->Stop();
      continue;  // another program has that port on ::1: try another
    } else {
      std::fprintf(stderr, "scan-service: not listening on [::1]:%u: %s\n", bound, error6.c_str());
    }
    out.push_back(v4);
    return true;
  }
  error = "no free port";
  return false;
}

}  // namespace

int RunService(const Module& module, const ServiceOptions& options) {
  // The context outlives the service's state: connections still waiting on
  // it when it stops are destroyed with it, and they reach the service then.
  auto ioc = std::make_unique<net::io_context>(1);
  Service service{*ioc, module, options, std::nullopt, {}, 0, 0};
  int status = 0;
  // Posted calls run later on the thread inside run(), never within the call that posts them.
  SetAsyncPoster([&ioc = *ioc](std::function<void()> call) { net::post(ioc, std::move(call)); });
  if (options.tls) {
    service.tls.emplace(ssl::context::tls_server);
    beast::error_code ec;
    // Leaves TLS 1.2 and newer.
    service.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    service.tls->use_certificate_chain_file(options.certPath, ec);
    if (!ec) service.tls->use_private_key_file(options.keyPath, ssl::context::pem, ec);
    if (ec) {
      std::fprintf(stderr, "scan-service: cannot use the certificate: %s\n", ec.message().c_str());
      // Recorded rather than returned, so that the clean-up at the end runs on this path too.
      status = 1;
    }
  }
  {
    std::vector<std::shared_ptr<Listener>> listeners;
    std::string error;
    if (status == 0 && (!Listen(service, false, options.port, listeners, service.port, error) ||
                        (options.tls && !Listen(service, true, options.tlsPort, listeners, service.tlsPort, error)))) {
      std::fprintf(stderr, "scan-service: cannot listen: %s\n", error.c_str());
      status = 1;
    }
    // Belongs to the context and must be destroyed before it, which the end of this block ensures.
    net::signal_set signals(*ioc, SIGINT, SIGTERM);
    if (status == 0) {
      for (auto& l : listeners) l->Accept();
      signals.async_wait([&](beast::error_code, int) {
        for (auto& l : listeners) l->Stop();
        // Every page ends, as a browser's pages do when it quits.
        std::vector<WsPage*> pages(service.pages.begin(), service.pages.end());
        // Goes over a copy because EndPage removes the session from service.pages, which would
        // invalidate an iterator over the set itself.
        for (WsPage* p : pages) p->EndPage();
        // Handlers not yet run stay in the context and are destroyed with it, so pages see their
        // connection drop without a close frame.
        service.ioc.stop();
      });
      if (options.tls)
        std::printf("scan-service: listening on ws://127.0.0.1:%u and wss://localhost:%u\n", service.port,
                    service.tlsPort);
      else
        std::printf("scan-service: listening on ws://127.0.0.1:%u\n", service.port);
      // Output to a pipe or file is buffered, and without this a program waiting for the line
      // would not see it while the service runs.
      std::fflush(stdout);
      ioc->run();
    }
    // Also reached when the plain port opened but the TLS port did not. Stopping a listener twice
    // does no harm.
    for (auto& l : listeners) l->Stop();
  }
  // The poster holds a reference to the context, so it must be gone before the context is.
  SetAsyncPoster(nullptr);
  ioc.reset();
  return status;
}

}  // namespace scansvc
