// The module's NPAPI entry points called directly with bad and early input:
// each answers with its NPAPI error code, never a crash.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "FB/FactoryBase.h"
#include "npapi/npapi_types.h"

namespace {

// Loads the test plug-in as a shared library and calls its NPAPI entry points directly, with the
// test standing in for the browser. Module owns the library handle, so it must outlive the
// function pointers and tables taken from it. The first test passes bad tables and uses instances
// before any initialization has succeeded. The second makes and destroys an instance and watches
// whether the module says it may be unloaded. The last reads the default identity strings from a
// factory, without the library.
struct Module {
  Module() : lib(dlopen(TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    if (lib) dlclose(lib);
  }
  // F has to match the export's real signature, since the cast checks nothing. A missing name
  // gives null, so the tests check the pointers before calling them.
  template <class F>
  F get(const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
  }
  void* lib;
};

TEST(NpEntryPoints, RefuseBadTablesAndAnswerIdentity) {
  Module m;
  ASSERT_TRUE(m.lib) << dlerror();
  auto getEntryPoints = m.get<NP_GetEntryPointsFunc>("NP_GetEntryPoints");
  auto initialize = m.get<NP_InitializeFunc>("NP_Initialize");
  auto shutdown = m.get<NP_ShutdownFunc>("NP_Shutdown");
  auto mime = m.get<NP_GetMIMEDescriptionFunc>("NP_GetMIMEDescription");
  auto getValue = m.get<NP_GetValueFunc>("NP_GetValue");
  ASSERT_TRUE(getEntryPoints && initialize && shutdown && mime && getValue);

  EXPECT_EQ(getEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(initialize(nullptr, nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  NPNetscapeFuncs old{};
  // The stated size ends just before pluginthreadasynccall, so by its own account the table does
  // not contain that entry.
  old.size = offsetof(NPNetscapeFuncs, pluginthreadasynccall);  // a browser without the async call
  EXPECT_EQ(initialize(&old, nullptr), NPERR_INCOMPATIBLE_VERSION_ERROR);
  NPNetscapeFuncs future{};
  future.size = sizeof future;
  // The major version is in the high byte, so 1 << 8 is version 1.0.
  future.version = 1 << 8;  // a major version we do not know
  EXPECT_EQ(initialize(&future, nullptr), NPERR_INCOMPATIBLE_VERSION_ERROR);

  NPPluginFuncs f{};
  // The caller states the table's size before the module fills it in.
  f.size = sizeof f;
  ASSERT_EQ(getEntryPoints(&f), NPERR_NO_ERROR);
  ASSERT_TRUE(f.newp && f.destroy && f.setwindow && f.getvalue && f.event && f.newstream && f.print);
  EXPECT_EQ(f.size, sizeof f);

  // Before NP_Initialize no instance can be made; nothing crashes without one.
  NPP_t instance{};
  // A writable array, as newp takes a non-const char pointer.
  char type[] = "application/x-tessivane-test";
  EXPECT_EQ(f.newp(type, &instance, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_GENERIC_ERROR);
  // A null instance has an error code of its own, distinct from the one for the missing
  // initialization.
  EXPECT_EQ(f.newp(type, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroy(&instance, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.setwindow(&instance, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  NPObject* object = nullptr;
  EXPECT_EQ(f.getvalue(&instance, NPPVpluginScriptableNPObject, &object), NPERR_INVALID_INSTANCE_ERROR);
  // The same unusable instance as above gives a different error, so the null result pointer is
  // noticed first.
  EXPECT_EQ(f.getvalue(&instance, NPPVpluginScriptableNPObject, nullptr), NPERR_INVALID_PARAM);
  // Zero means that the event was not handled.
  EXPECT_EQ(f.event(&instance, nullptr), 0);

  // Type, file extensions and description are separated by colons; the extension part is empty.
  EXPECT_EQ(std::string(mime()), "application/x-tessivane-test::Framework test plugin;");
  const char* text = nullptr;
  ASSERT_EQ(getValue(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_EQ(std::string(text), "Tessivane");
  ASSERT_EQ(getValue(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_EQ(std::string(text), "Framework test plugin");
  // The scriptable object belongs to an instance, so the module-wide query refuses it.
  EXPECT_EQ(getValue(nullptr, NPPVpluginScriptableNPObject, &text), NPERR_INVALID_PARAM);
  EXPECT_EQ(getValue(nullptr, NPPVpluginNameString, nullptr), NPERR_INVALID_PARAM);
  EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
}

// A browser table with only what making and destroying an instance needs.
void asyncCall(NPP, void (*)(void*), void*) {}
// Creating an instance must succeed even though this browser returns no object and no identifier.
NPObject* noObject(NPP, NPClass*) { return nullptr; }
NPIdentifier noIdentifier(const NPUTF8*) { return nullptr; }

TEST(NpEntryPoints, ModuleStaysWhilePluginObjectsLive) {
  Module m;
  ASSERT_TRUE(m.lib) << dlerror();
  auto initialize = m.get<NP_InitializeFunc>("NP_Initialize");
  auto shutdown = m.get<NP_ShutdownFunc>("NP_Shutdown");
  using HResultFn = int32_t (*)();
  auto canUnload = m.get<HResultFn>("DllCanUnloadNow");
  ASSERT_TRUE(initialize && shutdown && canUnload);
  NPNetscapeFuncs browser{};
  browser.size = sizeof browser;
  browser.pluginthreadasynccall = asyncCall;
  browser.createobject = noObject;
  browser.getstringidentifier = noIdentifier;
  NPPluginFuncs f{};
  f.size = sizeof f;
  // Takes the browser's table and fills the plug-in's in one call, so NP_GetEntryPoints is not
  // needed here.
  ASSERT_EQ(initialize(&browser, &f), NPERR_NO_ERROR);
  NPP_t instance{};
  char type[] = "application/x-tessivane-test";
  ASSERT_EQ(f.newp(type, &instance, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_NO_ERROR);
  // A live page keeps the module (and what it attached) in place.
  EXPECT_EQ(canUnload(), 1);  // S_FALSE
  // The answer turns to 0 as soon as the only instance is gone, before NP_Shutdown is called.
  EXPECT_EQ(f.destroy(&instance, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(canUnload(), 0);  // S_OK
  EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
}

// Only the inherited descriptions are read, so there is no plug-in to create.
struct ProductFactory : FB::FactoryBase {
  FB::PluginCorePtr createPlugin(const std::string&) override { return nullptr; }
};

TEST(NpEntryPoints, ProductIdentityByDefault) {
  ProductFactory f;
  EXPECT_EQ(f.getMIMEDescription(), "application/x-tessivane::Document scanning browser plugin;");
  EXPECT_EQ(f.getPluginDescription(), "Document scanning browser plugin");
}

}  // namespace
