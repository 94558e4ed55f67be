// The registration-script runner (syntax and meaning in FB/Registrar.h):
// placeholder replacement, a tokenizer, a recursive-descent parser into a key
// tree, and the two walks that register and remove that tree.
#include "FB/Registrar.h"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <vector>

#include <windows.h>
#include <winreg.h>

namespace FB {

namespace {

// Applies a registration script to the registry, or takes it back out. Text flows one way:
// substitute expands the placeholders, tokenize cuts the result into tokens, Parser builds a Root
// for each top-level block, and registerKey or removeKey recurses over its keys. The script is
// parsed completely before the first registry call, so a syntax error changes nothing, while a
// registry error midway leaves the earlier changes in place. Helpers report failure by throwing;
// runRegistrationScript turns that into false and a message.
struct script_syntax : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RegValue {
  char kind = 0;  // 's', 'd' or 'b'
  std::string text;
};

// The flag steers both walks. Normal keys are created on install and deleted with their subtree on
// removal. NoRemove keys survive removal, which goes through their values and children instead.
// ForceRemove keys are deleted before being created afresh. Delete keys are deleted on install and
// skipped on removal.
struct RegKey {
  enum Flag { Normal, NoRemove, ForceRemove, Delete } flag = Normal;
  std::string name;
  bool hasDefault = false;
  RegValue defaultValue;
  std::vector<std::pair<std::string, RegValue>> values;
  std::vector<RegKey> children;
};

struct Root {
  HKEY hkey;
  std::vector<RegKey> keys;
};

std::string substitute(const std::string& s, const std::map<std::string, std::string>& placeholders) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // For "%MODULE%" at i = 0, end is 7 and the name is substr(1, 6); "%%" gives an empty name and
    // so one literal percent sign. Inserted text is not scanned again, so a percent sign inside a
    // value survives.
    size_t end = s.find('%', i + 1);
    if (end == std::string::npos) throw script_syntax("unterminated placeholder");
    std::string name = s.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += '%';
    } else {
      auto it = placeholders.find(name);
      if (it == placeholders.end()) throw script_syntax("unknown placeholder %" + name + "%");
      out += it->second;
    }
    i = end;
  }
  return out;
}

struct Token {
  enum Kind { Word, Quoted, Punct, End } kind;
  std::string text;
  int line;
};

std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  int line = 1;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\n') ++line;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '{' || c == '}' || c == '=') {
      out.push_back({Token::Punct, std::string(1, c), line});
      ++i;
    } else if (c == '\'') {
      std::string text;
      // A doubled quote stands for one quote, so 'it''s' yields it's. Newlines are allowed inside
      // and still counted, so the token carries the line of its closing quote.
      for (++i;; ++i) {
        if (i >= s.size()) throw script_syntax("unterminated quote at line " + std::to_string(line));
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            text += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        if (s[i] == '\n') ++line;
        text += s[i];
      }
      out.push_back({Token::Quoted, text, line});
    } else {
      std::string text;
      // The first character has failed the tests above, so at least one is consumed and the outer
      // loop advances. Braces end a word, so a name containing them has to be quoted.
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '{' && s[i] != '}' &&
             s[i] != '=' && s[i] != '\'')
        text += s[i++];
      out.push_back({Token::Word, text, line});
    }
  }
  out.push_back({Token::End, "", line});
  return out;
}

