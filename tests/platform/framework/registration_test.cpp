// ActiveX registration: the script runner against the per-user registry store,
// and the module's COM exports. Registering and then removing leaves the store
// as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "FB/Registrar.h"
#include <windows.h>
#include <winreg.h>

namespace {

// Tests registration against a registry kept in a text file. The RegistryStore fixture points the
// environment at a file in a new directory, seeds some keys and keeps the file's text, and
// readFile lets a test compare that text with the state after its own changes. One group of tests
// runs scripts through FB::runRegistrationScript, one checks the registry calls themselves, and
// the last uses the plug-in's exported functions. A missing file reads as empty text.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A private store, seeded with the keys a Windows machine always has (the
// scripts never remove them) and an unrelated entry that must survive.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/tessivane-registry-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    m_dir = dir;
    m_file = m_dir + "/registry.txt";
    // Set before the first registry call of the fixture, so that the seeding below already goes to
    // the private file.
    setenv("TESSIVANE_REGISTRY_FILE", m_file.c_str(), 1);
    for (const wchar_t* k : {L"CLSID", L"AppID", L"MIME\\Database\\Content Type"}) RegCloseKey(create(HKEY_CLASSES_ROOT, k));
    RegCloseKey(create(HKEY_CURRENT_USER, L"Software\\MozillaPlugins"));
    HKEY other = create(HKEY_CURRENT_USER, L"Software\\Other Vendor");
    const wchar_t text[] = L"keep me";
    // The size is in bytes and includes the terminating zero, as REG_SZ data should.
    ASSERT_EQ(RegSetValueExW(other, L"Setting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    RegCloseKey(other);
    // Taken last, after all seeding, because the tests compare the whole file with it.
    m_before = readFile(m_file);
  }
  void TearDown() override {
    unsetenv("TESSIVANE_REGISTRY_FILE");
    std::system(("rm -rf " + m_dir).c_str());
  }
  // Also creates missing parent keys. The caller must close the handle it gets. A failure is
  // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
  HKEY create(HKEY root, const wchar_t* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    return k;
  }
  static bool exists(HKEY root, const wchar_t* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
  // The two marker texts keep a missing key and a missing or non-string value apart from a value
  // that is present but empty.
  static std::wstring stringValue(HKEY root, const wchar_t* path, const wchar_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<no key>";
    wchar_t buf[256] = {};
    DWORD size = sizeof buf, type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buf) : L"<no value>";
  }
  std::string m_dir, m_file, m_before;
};

// Covers the script's grammar. NoRemove keys stay when the script is undone, ForceRemove clears a
// key before it is written anew, and plain keys are deleted on removal. An s, d or b before the
// quoted text makes a string, a number or bytes, val names a value inside a key, and a text
// directly after the key name is its default value. Names between percent signs are filled in from
// kPlaceholders.
const char* const kControlScript = R"(
HKCR {
  NoRemove AppID {
    '%APPID%' = s 'FireBreathWin'
    'libdemo.so' { val AppID = s '%APPID%' }
  }
  Demo.Control.1 = s 'Demo control' { CLSID = s '{11111111-2222-3333-4444-555555555555}' }
  NoRemove CLSID {
    ForceRemove '{11111111-2222-3333-4444-555555555555}' = s 'Demo control' {
      InprocServer32 = s '%MODULE%' { val ThreadingModel = s '%THREADING%' }
      'MiscStatus' = s '0' { '1' = s '131473' }
      val Flags = d '0x20191'
      val Blob = b '00ff10'
    }
  }
  NoRemove MIME { NoRemove Database { NoRemove 'Content Type' {
    'application/x-demo' = s 'Demo control' { val Extension = s '' }
  } } }
}
HKCU {
  NoRemove Software { NoRemove MozillaPlugins { 'example.org/Demo' { val Path = s '%MODULE%' } } }
}
)";

// The names are listed without the percent signs that surround them in the script.
const std::map<std::string, std::string> kPlaceholders = {
    {"APPID", "{AAAAAAAA-0000-0000-0000-000000000001}"}, {"MODULE", "/opt/demo/libdemo.so"}, {"THREADING", "Apartment"}};

