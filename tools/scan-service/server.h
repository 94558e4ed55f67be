// The scan service's network side (Boost.Beast over Boost.Asio): HTTP and
// WebSocket on 127.0.0.1 and [::1], plain on one port and over TLS on a
// second. Everything runs on one thread, the browser thread: the listeners,
// every connection and every plug-in call; the plug-in's async calls are
// posted onto it.
//
// HTTP (either port):
//   OPTIONS *          CORS and local-network-access preflight, answered for
//                      allowed origins only
//   GET /status        {"service":"tessivane-scan", "version":..., "ws":port,
//                      "wss":port}, readable by allowed origins
//   GET /diagnostics   live pages, objects, threads and global memory blocks,
//                      only when the service was started with diagnostics
//   Upgrade            a WebSocket: the page's Origin must be allowed by the
//                      allowed-domains setting (read at each connection); a
//                      page that is not gets a close with code 1008 and the
//                      reason, and nothing is created for it
//
// Every request must name a loopback host (Host: localhost, 127.0.0.1 or
// [::1]), which keeps pages of other names that resolve here (DNS rebinding)
// out. Each WebSocket connection is one page (page.h) with bounds: message
// size, messages per second, answers waiting to be sent; a connection past a
// bound or with a malformed message is closed, and only that one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "browser.h"

namespace scansvc {

struct ServiceOptions {
  uint16_t port = 47115;     // 0: any free port (printed)
  uint16_t tlsPort = 47116;  // 0: any free port; tls false: none
  bool tls = true;
  std::string certPath, keyPath;
  bool diagnostics = false;
  size_t maxMessage = 64u << 20;     // bytes of one incoming message
  unsigned maxPerSecond = 2000;      // messages of one page in one second
  size_t maxQueued = 4096;           // messages waiting to go to one page
  size_t maxQueuedBytes = 512u << 20;
  unsigned maxPages = 64;            // connections at once
};

// Runs the service until SIGINT or SIGTERM. Prints one line "listening ..."
// with the ports once it listens. Answers the exit status.
int RunService(const Module& module, const ServiceOptions& options);

}  // namespace scansvc
