// The registrar: parses a registration script and applies it to the
// registry, for registration or for removal.
#include "mezt48/platform/registrar.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mezt48/platform/com.h"
#include "mezt48/platform/registry.h"
#include "runtime.h"

namespace mezt48 {

namespace {

// Turns a registration script into registry changes. Run first has Parser read the whole text into
// a tree of roots, keys and values, filling in the replacements on the way, so a syntax error is
// found before the registry is touched. It then opens a registry batch and has Runner walk the
// tree, either building the keys or taking them away. Failures come back as LONG codes with their
// text in error_, and Run turns them into an HRESULT. Replacements must be added before the run
// that uses them.
enum class Mark { None, NoRemove, ForceRemove, Delete };

struct ScriptValue {
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

// Subkeys are held by value, so the tree outlives the parser. hasDefault is needed beside
// defaultValue because an empty default (= s '') still has to be written.
struct ScriptKey {
  Mark mark = Mark::None;
  std::string name;
  bool hasDefault = false;
  ScriptValue defaultValue;
  std::vector<std::pair<std::string, ScriptValue>> named;
  std::vector<ScriptKey> subkeys;
};

enum class RootKind { Classes, User, Machine };

struct ScriptRoot {
  RootKind kind;
  std::vector<ScriptKey> keys;
};

enum class Tok { Word, String, Equals, Open, Close, End };

struct Token {
  Tok kind;
  std::string text;
  int line;
};

// Thrown by Parser::Fail and caught in Registrar::Run, which returns DISP_E_EXCEPTION for it.
struct SyntaxError {
  std::string text;
};

// Recursive descent with one token of lookahead: tok_ is the token not yet consumed, and Key,
// Value, Name and Expect each leave it on the first token after what they read.
class Parser {
 public:
  Parser(std::string_view script, const std::vector<std::pair<std::string, std::string>>& replacements)
      : s_(script), replacements_(replacements) {}

  std::vector<ScriptRoot> Script() {
    std::vector<ScriptRoot> roots;
    Advance();
    while (tok_.kind != Tok::End) {
      if (tok_.kind != Tok::Word) Fail("expected a root key (HKCR, HKCU or HKLM)");
      ScriptRoot root{RootOf(tok_.text), {}};
      Advance();
      Expect(Tok::Open, "'{'");
      while (tok_.kind != Tok::Close) root.keys.push_back(Key());
      Advance();
      roots.push_back(std::move(root));
    }
    return roots;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw SyntaxError{"registration script line " + std::to_string(tok_.line) + ": " + what};
  }

  RootKind RootOf(const std::string& word) const {
    if (com::EqualNoCase(word, "HKCR") || com::EqualNoCase(word, "HKEY_CLASSES_ROOT")) return RootKind::Classes;
    if (com::EqualNoCase(word, "HKCU") || com::EqualNoCase(word, "HKEY_CURRENT_USER")) return RootKind::User;
    if (com::EqualNoCase(word, "HKLM") || com::EqualNoCase(word, "HKEY_LOCAL_MACHINE")) return RootKind::Machine;
    Fail("unknown root key \"" + word + "\"");
  }

  void Expect(Tok kind, const char* what) {
    if (tok_.kind != kind) Fail(std::string("expected ") + what);
    Advance();
  }

  // A quoted token does not match, so a key really called Delete or val can be written in quotes.
  bool IsKeyword(const char* word) const { return tok_.kind == Tok::Word && com::EqualNoCase(tok_.text, word); }

  std::string Name() {
    if (tok_.kind != Tok::Word && tok_.kind != Tok::String) Fail("expected a name");
    if (tok_.text.empty()) Fail("empty name");
    // Copied before Advance, which overwrites tok_.text.
    std::string name = tok_.text;
    Advance();
    return name;
  }

