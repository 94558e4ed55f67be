// Test support for the scripting objects without a browser: a host whose
// queued tasks the test runs itself, a page function that records its calls,
// a root object with its error events recorded, a private per-user data
// folder, the page's key, and small file and shell helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FB/BrowserHost.h"
#include "plugin/Base64.h"
#include "plugin/TessivaneAPI.h"
#include "ramp_page.h"
#include "support/page_render.h"
#include "scanlib/dib/dib.h"
#include "scanlib/errors.h"
#include "tests/scanlib/log_file_test.h"

namespace plugintest {

class FakeHost : public FB::BrowserHost {
 public:
  void scheduleDrain() override {}
  void drain() { drainQueue(); }
};

class Listener : public FB::JSObject {
 public:
  explicit Listener(std::shared_ptr<FakeHost> h) : host(std::move(h)) {}
  FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
    calls.push_back(args);
    return {};
  }
  FB::variant GetProperty(const std::string&) override { return {}; }
  void SetProperty(const std::string&, const FB::variant&) override {}
  bool HasProperty(const std::string&) override { return false; }
  bool HasMethod(const std::string&) override { return false; }
  bool isSameObject(const FB::JSObject& o) const override { return &o == this; }
  FB::BrowserHostPtr getHost() const override { return host; }
  std::shared_ptr<FakeHost> host;
  std::vector<FB::VariantList> calls;
};

// What a shell command printed.
inline std::string Shell(const std::string& cmd) { return testsupport::ToolOutput(cmd); }

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Encoded(const std::string& bytes) {
  std::string text;
  EXPECT_TRUE(Base64Encode(bytes.data(), bytes.size(), text));
  return text;
}

inline std::string Decoded(const std::string& text) {
  unsigned char* bytes = nullptr;
  size_t n = Base64Decode(text, &bytes);
  if (!bytes) return {};
  std::string out(reinterpret_cast<char*>(bytes), n);
  std::free(bytes);
  return out;
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// "my_key" as the page sets it (Base64), and the AES key the CryptoAPI
// derivation makes of it (SHA-1, then the 0x36/0x5C pads, first 16 bytes).
constexpr char kPageKey[] = "bXlfa2V5";
constexpr char kDerivedKeyHex[] = "13606B772B52B5F83BE4FF04572EB8AC";

// A root object with its error events recorded and the persistent folder in
// a private per-user data folder of the test.
class RootFixture : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    data_ = folder_ + "/data";
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    persistent_ = data_ + "/Telvo/Tessivane/Persistent/";
    host_ = std::make_shared<FakeHost>();
    root_ = NewRoot();
    TWAIN_ClearError();
    root_->SetProperty("SymmetricEncryptionKey", std::string(kPageKey));
  }
  void TearDown() override {
    root_.reset();
    others_.clear();
    host_->shutdown();
    unsetenv("XDG_DATA_HOME");
    LogFileTest::TearDown();
  }
  std::shared_ptr<TessivaneAPI> NewRoot() {
    auto root = std::make_shared<TessivaneAPI>(std::weak_ptr<Tessivane>(), host_);
    auto listener = std::make_shared<Listener>(host_);
    root->registerEventMethod("onscanerror", listener);
    listeners_.push_back(listener);
    return root;
  }
  // The details of every error event so far, of every root.
  std::vector<std::string> Errors() {
    host_->drain();
    std::vector<std::string> out;
    for (auto& l : listeners_)
      for (auto& c : l->calls) out.push_back(c.at(1).cast<std::string>());
    return out;
  }
  void ClearErrors() {
    host_->drain();
    for (auto& l : listeners_) l->calls.clear();
  }
  std::string Scratch(const std::string& name) { return folder_ + "/" + name; }
  // Decrypts a persistent file with OpenSSL into a scratch file; its path.
  std::string OpensslDecrypt(const std::string& id) {
    std::string out = Scratch(id + ".plain");
    std::string cmd = std::string("openssl enc -d -aes-128-cbc -K ") + kDerivedKeyHex +
                      " -iv 00000000000000000000000000000000 -in '" + persistent_ + id + "' -out '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }

  std::string data_;
  std::string persistent_;
  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<TessivaneAPI> root_;
  std::vector<std::shared_ptr<TessivaneAPI>> others_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

}  // namespace plugintest
