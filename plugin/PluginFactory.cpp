// The factory, the module's identity and its registration scripts.
#include "plugin/PluginFactory.h"

#include <dlfcn.h>

#include <cctype>
#include <string>

#include "plugin/AllowedDomains.h"
#include "plugin/Tessivane.h"
#include "scanlib/attach.h"
#include "scanlib/log.h"

// The three identifiers reach the registration scripts through getRegistrationPlaceholders.
// Existing registrations are stored under them, so a change would leave those entries behind and
// register a second control.
const char kControlClassId[] = "{55C176D8-6AAE-46FB-BC56-65DF955DE4D4}";
const char kApplicationId[] = "{FD8CD7D9-407A-4208-AB07-2116D1BC05D9}";
const char kTypeLibraryId[] = "{CE91B94F-02D7-47C7-9DC8-71337E9DC2B7}";

namespace {

constexpr char kDisplayName[] = "Tessivane Document Scanning";

// Filled by position, so the values must follow the order of the fields in VersionResource. The
// version stands here three times, twice as text and once as four numbers, and all must be changed
// together.
const VersionResource kVersion = {
    "1.141.1.0",
    "1.141.1.0",
    {1, 141, 1, 0},
    "Document scanning browser plugin",
    "application/x-tessivane",
    kDisplayName,
    "Morvantic",
    "Tessivane",
    "Copyright Morvantic",
    "Tessivane",
    "libtessivane.so",
};

// The application identifier script.
constexpr char kAppIdScript[] = R"(HKCR {
  NoRemove AppID {
    '%APPID%' = s 'FireBreathWin'
    '%MODULENAME%' { val AppID = s '%APPID%' }
  }
}
)";

// The control script; %DOMAINKEYS% holds one key per allowed domain.
constexpr char kControlScript[] = R"(HKCR {
  'Morvantic.Tessivane.1' = s 'Document scanning browser plugin' {
    CLSID = s '%CLSID%'
  }
  'Morvantic.Tessivane' = s 'Document scanning browser plugin' {
    CLSID = s '%CLSID%'
    CurVer = s 'Morvantic.Tessivane.1'
  }
  NoRemove CLSID {
    ForceRemove '%CLSID%' = s 'Document scanning browser plugin' {
      ProgID = s 'Morvantic.Tessivane.1'
      VersionIndependentProgID = s 'Morvantic.Tessivane'
      ForceRemove 'Programmable'
      InprocServer32 = s '%MODULE%' { val ThreadingModel = s '%THREADING%' }
      val AppID = s '%APPID%'
      ForceRemove 'Control'
      'MiscStatus' = s '0' { '1' = s '131473' }
      'TypeLib' = s '%LIBID%'
      'Version' = s '1'
    }
  }
  NoRemove MIME {
    NoRemove Database {
      NoRemove 'Content Type' {
        'application/x-tessivane' = s 'Document scanning browser plugin' {
          val Extension = s ''
          val CLSID = s '%CLSID%'
        }
      }
    }
  }
}
HKCU {
  NoRemove Software {
    NoRemove Microsoft {
      NoRemove Windows {
        NoRemove CurrentVersion {
          NoRemove Ext {
            NoRemove PreApproved {
              '%CLSID%'
            }
            NoRemove Stats {
              '%CLSID%' {
                iexplore {
                  AllowedDomains {
%DOMAINKEYS%                  }
                  val Count = d '0'
                }
              }
            }
          }
        }
      }
    }
    NoRemove MozillaPlugins {
      'morvantic.com/Tessivane' { val Path = s '%MODULE%' }
    }
  }
}
)";

// Asks the dynamic linker which loaded file contains this very function, which gives the plug-in's
// library and not the host program. A fixed name is the answer when that lookup fails.
std::string ModuleFileName() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) || !info.dli_fname) return "libtessivane.so";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  // "/opt/x/libtessivane.so" becomes "libtessivane.so"; a path without a slash is already a bare
  // name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only names made of letters, digits, dots, hyphens and a leading "*." become
// registry keys, so a setting line can never change the script.
bool SafeKeyName(const std::string& name) {
  if (name.empty()) return false;
  // Read as unsigned char because isalnum is undefined for negative values, which bytes above 127
  // would be in a signed char.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '*') return false;
  return true;
}

}  // namespace

const VersionResource& ModuleVersionResource() { return kVersion; }

// The MIME type is ignored: every type a host asks for gets the same kind of plug-in object.
FB::PluginCorePtr PluginFactory::CreatePluginObject(const std::string&) { return MakeTessivane(); }

void PluginFactory::globalPluginInitialize() {
  // A host may initialise the module again after shutting it down without
  // unloading it; the library detached at that shutdown comes back here.
  if (LibraryAttachCount() == 0) NIMBREL_Attach();
}

void PluginFactory::globalPluginDeinitialize() { NIMBREL_Detach(); }

std::string PluginFactory::getPluginName() const { return kDisplayName; }

std::vector<std::string> PluginFactory::getRegistrationScripts() const {
  std::string domains;
  for (const std::string& d : RegistrationDomains(LoadAllowedDomains())) {
    if (!SafeKeyName(d)) continue;
    // Each name becomes one quoted key on its own line inside the AllowedDomains block. With no
    // usable domain the block stays empty, which is still a complete script.
    domains += "                    '" + d + "'\n";
  }
  std::string control = kControlScript;
  const std::string mark = "%DOMAINKEYS%";
  // The domain keys are filled in here because their number varies; the other marks stay in the
  // text for the caller to replace. kControlScript must keep this mark, as replace throws
  // std::out_of_range when find does not see it.
  control.replace(control.find(mark), mark.size(), domains);
  return {kAppIdScript, control};
}

// The keys are the script marks without their percent signs. MODULE and THREADING, which the
// control script also uses, are not supplied by this map.
std::map<std::string, std::string> PluginFactory::getRegistrationPlaceholders() const {
  return {{"APPID", kApplicationId}, {"LIBID", kTypeLibraryId}, {"CLSID", kControlClassId},
          {"MODULENAME", ModuleFileName()}};
}

std::shared_ptr<PluginFactory> MakePluginFactory() { return std::make_shared<PluginFactory>(); }

// Uses the same version table and the same file name as the registration, so the library's
// identity agrees with what is registered.
void AttachLibraryForModule() {
  SetLibraryIdentity("Tessivane", kVersion.fileVersion, ModuleFileName().c_str());
}