  ScriptKey Key() {
    ScriptKey key;
    // Script calls Key for anything but '}', so this check is what ends its loop when the closing
    // brace is missing.
    if (tok_.kind == Tok::End) Fail("missing '}'");
    if (IsKeyword("NoRemove"))
      key.mark = Mark::NoRemove;
    else if (IsKeyword("ForceRemove"))
      key.mark = Mark::ForceRemove;
    else if (IsKeyword("Delete"))
      key.mark = Mark::Delete;
    if (key.mark != Mark::None) Advance();
    key.name = Name();
    // The registry functions split a path at '\', so such a name would reach several levels down
    // instead of one. The check sees the name after replacement.
    if (key.name.find('\\') != std::string::npos) Fail("a key name cannot contain '\\'");
    if (tok_.kind == Tok::Equals) {
      Advance();
      key.hasDefault = true;
      key.defaultValue = Value();
    }
    if (tok_.kind == Tok::Open) {
      Advance();
      while (tok_.kind != Tok::Close) {
        if (tok_.kind == Tok::End) Fail("missing '}'");
        if (IsKeyword("val")) {
          Advance();
          // Name refuses an empty name, so a val entry cannot stand for the default value; that
          // one is given by '=' after the key name.
          std::string name = Name();
          Expect(Tok::Equals, "'=' after the value name");
          key.named.emplace_back(std::move(name), Value());
        } else {
          key.subkeys.push_back(Key());
        }
      }
      Advance();
    }
    return key;
  }

  // Reads a type letter in either case, then its text, which must be quoted for numbers and hex
  // digits too, as in d '16'.
  ScriptValue Value() {
    if (tok_.kind != Tok::Word) Fail("expected a value type (s, e, d or b)");
    std::string type = com::FoldCase(tok_.text);
    Advance();
    if (tok_.kind != Tok::String) Fail("expected a quoted value");
    std::string text = tok_.text;
    ScriptValue v;
    if (type == "s" || type == "e") {
      v.type = type == "s" ? REG_SZ : REG_EXPAND_SZ;
      // Kept without a terminating zero; CopyData in the registry adds it when a string value is
      // read.
      v.data.assign(text.begin(), text.end());
    } else if (type == "d") {
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success. Base 0 lets the prefix
      // decide: '0x10' gives 16, '010' gives 8 and '10' gives 10.
      errno = 0;
      long long n = std::strtoll(text.c_str(), &end, 0);
      // Takes the signed and the unsigned 32-bit range: '-1' passes and the cast makes it
      // 0xFFFFFFFF, the same as '4294967295'. Empty text needs its own test, because end then
      // points at the terminating zero just as after a good number.
      if (text.empty() || *end || errno || n < -2147483648LL || n > 0xFFFFFFFFLL) Fail("bad number '" + text + "'");
      auto d = static_cast<DWORD>(n);
      v.type = REG_DWORD;
      v.data.resize(4);
      std::memcpy(v.data.data(), &d, 4);
    } else if (type == "b") {
      if (text.size() % 2) Fail("binary value with an odd number of hex digits");
      v.type = REG_BINARY;
      // '1020' gives two bytes, 1 * 16 + 0 = 16 and 2 * 16 + 0 = 32. Empty text gives an empty
      // value.
      for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = detail::HexDigit(text[i]), lo = detail::HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) Fail("bad hex digits in '" + text + "'");
        v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
      }
    } else {
      Fail("unknown value type \"" + type + "\"");
    }
    Advance();
    return v;
  }

  // Replaces %NAME% and %% in the text of a word or string.
  std::string Replace(std::string_view text) {
    // With X set to 1, "a%%b%X%" becomes "a%b1": the empty name between the first two signs yields
    // '%', and the name X yields its value.
    std::string out;
    while (!text.empty()) {
      std::size_t open = text.find('%');
      if (open == std::string_view::npos) break;
      out.append(text.substr(0, open));
      std::size_t close = text.find('%', open + 1);
      if (close == std::string_view::npos) Fail("unterminated replacement in \"" + std::string(text) + "\"");
      std::string_view name = text.substr(open + 1, close - open - 1);
      if (name.empty()) {
        out += '%';
      } else {
        const std::string* value = nullptr;
        // AddReplacement keeps names unique without regard to case, so at most one entry matches.
        for (const auto& [n, v] : replacements_)
          if (com::EqualNoCase(n, name)) value = &v;
        if (!value) Fail("unknown replacement %" + std::string(name) + "%");
        // The value is not scanned again, so a '%' inside it, as a file path may have, starts no
        // replacement.
        out += *value;
      }
      text.remove_prefix(close + 1);
    }
    out.append(text);
    return out;
  }