TEST_F(RegistryStore, RegisterThenRemoveLeavesTheStoreAsBefore) {
  std::string error;
  // The third argument chooses the direction: true registers, and false further down removes.
  ASSERT_TRUE(FB::runRegistrationScript(kControlScript, kPlaceholders, true, &error)) << error;
  // An empty name reads the key's default value, the one written directly after the key name in
  // the script.
  EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L"AppID\\{AAAAAAAA-0000-0000-0000-000000000001}", L""), L"FireBreathWin");
  EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L"clsid\\{11111111-2222-3333-4444-555555555555}\\InprocServer32",
                        L"threadingmodel"),
            L"Apartment");  // names compare without regard to case
  EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-4444-555555555555}\\MiscStatus\\1", L""),
            L"131473");
  EXPECT_EQ(stringValue(HKEY_CURRENT_USER, L"Software\\MozillaPlugins\\example.org/Demo", L"Path"),
            L"/opt/demo/libdemo.so");
  // The empty extension has to exist as a value, or the helper would return one of its marker
  // texts.
  EXPECT_EQ(stringValue(HKEY_CLASSES_ROOT, L"MIME\\Database\\Content Type\\application/x-demo", L"Extension"), L"");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-4444-555555555555}", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  DWORD flags = 0, size = sizeof flags, type = 0;
  EXPECT_EQ(RegQueryValueExW(k, L"Flags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(flags, 0x20191u);
  // One byte shorter than the three that '00ff10' stands for, so the query must fail and report
  // the size needed.
  BYTE blob[2];
  // The previous query stored its own result size here, so it is set again for this buffer.
  size = sizeof blob;
  EXPECT_EQ(RegQueryValueExW(k, L"Blob", nullptr, &type, blob, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  RegCloseKey(k);

  ASSERT_TRUE(FB::runRegistrationScript(kControlScript, kPlaceholders, false, &error)) << error;
  // Comparing the full text catches a leftover key as well as a seeded one that was removed by
  // mistake.
  EXPECT_EQ(readFile(m_file), m_before);
}

TEST_F(RegistryStore, ForceRemoveClearsWhatAnEarlierRegistrationLeft) {
  // A subkey the script does not mention, so only the clearing done by ForceRemove can make it
  // disappear.
  HKEY stale = create(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-4444-555555555555}\\Stale");
  RegCloseKey(stale);
  ASSERT_TRUE(FB::runRegistrationScript(kControlScript, kPlaceholders, true));
  EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-4444-555555555555}\\Stale"));
  EXPECT_TRUE(exists(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32"));
}

TEST_F(RegistryStore, BadScriptsAreRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"HKCR { Key = s 'v' ", "expected '}'"},
      {"HKXX { }", "unknown root key"},
      {"HKCR { Key = q 'v' }", "unknown value type"},
      {"HKCR { Key { val N = d 'ten' } }", "bad number"},
      {"HKCR { Key = s '%NOPE%' }", "unknown placeholder %NOPE%"},
      {"HKCR {\n Key = s 'unterminated }", "unterminated quote at line 2"},
      {"HKCR { val N = s 'x' }", "a value outside any key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    EXPECT_FALSE(FB::runRegistrationScript(c.script, kPlaceholders, true, &error));
    // Looks for the text anywhere in the message, so further detail around it does no harm.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // One comparison after the loop is enough, since a write by any of the scripts would still be in
  // the file.
  EXPECT_EQ(readFile(m_file), m_before);
}

TEST_F(RegistryStore, KeysFollowRegistryRules) {
  HKEY k = create(HKEY_CURRENT_USER, L"Software\\Demo\\Inner");
  RegCloseKey(k);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Demo"), ERROR_ACCESS_DENIED);  // has a subkey
  DWORD disposition = 0;
  // The path differs from the one created above only in case, so the existing key is opened and no
  // second one is made.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\demo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  wchar_t name[64];
  EXPECT_EQ(RegEnumKeyW(k, 0, name, 64), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"Inner");  // the case it was created with
  // Inner is the only subkey, so index 1 is already past the end.
  EXPECT_EQ(RegEnumKeyW(k, 1, name, 64), ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
  // The first close ended the handle's life, and a second one is refused instead of passing
  // unnoticed.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  // Deletes the key together with Inner, which RegDeleteKeyW refused to do above.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Demo"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(HKEY_CURRENT_USER, L"Software\\Demo\\Inner"));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Demo", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // Software itself was there from the seeding, so deleting Demo brings back the starting text.
  EXPECT_EQ(readFile(m_file), m_before);
}

using HResultFn = HRESULT (*)();
using ClassObjectFn = HRESULT (*)(const void*, const void*, void**);

TEST_F(RegistryStore, ModuleExportsRegisterAndUnregister) {
  void* lib = dlopen(TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  auto reg = reinterpret_cast<HResultFn>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HResultFn>(dlsym(lib, "DllUnregisterServer"));
  auto canUnload = reinterpret_cast<HResultFn>(dlsym(lib, "DllCanUnloadNow"));
  auto classObject = reinterpret_cast<ClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  // DllInstall is only checked for being exported; the other four are also called.
  ASSERT_TRUE(reg && unreg && canUnload && classObject && dlsym(lib, "DllInstall"));

  // Zero is S_OK.
  ASSERT_EQ(reg(), 0);
  std::wstring path = stringValue(HKEY_CURRENT_USER, L"Software\\MozillaPlugins\\tessivane.test/Framework test", L"Path");
  EXPECT_NE(path.find(L"libframework_test_plugin.so"), std::wstring::npos);
  EXPECT_EQ(path[0], L'/');  // the module's full path
  EXPECT_EQ(unreg(), 0);
  EXPECT_EQ(readFile(m_file), m_before);

  // Starts out as a non-null pointer, so the null found afterwards shows that the refused call
  // cleared it.
  void* object = &object;
  EXPECT_EQ(classObject(nullptr, nullptr, &object), static_cast<HRESULT>(0x80040111));  // no COM classes here
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(canUnload(), 0);  // no plug-in object alive
  // Comes last, as the function pointers above are not valid once the library is unloaded.
  dlclose(lib);
}

}  // namespace