bool equalsNoCase(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> t) : m_t(std::move(t)) {}

  std::vector<Root> parse() {
    std::vector<Root> roots;
    while (peek().kind != Token::End) {
      Token name = next();
      Root r{rootKey(name), {}};
      expect("{");
      r.keys = keys();
      // keys() leaves the values of its own level in m_pendingValues; directly under a root there
      // is no key to take them.
      if (!m_pendingValues.empty()) fail("a value outside any key");
      roots.push_back(std::move(r));
    }
    return roots;
  }

 private:
  const Token& peek() const { return m_t[m_pos]; }
  // Stays on the End token instead of stepping past it, so m_pos is a valid index for peek; this
  // relies on tokenize having appended that token.
  Token next() { return m_t[m_pos < m_t.size() - 1 ? m_pos++ : m_pos]; }
  [[noreturn]] void fail(const std::string& what) const {
    throw script_syntax(what + " at line " + std::to_string(peek().line));
  }
  void expect(const char* punct) {
    if (peek().kind != Token::Punct || peek().text != punct) fail(std::string("expected '") + punct + "'");
    next();
  }
  bool isPunct(const char* p) const { return peek().kind == Token::Punct && peek().text == p; }

  HKEY rootKey(const Token& t) {
    if (t.kind == Token::Word) {
      if (equalsNoCase(t.text, "HKCR") || equalsNoCase(t.text, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
      if (equalsNoCase(t.text, "HKCU") || equalsNoCase(t.text, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
      if (equalsNoCase(t.text, "HKLM") || equalsNoCase(t.text, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    }
    throw script_syntax("unknown root key '" + t.text + "' at line " + std::to_string(t.line));
  }

  std::string name() {
    if (peek().kind != Token::Word && peek().kind != Token::Quoted) fail("expected a name");
    return next().text;
  }

  RegValue value() {
    if (peek().kind != Token::Word) fail("expected a value type");
    std::string type = next().text;
    RegValue v;
    if (equalsNoCase(type, "s")) v.kind = 's';
    else if (equalsNoCase(type, "d")) v.kind = 'd';
    else if (equalsNoCase(type, "b")) v.kind = 'b';
    else fail("unknown value type '" + type + "'");
    if (peek().kind != Token::Word && peek().kind != Token::Quoted) fail("expected a value");
    v.text = next().text;
    if (v.kind == 'd') {
      try {
        // Base 0 takes the radix from the prefix: 16, 0x10 and 020 are the same number. stoul
        // stops at the first character it cannot use, so for 12xy used is 2 while the size is 4,
        // and the throw leads to the same error as text with no number.
        size_t used = 0;
        std::stoul(v.text, &used, 0);
        if (used != v.text.size()) throw std::invalid_argument("");
      } catch (const std::exception&) {
        fail("bad number '" + v.text + "'");
      }
    }
    // An even count of hex digits lets setValue read them in pairs; empty text passes and gives a
    // zero-length value.
    if (v.kind == 'b' && (v.text.size() % 2 || v.text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
      fail("bad bytes '" + v.text + "'");
    return v;
  }

  std::vector<RegKey> keys() {
    std::vector<RegKey> out;
    // Values found here belong to the enclosing key; the caller collects them.
    while (!isPunct("}")) {
      if (peek().kind == Token::End) fail("expected '}'");
      RegKey k;
      // Only bare words act as keywords: a key really named val or Delete must be quoted, since a
      // Quoted token goes straight to name().
      if (peek().kind == Token::Word && equalsNoCase(peek().text, "val")) {
        next();
        std::string n = name();
        expect("=");
        m_pendingValues.emplace_back(n, value());
        continue;
      }
      if (peek().kind == Token::Word) {
        if (equalsNoCase(peek().text, "NoRemove")) k.flag = RegKey::NoRemove, next();
        else if (equalsNoCase(peek().text, "ForceRemove")) k.flag = RegKey::ForceRemove, next();
        else if (equalsNoCase(peek().text, "Delete")) k.flag = RegKey::Delete, next();
      }
      k.name = name();
      if (isPunct("=")) {
        next();
        k.hasDefault = true;
        k.defaultValue = value();
      }
      if (isPunct("{")) {
        next();
        // The nested call needs an empty list, or it would claim the values of this level. In A {
        // val x = s '1' B { val y = s '2' } val z = s '3' }, x is set aside while B collects y,
        // then restored, so A ends up with x and z.
        auto saved = std::move(m_pendingValues);
        m_pendingValues.clear();
        k.children = keys();
        k.values = std::move(m_pendingValues);
        m_pendingValues = std::move(saved);
      }
      out.push_back(std::move(k));
    }
    next();  // '}'
    return out;
  }

  std::vector<Token> m_t;
  size_t m_pos = 0;
  std::vector<std::pair<std::string, RegValue>> m_pendingValues;
};

std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

void check(LONG rc, const std::string& what) {
  if (rc != ERROR_SUCCESS) throw std::runtime_error(what + " failed with " + std::to_string(rc));
}

void setValue(HKEY key, const std::string& valueName, const RegValue& v) {
  std::wstring n = wide(valueName);
  if (v.kind == 's') {
    std::wstring w = wide(v.text);
    // The size is in bytes and includes the terminating null: "ab" is stored as 3 wide characters.
    check(RegSetValueExW(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                         static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
          "setting value " + valueName);
  } else if (v.kind == 'd') {
    DWORD d = static_cast<DWORD>(std::stoul(v.text, nullptr, 0));
    check(RegSetValueExW(key, n.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d),
          "setting value " + valueName);
  } else {
    std::vector<BYTE> bytes;
    // Two digits make one byte, so 0aff becomes 10 and 255.
    for (size_t i = 0; i + 1 < v.text.size(); i += 2)
      bytes.push_back(static_cast<BYTE>(std::stoi(v.text.substr(i, 2), nullptr, 16)));
    check(RegSetValueExW(key, n.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
          "setting value " + valueName);
  }
}

// Closes the key on scope exit, including when check throws halfway through its values or
// children.
struct KeyHandle {
  HKEY h = nullptr;
  ~KeyHandle() {
    if (h) RegCloseKey(h);
  }
};

void registerKey(HKEY parent, const RegKey& k) {
  std::wstring n = wide(k.name);
  // A missing key is the state wanted here, so ERROR_FILE_NOT_FOUND is no failure. ForceRemove
  // carries on and creates the key; Delete ends here, ignoring any values or children given for
  // it.
  if (k.flag == RegKey::Delete || k.flag == RegKey::ForceRemove) {
    LONG rc = RegDeleteTreeW(parent, n.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) check(rc, "deleting key " + k.name);
    if (k.flag == RegKey::Delete) return;
  }
  KeyHandle key;
  check(RegCreateKeyExW(parent, n.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key.h,
                        nullptr),
        "creating key " + k.name);
  if (k.hasDefault) setValue(key.h, "", k.defaultValue);
  for (const auto& [name, v] : k.values) setValue(key.h, name, v);
  for (const auto& c : k.children) registerKey(key.h, c);
}

void removeKey(HKEY parent, const RegKey& k) {
  if (k.flag == RegKey::Delete) return;
  std::wstring n = wide(k.name);
  // Deleting the tree takes the children along whatever their flags, so NoRemove on a child counts
  // only when the keys above it in the script are NoRemove too.
  if (k.flag != RegKey::NoRemove) {
    LONG rc = RegDeleteTreeW(parent, n.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) check(rc, "removing key " + k.name);
    return;
  }
  KeyHandle key;
  if (RegOpenKeyExW(parent, n.c_str(), 0, KEY_ALL_ACCESS, &key.h) != ERROR_SUCCESS) return;  // nothing there
  // The result is ignored, so a value that is already gone does not stop the rest.
  for (const auto& [name, v] : k.values) RegDeleteValueW(key.h, wide(name).c_str());
  for (const auto& c : k.children) removeKey(key.h, c);
}

}  // namespace

bool runRegistrationScript(const std::string& script, const std::map<std::string, std::string>& placeholders,
                           bool install, std::string* error) {
  try {
    std::vector<Root> roots = Parser(tokenize(substitute(script, placeholders))).parse();
    for (const auto& r : roots)
      for (const auto& k : r.keys) install ? registerKey(r.hkey, k) : removeKey(r.hkey, k);
    return true;
  } catch (const std::exception& e) {
    // The caller may pass null for error; on success the string is left untouched.
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace FB