  // Moves tok_ to the next token. Whitespace and comments are skipped in turn until neither
  // follows. A comment is recognised where a token would start, so // inside a word or a quoted
  // text is kept.
  void Advance() {
    for (;;) {
      while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
        if (s_[i_] == '\n') ++line_;
        ++i_;
      }
      if (s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      break;
    }
    // Set before the token is read, so the error for an unterminated string names the line where
    // it began.
    tok_.line = line_;
    tok_.text.clear();
    if (i_ >= s_.size()) {
      tok_.kind = Tok::End;
      return;
    }
    char c = s_[i_];
    if (c == '=') {
      tok_.kind = Tok::Equals;
      ++i_;
      return;
    }
    if (c == '\'') {
      std::string raw;
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) Fail("unterminated string");
        char ch = s_[i_++];
        if (ch == '\n') ++line_;
        // A doubled quote stands for one quote in the text: 'it''s' gives it's.
        if (ch == '\'') {
          if (i_ < s_.size() && s_[i_] == '\'') {
            raw += '\'';
            ++i_;
            continue;
          }
          break;
        }
        raw += ch;
      }
      tok_.kind = Tok::String;
      // Quotes are resolved before the replacement, so a quote in a replacement value cannot end
      // the string.
      tok_.text = Replace(raw);
      return;
    }
    std::size_t start = i_;
    while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_])) && s_[i_] != '=' && s_[i_] != '\'')
      ++i_;
    std::string_view word = s_.substr(start, i_ - start);
    // A brace counts when it stands alone as a word. A name such as {1234} therefore stays one
    // word, while "Key{" is a word too and opens nothing. The test comes before Replace, so a
    // replacement value cannot become a brace.
    if (word == "{") {
      tok_.kind = Tok::Open;
    } else if (word == "}") {
      tok_.kind = Tok::Close;
    } else {
      tok_.kind = Tok::Word;
      tok_.text = Replace(word);
    }
  }

  std::string_view s_;
  // A reference, like the view s_: the script and the replacements must outlive the parser.
  const std::vector<std::pair<std::string, std::string>>& replacements_;
  std::size_t i_ = 0;
  int line_ = 1;
  Token tok_{Tok::End, {}, 1};
};

bool Missing(LONG rc) { return rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND); }

// Applies one parsed key and recurses into its subkeys, stopping at the first failure. The path in
// `where` serves the messages; the registry itself is reached through `parent`, with the key name
// relative to it.
class Runner {
 public:
  explicit Runner(std::string* error) : error_(error) {}

