// The scan service against the framework's test plug-in: the message
// protocol end to end, origins, the separation of pages, the bounds on what
// a page may send, the HTTP answers and the wss port.
#include <sys/stat.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "service_client.h"
#include "support/shell.h"

namespace svctest {
namespace {

using testsupport::RunCapture;

// Runs the real service as a child process and talks to it over loopback as pages would, with
// WebSocket requests and plain HTTP. The fixture's tests share one process, so each opens its own
// PageClient and numbers objects through that connection only. What a page leaves behind is read
// from the diagnostics answer, which counts the pages and objects of the whole service. The last
// test starts a service of its own, because that one must fail to start.
const std::string kAllowed = "http://localhost:8080";

class ScanService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The limits are set low enough for the misbehaving pages to cross them: 1048576 bytes a
    // message and 500 messages a second. The list names only the host, which admits both origins
    // used here, http with port 8080 and https without a port.
    service = new ServiceProcess(TEST_PLUGIN_PATH, "application/x-tessivane-test", "# pages\nlocalhost\n",
                                 {"--max-message", "1048576", "--max-per-second", "500"});
    // The port stays 0 when the process ends without printing its listening line.
    ASSERT_NE(service->port, 0) << "the service did not start";
  }
  static void TearDownTestSuite() {
    // A clean end on SIGTERM is part of the test: a crash by signal makes Stop answer -1, and an
    // error exit gives its own status.
    EXPECT_EQ(service->Stop(), 0);
    delete service;
    service = nullptr;
  }
  static ServiceProcess* service;
};
ServiceProcess* ScanService::service = nullptr;

// The at calls throw when the answer is an error, so a missing object ends the test here instead
// of passing on a made-up number.
uint32_t ObjectId(const Json& answer) { return answer.at("result").at("$obj").get<uint32_t>(); }

TEST_F(ScanService, ServesThePluginObjectsToAnAllowedPage) {
  PageClient page(service->port, kAllowed);
  ASSERT_TRUE(page.Open());
  uint32_t root = page.Create();
  ASSERT_NE(root, 0u);
  EXPECT_EQ(page.Get(root, "name")["result"], "demo");
  EXPECT_FALSE(page.Set(root, "count", 5).contains("error"));
  EXPECT_EQ(page.Get(root, "count")["result"], 5);
  EXPECT_EQ(page.Call(root, "add", {2, 3})["result"], 5);
  // Values the plug-in copies come back as they went, nested lists and maps,
  // numbers and texts; a value of its own kind is named by what it is.
  Json value = {{"a", {1, 2.5, {{"b", "x"}}}}, {"c", nullptr}, {"d", true}, {"e", "\xc3\xa9t\xc3\xa9"}};
  EXPECT_EQ(page.Call(root, "echo", {value})["result"], value);
  EXPECT_EQ(page.Call(root, "kindOf", {{1, 2}})["result"], page.Call(root, "kindOf", {Json::array()})["result"]);
  // The braces build the argument list: the left call passes one list, [1,2], the right one passes
  // one map with the key k.
  EXPECT_NE(page.Call(root, "kindOf", {{1, 2}})["result"], page.Call(root, "kindOf", {{{"k", 1}}})["result"]);
  // Objects travel by number, the same number each time they come back.
  Json child = page.Call(root, "makeChild", {4});
  uint32_t c = ObjectId(child);
  EXPECT_EQ(page.Call(root, "childIndex", {{{"$obj", c}}})["result"], 4);
  EXPECT_EQ(page.Get(c, "index")["result"], 4);
  // The root was numbered by the create answer; reaching it again through a property must give
  // that number, not a new one.
  EXPECT_EQ(ObjectId(page.Get(root, "self")), root);
  // The page's errors are the plug-in's script errors; the page goes on.
  Json missing = page.Call(root, "noSuchMethod");
  EXPECT_NE(missing.value("error", std::string()).find("noSuchMethod"), std::string::npos) << missing;
  EXPECT_TRUE(page.Call(root, "add", {"x"}).contains("error"));
  // No object was given the number 999, so the service has to answer with an error and keep the
  // connection open.
  EXPECT_TRUE(page.Get(999, "name").contains("error"));
  EXPECT_TRUE(page.Ask({{"op", "create"}}).contains("error")) << "one plug-in per page";
  // A released object is gone for the page, and its number with it.
  EXPECT_FALSE(page.Ask({{"op", "release"}, {"objs", {c}}}).contains("error"));
  // The number was valid a few lines earlier; after the release it must no longer resolve.
  EXPECT_TRUE(page.Get(c, "index").contains("error"));
}

