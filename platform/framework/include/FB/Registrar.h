// Registration scripts of the ActiveX hosting, run against the registry.
//
// A script names root keys (HKCR, HKCU, HKLM or their long names) and nests
// keys and values in braces:
//
//   HKCR {
//     NoRemove CLSID {
//       ForceRemove '{...}' = s 'Description' {
//         InprocServer32 = s '%MODULE%' { val ThreadingModel = s '%THREADING%' }
//       }
//     }
//   }
//
//   key          [NoRemove | ForceRemove | Delete] name [= value] [{ ... }]
//   value        val name = value
//   value        s 'text' | d 'number' | d number | b 'hex bytes'
//   names        'quoted' ('' is a quote) or bare words
//
// Registering creates every key and value (ForceRemove first deletes the key
// with all below it; Delete deletes the key and creates nothing). Removing
// deletes every key not marked NoRemove with all below it, and the values of
// the NoRemove keys. %NAME% placeholders are replaced before parsing
// (%% is a percent sign); an unknown placeholder is an error.
#pragma once

#include <map>
#include <string>

namespace FB {

// Runs one script; false with a message in *error (when given) on a syntax
// error, an unknown placeholder or a registry failure.
bool runRegistrationScript(const std::string& script, const std::map<std::string, std::string>& placeholders,
                           bool install, std::string* error = nullptr);

}  // namespace FB