  LONG Register(HKEY parent, const std::string& where, const ScriptKey& key) {
    std::string path = where + "\\" + key.name;
    // A key that is not there counts as deleted. ForceRemove goes on to build the key afresh,
    // while Delete stops, so values or subkeys given under it are not used.
    if (key.mark == Mark::Delete || key.mark == Mark::ForceRemove) {
      LONG rc = RegDeleteTree(parent, key.name.c_str());
      if (rc != ERROR_SUCCESS && !Missing(rc)) return Failed(rc, "cannot delete", path);
      if (key.mark == Mark::Delete) return ERROR_SUCCESS;
    }
    RegKey k;
    LONG rc = k.Create(parent, key.name);
    if (rc != ERROR_SUCCESS) return Failed(rc, "cannot create", path);
    if (key.hasDefault) {
      rc = k.SetRaw("", key.defaultValue.type, key.defaultValue.data);
      if (rc != ERROR_SUCCESS) return Failed(rc, "cannot write the default value of", path);
    }
    for (const auto& [name, value] : key.named) {
      rc = k.SetRaw(name, value.type, value.data);
      if (rc != ERROR_SUCCESS) return Failed(rc, "cannot write the value \"" + name + "\" of", path);
    }
    // k stays open through the recursion, since its handle is the parent of the subkeys.
    for (const ScriptKey& sub : key.subkeys) {
      rc = Register(k.Get(), path, sub);
      if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
  }

  LONG Unregister(HKEY parent, const std::string& where, const ScriptKey& key) {
    // Registering deleted this key and put nothing in its place, so there is nothing to undo.
    if (key.mark == Mark::Delete) return ERROR_SUCCESS;
    std::string path = where + "\\" + key.name;
    if (key.mark == Mark::ForceRemove) {
      // Takes the whole tree, including subkeys that the script does not name.
      LONG rc = RegDeleteTree(parent, key.name.c_str());
      return rc == ERROR_SUCCESS || Missing(rc) ? ERROR_SUCCESS : Failed(rc, "cannot delete", path);
    }
    RegKey k;
    LONG rc = k.Open(parent, key.name, KEY_ALL_ACCESS);
    if (Missing(rc)) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return Failed(rc, "cannot open", path);
    // Subkeys go first, so that a key holding nothing but the script's own is empty by the time
    // its subkeys are counted.
    for (const ScriptKey& sub : key.subkeys) {
      rc = Unregister(k.Get(), path, sub);
      if (rc != ERROR_SUCCESS) return rc;
    }
    // The key stays along with its values; just the script's subkeys below it have been dealt
    // with.
    if (key.mark == Mark::NoRemove) return ERROR_SUCCESS;
    DWORD left = 0;
    rc = RegQueryInfoKey(k.Get(), &left, nullptr);
    if (rc != ERROR_SUCCESS) return Failed(rc, "cannot read", path);
    // For Foo { Bar }, removing Bar leaves 0 and Foo goes with its values. Had another program
    // added Foo\Other, the count would be 1 and Foo would stay.
    if (left == 0) {
      k.Close();
      rc = RegDeleteKey(parent, key.name.c_str());
      return rc == ERROR_SUCCESS || Missing(rc) ? ERROR_SUCCESS : Failed(rc, "cannot delete", path);
    }
    // Someone else's subkeys keep the key; only the script's values go.
    if (key.hasDefault) {
      rc = k.DeleteValue("");
      if (rc != ERROR_SUCCESS && !Missing(rc)) return Failed(rc, "cannot delete the default value of", path);
    }
    for (const auto& [name, value] : key.named) {
      rc = k.DeleteValue(name);
      if (rc != ERROR_SUCCESS && !Missing(rc)) return Failed(rc, "cannot delete the value \"" + name + "\" of", path);
    }
    return ERROR_SUCCESS;
  }

 private:
  // Picks up the text that the failing call left behind, so call it before making another registry
  // call.
  LONG Failed(LONG rc, const std::string& what, const std::string& path) {
    *error_ = what + " " + path + ": " + ComRuntimeErrorText();
    return rc;
  }

  std::string* error_;
};

}  // namespace

// A name given again, in any case, gets the new value, which keeps the list free of duplicates for
// Parser::Replace.
void Registrar::AddReplacement(std::string_view name, std::string_view value) {
  for (auto& [n, v] : replacements_) {
    if (com::EqualNoCase(n, name)) {
      v = std::string(value);
      return;
    }
  }
  replacements_.emplace_back(std::string(name), std::string(value));
}

HRESULT Registrar::AddModuleReplacement(const void* address) {
  std::string path = ModuleFileName(address);
  if (path.empty()) {
    error_ = "the library that contains the given address cannot be found";
    com::SetError(error_);
    return E_FAIL;
  }
  AddReplacement("MODULE", path);
  return S_OK;
}

void Registrar::ClearReplacements() { replacements_.clear(); }

HRESULT Registrar::Register(std::string_view script) { return Run(script, true); }

// Needs the replacements used in registering wherever they occur in names, or other keys are
// looked for. The whole script is parsed here as well, so a bad value fails the removal although
// its data is not used.
HRESULT Registrar::Unregister(std::string_view script) { return Run(script, false); }

namespace {

// The text of a run that memory ran out for, made when the library loads.
constexpr char kOutOfMemory[] = "not enough memory for the registration";
const std::string kOutOfMemoryText = kOutOfMemory;

}  // namespace