TEST_F(ScanService, EventsAndCallbacksReachThePageInOrder) {
  PageClient page(service->port, kAllowed);
  uint32_t root = page.Create();
  ASSERT_NE(root, 0u);
  // The page picks the function numbers itself, and the service sends them back in the invoke
  // field. Here 1 is the image listener and 2 the done listener.
  EXPECT_FALSE(page.Call(root, "addEventListener", {"imageacquired", {{"$fn", 1}}}).contains("error"));
  EXPECT_FALSE(page.Call(root, "attachEvent", {"onacquiredone", {{"$fn", 2}}}).contains("error"));
  EXPECT_FALSE(page.Call(root, "fireEventsFromWorker", {3}).contains("error"));
  // Ask already stored the invokes that came before its answer, and this loop reads the rest.
  // Three images and one done event make four.
  while (page.invoked.size() < 4) {
    Json m = page.Next();
    ASSERT_FALSE(m.is_null()) << "the service closed the page";
    if (m.contains("invoke")) page.invoked.push_back(m);
  }
  for (int i = 0; i < 3; ++i) {
    const Json& m = page.invoked[static_cast<size_t>(i)];
    EXPECT_EQ(m["invoke"], 1);
    EXPECT_EQ(m["args"][0], i);
    // The event's object is the page's to use.
    EXPECT_EQ(page.Get(m["args"][1]["$obj"].get<uint32_t>(), "index")["result"], i);
  }
  // The done event must come after all three image events, hence index 3.
  EXPECT_EQ(page.invoked[3]["invoke"], 2);
  // A callback from a worker thread arrives on the page too.
  page.invoked.clear();
  EXPECT_FALSE(page.Call(root, "callBackFromWorker", {{{"$fn", 3}}, "v"}).contains("error"));
  while (page.invoked.empty()) {
    Json m = page.Next();
    ASSERT_FALSE(m.is_null());
    if (m.contains("invoke")) page.invoked.push_back(m);
  }
  // The callback receives the value given in the call, followed by the worker's own text.
  EXPECT_EQ(page.invoked[0]["args"], Json({"v", "worker"}));
}

TEST_F(ScanService, EachConnectionIsAPageOfItsOwn) {
  PageClient a(service->port, kAllowed), b(service->port, "https://localhost");
  uint32_t rootA = a.Create(), rootB = b.Create();
  ASSERT_NE(rootA, 0u);
  ASSERT_NE(rootB, 0u);
  EXPECT_FALSE(a.Set(rootA, "count", 1).contains("error"));
  EXPECT_FALSE(b.Set(rootB, "count", 2).contains("error"));
  EXPECT_EQ(a.Get(rootA, "count")["result"], 1);
  // Both pages may hold the same number for different objects, so a get by B may succeed on an
  // object of its own. The index 7 marks A's child: B must see an error or some other value.
  EXPECT_EQ(b.Get(rootB, "count")["result"], 2);
  // A's objects are no numbers of B's, whatever B tries.
  uint32_t childA = ObjectId(a.Call(rootA, "makeChild", {7}));
  Json fromB = b.Get(childA, "index");
  EXPECT_TRUE(fromB.contains("error") || fromB["result"] != 7) << fromB;
  EXPECT_EQ(b.Call(rootB, "childIndex", {{{"$obj", childA}}}).contains("error"), true);
}

