// Registration of the module into the per-user registry store: the control's
// keys with one allowed-domains key per entry of the setting, and removal
// leaving the store as it was. (Values are stored encoded; keys are read by
// name.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <windows.h>
#include <winreg.h>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Registration, WritesTheControlWithTheAllowedDomainsAndRemovesIt) {
  char dir[] = "/tmp/tessivane-plugin-reg-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string store = std::string(dir) + "/registry.txt", domains = std::string(dir) + "/domains.txt";
  std::ofstream(domains) << "scan.example.com\n*.corp.example\nfile:\nbad'name\n";
  setenv("TESSIVANE_REGISTRY_FILE", store.c_str(), 1);
  setenv("TESSIVANE_ALLOWED_DOMAINS", domains.c_str(), 1);
  // The keys every Windows machine has, which the scripts never remove.
  for (const wchar_t* k : {L"CLSID", L"AppID", L"MIME\\Database\\Content Type"}) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, k, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    RegCloseKey(h);
  }
  for (const wchar_t* k : {L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved",
                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats", L"Software\\MozillaPlugins"}) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, k, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    RegCloseKey(h);
  }
  std::string before = ReadFile(store);

  void* lib = dlopen(TESSIVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), 0);
  std::string after = ReadFile(store);
  for (const char* text : {"Morvantic.Tessivane.1", "{55C176D8-6AAE-46FB-BC56-65DF955DE4D4}", "MiscStatus\\1",
                           "application/x-tessivane", "scan.example.com", "*.corp.example", "morvantic.com/Tessivane",
                           "AllowedDomains", "PreApproved\\{55C176D8"})
    EXPECT_NE(after.find(text), std::string::npos) << text << "\n" << after;
  EXPECT_EQ(after.find("bad"), std::string::npos) << "a line that is no domain becomes no key";
  EXPECT_EQ(unreg(), 0);
  EXPECT_EQ(ReadFile(store), before);
  unsetenv("TESSIVANE_REGISTRY_FILE");
  unsetenv("TESSIVANE_ALLOWED_DOMAINS");
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