// Returns a reference, so the out-of-memory text must already exist as a string; storing it in
// error_ at that point could fail again.
const std::string& Registrar::ErrorText() const { return outOfMemory_ ? kOutOfMemoryText : error_; }

// The failure of a run that memory ran out for, whose texts take no memory.
HRESULT Registrar::RunOutOfMemory() noexcept {
  com::SetErrorLiteral(kOutOfMemory);
  error_.clear();
  outOfMemory_ = true;
  return E_OUTOFMEMORY;
}

HRESULT Registrar::Run(std::string_view script, bool registering) {
  error_.clear();
  outOfMemory_ = false;
  std::vector<ScriptRoot> roots;
  try {
    roots = Parser(script, replacements_).Script();
  } catch (const SyntaxError& e) {
    // The copy can itself run out of memory, and the bad_alloc handler below does not catch what
    // is thrown inside this one.
    try {
      error_ = e.text;
    } catch (const std::bad_alloc&) {
      return RunOutOfMemory();
    }
    com::SetError(error_);
    return DISP_E_EXCEPTION;
  } catch (const std::bad_alloc&) {
    return RunOutOfMemory();
  }
  // Memory running out abandons the batch: a run half done writes nothing
  // (a batch left by an exception is abandoned too).
  RegistryBatch batch;
  try {
    if (batch.BeginResult() != ERROR_SUCCESS) {
      error_ = ComRuntimeErrorText();
      return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(batch.BeginResult()));
    }
    Runner runner(&error_);
    LONG rc = ERROR_SUCCESS;
    for (const ScriptRoot& root : roots) {
      HKEY base = root.kind == RootKind::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
      std::string where = root.kind == RootKind::User ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
      // Declared at this level so that the handle copied into base stays open while the keys of
      // the root are applied.
      RegKey classes;
      if (root.kind == RootKind::Classes) {
        // Classes are reached through Software\Classes of one chosen hive, not through the merged
        // HKEY_CLASSES_ROOT view, where a write goes to whichever hive already holds the nearest
        // key.
        if (perUser_) {
          base = HKEY_CURRENT_USER;
          where = "HKEY_CURRENT_USER";
        }
        where += "\\Software\\Classes";
        // Removal just opens the key, so that it does not create what it came to clear.
        rc = registering ? classes.Create(base, "Software\\Classes") : classes.Open(base, "Software\\Classes", KEY_ALL_ACCESS);
        if (Missing(rc) && !registering) {
          // No classes key at all (a new machine): nothing of the script's
          // is there to remove, which is success.
          rc = ERROR_SUCCESS;
          continue;
        }
        if (rc != ERROR_SUCCESS) {
          error_ = "cannot open " + where + ": " + ComRuntimeErrorText();
          break;
        }
        base = classes.Get();
      }
      for (const ScriptKey& key : root.keys) {
        rc = registering ? runner.Register(base, where, key) : runner.Unregister(base, where, key);
        if (rc != ERROR_SUCCESS) break;
      }
      if (rc != ERROR_SUCCESS) break;
    }
    // Registry calls report lost memory as a code, not an exception, so it is sorted out here,
    // before the batch could be ended and its changes written.
    if (com::OutOfMemory(rc)) {
      batch.Abandon();
      // The call that ran out of memory said which, where its text could
      // be kept.
      if (error_.empty()) return RunOutOfMemory();
      com::SetError(error_);
      return E_OUTOFMEMORY;
    }
    // Other failures also end the batch normally, so the changes made before the failing step are
    // still written. The result of saving is reported when nothing failed earlier, which keeps the
    // first error.
    LONG saved = batch.End();
    if (rc == ERROR_SUCCESS && saved != ERROR_SUCCESS) {
      rc = saved;
      error_ = ComRuntimeErrorText();
    }
    if (rc != ERROR_SUCCESS) {
      com::SetError(error_);
      return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(rc));
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    // Reached when building a path or a message runs out of memory outside a registry call.
    batch.Abandon();
    return RunOutOfMemory();
  }
}

}  // namespace mezt48
