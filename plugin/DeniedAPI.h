// The root object of a page whose origin the allowed-domains setting does
// not list: every member, read, write and call fails with one script error
// that names the page's origin and the setting.
#pragma once

#include <string>

#include "FB/JSAPI.h"

class DeniedAPI : public FB::JSAPI {
 public:
  explicit DeniedAPI(const std::string& origin);

  bool HasMethod(const std::string&) const override { return false; }
  bool HasProperty(const std::string&) const override { return true; }
  FB::variant Invoke(const std::string& name, const FB::VariantList& args) override;
  FB::variant GetProperty(const std::string& name) override;
  void SetProperty(const std::string& name, const FB::variant& value) override;
  void RemoveProperty(const std::string& name) override;
  std::vector<std::string> getMemberNames() const override { return {}; }

  const std::string& Message() const { return m_message; }

 private:
  [[noreturn]] void Refuse() const;
  std::string m_message;
};