TEST_F(ScanService, RefusesAPageOfAnOriginNotListedBeforeCreatingAnything) {
  // The counts are taken before and after, since the shared service may still hold objects from
  // earlier tests.
  Json before = Diagnostics(service->port);
  // The third origin only begins with the listed host, so a prefix comparison would let it in.
  // With the empty string PageClient sends no Origin header at all.
  for (const char* origin : {"http://evil.test", "null", "http://localhost.evil.test", ""}) {
    SCOPED_TRACE(origin);
    PageClient page(service->port, origin);
    // 1008 is the WebSocket code for a policy violation. It can only arrive after a completed
    // handshake, so the refusal comes as a close frame, not as an HTTP error.
    EXPECT_EQ(page.ClosedWith(), 1008);
    if (*origin) {
      EXPECT_NE(page.CloseReason().find("Origin not allowed"), std::string::npos) << page.CloseReason();
    }
  }
  Json after = Diagnostics(service->port);
  EXPECT_EQ(after["objects"], before["objects"]);
  EXPECT_EQ(after["pages"], before["pages"]);
}

TEST_F(ScanService, ClosesAMisbehavingPageOnlyAndServesTheOthers) {
  PageClient good(service->port, kAllowed);
  uint32_t root = good.Create();
  ASSERT_NE(root, 0u);
  struct Case {
    const char* what;
    std::function<void(PageClient&)> send;
    // A positive code must match exactly; -1 accepts either 1009, message too big, or a connection
    // that ended without a close frame.
    int code;
  };
  const Case cases[] = {
      {"garbage", [](PageClient& p) { p.SendText("\x01{not json"); }, 1008},
      {"unknown op", [](PageClient& p) { p.SendText(R"({"id":1,"op":"eval","code":"x"})"); }, 1008},
      {"binary", [](PageClient& p) { p.SendBinary(std::string("\0\1\2", 3)); }, 1003},
      {"deep nesting",
       [](PageClient& p) {
         p.SendText(R"({"id":1,"op":"call","obj":1,"name":"echo","args":[)" + std::string(100, '[') +
                    std::string(100, ']') + "]}");
       },
       1008},
      // The service stops reading at the frame's header: the close frame
      // may be lost to the reset of what the client is still writing.
      {"huge frame", [](PageClient& p) { p.SendText(std::string(2u << 20, ' ')); }, -1},
      {"flood",
       [](PageClient& p) {
         // 2000 requests go out without waiting for answers, four times the allowance for one
         // second. The loop ends early once a write fails because the service has closed.
         for (int i = 1; i <= 2000 && !p.ec; ++i) p.SendText(R"({"id":)" + std::to_string(i) + R"(,"op":"get","obj":1,"name":"name"})");
       },
       1008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageClient bad(service->port, kAllowed);
    // Each bad page first creates its plug-in, so the closing also has something to clean up.
    ASSERT_NE(bad.Create(), 0u);
    c.send(bad);
    // ClosedWith reads past answers that were already under way, as in the flood case, until the
    // close arrives.
    int code = bad.ClosedWith();
    if (c.code > 0) {
      EXPECT_EQ(code, c.code) << bad.CloseReason();
    } else {
      EXPECT_TRUE(code == 0 || code == 1009) << code;
    }
    EXPECT_EQ(good.Get(root, "name")["result"], "demo") << "the other page is served";
  }
  // The process must have survived every case. The page count is then polled because a page may be
  // torn down after its connection has closed; the one left is the good page, still open here.
  EXPECT_TRUE(service->Running());
  // The closed pages left nothing behind.
  EXPECT_TRUE(WaitUntil([&] { return Diagnostics(service->port)["pages"] == 1; }));
}

TEST_F(ScanService, AnswersPreflightsAndStatusForAllowedOriginsOnly) {
  auto preflight = [&](const std::string& origin) {
    return HttpRequest(service->port, http::verb::options, "/status",
                       {{"Origin", origin},
                        {"Access-Control-Request-Method", "GET"},
                        {"Access-Control-Request-Private-Network", "true"}});
  };
  HttpAnswer ok = preflight(kAllowed);
  EXPECT_EQ(ok.status, 204u);
  EXPECT_EQ(ok.headers["access-control-allow-origin"], kAllowed);
  EXPECT_EQ(ok.headers["access-control-allow-private-network"], "true");
  HttpAnswer refused = preflight("http://evil.test");
  EXPECT_EQ(refused.status, 403u);
  // Without this header a browser keeps the answer from the asking page, so a refusal must not
  // carry it.
  EXPECT_EQ(refused.headers.count("access-control-allow-origin"), 0u);

  HttpAnswer status = HttpRequest(service->port, http::verb::get, "/status", {{"Origin", kAllowed}});
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(Json::parse(status.body)["ws"], service->port);
  EXPECT_EQ(status.headers["access-control-allow-origin"], kAllowed);
  // A name that is not loopback (a rebound DNS name) is refused.
  EXPECT_EQ(HttpRequest(service->port, http::verb::get, "/status", {}, "evil.test:" + std::to_string(service->port)).status,
            403u);
}

TEST_F(ScanService, ServesWssWithACertificateForLoopbackInAPrivateFolder) {
  ASSERT_NE(service->tlsPort, 0);
  std::string dir = service->folder + "/service";
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Only the owner may enter the folder, and the key file below is readable and writable by the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir + "/key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(RunCapture("openssl x509 -in '" + dir + "/cert.pem' -noout -ext subjectAltName").find("127.0.0.1") !=
                std::string::npos,
            true);

  // A client that trusts the certificate and checks the name connects.
  namespace ssl = boost::asio::ssl;
  net::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  // The certificate file itself is the trust root, so no system certificate store is needed.
  ctx.load_verify_file(dir + "/cert.pem");
  ctx.set_verify_mode(ssl::verify_peer);
  websocket::stream<beast::ssl_stream<tcp::socket>> ws(ioc, ctx);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service->tlsPort));
  // verify_peer alone checks the chain, not the name. This call adds the name check and has to
  // come before the TLS handshake.
  SSL_set1_host(ws.next_layer().native_handle(), "localhost");
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& r) { r.set(http::field::origin, "https://localhost"); }));
  // The layers open in order: TCP, TLS, then WebSocket. These calls take no error code, so a
  // failure at any layer throws and fails the test.
  ws.handshake("localhost:" + std::to_string(service->tlsPort), "/");
  ws.write(net::buffer(std::string(R"({"id":1,"op":"create"})")));
  beast::flat_buffer buf;
  ws.read(buf);
  Json answer = Json::parse(beast::buffers_to_string(buf.data()));
  EXPECT_TRUE(answer["result"].contains("$obj")) << answer;
  ws.close(websocket::close_code::normal);

  // The same certificate serves the next start.
  std::string before = RunCapture("cat '" + dir + "/cert.pem'");
  // The second service runs beside the first with the same certificate folder. The extra setting
  // is applied after the defaults of ServiceProcess and so replaces the scratch path.
  ServiceProcess again(TEST_PLUGIN_PATH, "application/x-tessivane-test", "localhost\n", {},
                       {"TESSIVANE_SERVICE_DIR=" + dir});
  EXPECT_NE(again.tlsPort, 0);
  EXPECT_EQ(RunCapture("cat '" + dir + "/cert.pem'"), before);
}

TEST(ScanServiceStart, RefusesACertificateFolderOthersCanReach) {
  char tmpl[] = "/tmp/scan-service-dir-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // mkdtemp creates the folder with mode 0700, so it has to be opened up to others first.
  chmod(dir.c_str(), 0755);
  ServiceProcess svc(TEST_PLUGIN_PATH, "application/x-tessivane-test", "localhost\n", {},
                     {"TESSIVANE_SERVICE_DIR=" + dir});
  EXPECT_EQ(svc.port, 0);
  // Status 1 is the service's own refusal; a program that could not be executed would give 127,
  // and a death by signal -1.
  EXPECT_EQ(svc.Stop(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace svctest
