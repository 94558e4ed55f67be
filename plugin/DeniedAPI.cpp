// A root object that answers nothing but the refusal.
#include "plugin/DeniedAPI.h"

// Builds the refusal text once from the page's origin; script reads, writes, calls and removals
// then end in Refuse, which throws it.
DeniedAPI::DeniedAPI(const std::string& origin)
    : m_message("The document scanning plug-in is not enabled for " + origin +
                ": its domain is not in the plug-in's allowed-domains setting (allowed-domains.txt)") {}

void DeniedAPI::Refuse() const { throw FB::script_error(m_message); }

// No return value is needed, since Refuse is declared [[noreturn]] and leaves by throwing.
FB::variant DeniedAPI::Invoke(const std::string&, const FB::VariantList&) { Refuse(); }
FB::variant DeniedAPI::GetProperty(const std::string&) { Refuse(); }
void DeniedAPI::SetProperty(const std::string&, const FB::variant&) { Refuse(); }
void DeniedAPI::RemoveProperty(const std::string&) { Refuse(); }
