// Registry hive tree and its text form.
#include "hive.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "mezt48/platform/registry.h"
#include "runtime.h"

namespace mezt48::com {

namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr char kHex[] = "0123456789abcdef";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The header line of a .reg file, as Windows writes it (and every guide to
// such files shows it), which names the editor's format: taken in front of
// the first key and skipped.
bool IsRegFileHeader(std::string_view line) {
  line = line.substr(0, line.find_last_not_of(" \t") + 1);
  return line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (IsControl(c)) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void AppendBytes(std::string& out, const std::vector<BYTE>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
}

void AppendValue(std::string& out, const RegValue& v) {
  if (v.name.empty())
    out += '@';
  else
    AppendQuoted(out, v.name);
  out += '=';
  std::string_view text(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  if (v.type == REG_SZ) {
    AppendQuoted(out, text);
  } else if (v.type == REG_EXPAND_SZ) {
    out += "expand:";
    AppendQuoted(out, text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d;
    std::memcpy(&d, v.data.data(), 4);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    out += buf;
  } else if (v.type == REG_BINARY) {
    out += "hex:";
    AppendBytes(out, v.data);
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    out += buf;
    AppendBytes(out, v.data);
  }
  out += '\n';
}

// Writes the keys below `root` in order, each key that has values or no
// subkeys as a section of its own: a key with subkeys and no values is
// there by its subkeys' paths, so that no path is written once per level
// of it and the text stays as long as the paths and values it holds. The
// walk keeps its place in a stack of its own and the path in one string,
// whatever the depth.
// `entries` counts the keys and the values written.
void AppendKeys(std::string& out, const RegNode& root, std::size_t& entries) {
  struct Level {
    std::map<std::string, std::unique_ptr<RegNode>>::const_iterator next, end;
    std::size_t pathSize;  // of the parent's path
  };
  std::vector<Level> stack{{root.subkeys.begin(), root.subkeys.end(), 0}};
  std::string path;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const RegNode& node = *(level.next++)->second;
    entries += 1 + node.Values().size();
    path.resize(level.pathSize);
    if (!path.empty()) path += '\\';
    path += node.name;
    if (!node.Values().empty() || node.subkeys.empty()) {
      out += "\n[";
      out += path;
      out += "]\n";
      for (const RegValue& v : node.Values()) AppendValue(out, v);
    }
    stack.push_back({node.subkeys.begin(), node.subkeys.end(), path.size()});
  }
}

// Reads the text form of one line.
class LineParser {
 public:
  explicit LineParser(std::string_view line) : s_(line) {}

  bool AtEnd() {
    SkipBlanks();
    return i_ == s_.size();
  }
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool TakeWord(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // A quoted string with escapes.
  bool Quoted(std::string* out, std::string* error) {
    if (!Take('"')) return Fail(error, "expected '\"'");
    out->clear();
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) break;
      char e = s_[i_++];
      switch (e) {
        case '\\': *out += '\\'; break;
        case '"': *out += '"'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case '0': *out += '\0'; break;
        case 'x': {
          int hi = i_ < s_.size() ? detail::HexDigit(s_[i_]) : -1;
          int lo = i_ + 1 < s_.size() ? detail::HexDigit(s_[i_ + 1]) : -1;
          if (hi < 0 || lo < 0) return Fail(error, "bad \\x escape");
          *out += static_cast<char>(hi * 16 + lo);
          i_ += 2;
          break;
        }
        default:
          return Fail(error, std::string("unknown escape \\") + e);
      }
    }
    return Fail(error, "unterminated string");
  }
  // Up to `digits` hex digits; exactly that many when `exact`.
  bool HexNumber(std::size_t digits, bool exact, std::uint32_t* out, std::string* error) {
    std::uint32_t v = 0;
    std::size_t n = 0;
    while (n < digits && i_ < s_.size() && detail::HexDigit(s_[i_]) >= 0) {
      v = v * 16 + static_cast<std::uint32_t>(detail::HexDigit(s_[i_++]));
      ++n;
    }
    if (n == 0 || (exact && n != digits)) return Fail(error, "expected a hex number");
    *out = v;
    return true;
  }
  // Comma-separated pairs of hex digits, possibly none.
  bool Bytes(std::vector<BYTE>* out, std::string* error) {
    out->clear();
    if (AtEnd()) return true;
    do {
      SkipBlanks();
      int hi = i_ < s_.size() ? detail::HexDigit(s_[i_]) : -1;
      int lo = i_ + 1 < s_.size() ? detail::HexDigit(s_[i_ + 1]) : -1;
      if (hi < 0 || lo < 0) return Fail(error, "expected two hex digits");
      out->push_back(static_cast<BYTE>(hi * 16 + lo));
      i_ += 2;
      SkipBlanks();
    } while (Take(','));
    return true;
  }

 private:
  static bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

// Keys and values read so far, against kMaxHiveEntries.
struct EntryCount {
  std::size_t count = 0;
  bool Add() { return ++count <= kMaxHiveEntries; }
};

// False with `error` for a line it cannot take, and false with `error`
// empty when the value is one more than the count allows.
bool ParseValueLine(std::string_view line, RegNode* key, EntryCount& entries, std::string* error) {
  LineParser p(line);
  std::string name;
  if (!p.Take('@') && !p.Quoted(&name, error)) return false;
  if (!ValidValueName(name, error)) return false;
  p.SkipBlanks();
  if (!p.Take('=')) {
    *error = "expected '=' after the value name";
    return false;
  }
  p.SkipBlanks();
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
  std::string text;
  if (p.TakeWord("expand:")) {
    type = REG_EXPAND_SZ;
    if (!p.Quoted(&text, error)) return false;
    data.assign(text.begin(), text.end());
  } else if (p.TakeWord("dword:")) {
    type = REG_DWORD;
    std::uint32_t d = 0;
    if (!p.HexNumber(8, true, &d, error)) return false;
    data.resize(4);
    std::memcpy(data.data(), &d, 4);
  } else if (p.TakeWord("hex:")) {
    type = REG_BINARY;
    if (!p.Bytes(&data, error)) return false;
  } else if (p.TakeWord("hex(")) {
    std::uint32_t t = 0;
    if (!p.HexNumber(8, false, &t, error) || !p.Take(')') || !p.Take(':')) {
      *error = "expected hex(type):";
      return false;
    }
    type = t;
    if (!p.Bytes(&data, error)) return false;
  } else if (p.AtEnd()) {
    *error = "missing value after '='";
    return false;
  } else {
    if (!p.Quoted(&text, error)) return false;
    data.assign(text.begin(), text.end());
  }
  if (!p.AtEnd()) {
    *error = "unexpected text after the value";
    return false;
  }
  return !key->SetValue(name, type, std::move(data)) || entries.Add();
}

// Null with `error` for a line it cannot take, and null with `error` empty
// when a key it makes is one more than the count allows.
RegNode* ParseKeyLine(std::string_view line, RegNode* root, EntryCount& entries, std::string* error) {
  std::size_t end = line.find_last_not_of(" \t");
  if (end == std::string_view::npos || line[end] != ']') {
    *error = "a key line must end with ']'";
    return nullptr;
  }
  std::string_view path = line.substr(1, end - 1);
  if (path.empty()) {
    *error = "empty key path";
    return nullptr;
  }
  if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) >= kMaxKeyDepth) {
    *error = "a key path of more than " + std::to_string(kMaxKeyDepth) + " levels";
    return nullptr;
  }
  RegNode* node = root;
  while (true) {
    std::size_t sep = path.find('\\');
    std::string_view part = path.substr(0, sep);
    if (!ValidKeyName(part, error)) return nullptr;
    bool added = false;
    node = node->AddChild(part, &added);
    if (added && !entries.Add()) return nullptr;
    if (sep == std::string_view::npos) return node;
    path.remove_prefix(sep + 1);
  }
}

}  // namespace

RegNode::~RegNode() {
  // The subtree is taken apart here, a node at a time, so that its depth
  // does not decide how deep the stack goes (a node's destructor would
  // otherwise call its children's). The nodes wait in a list made of the
  // subkey maps' own entries, moved over without allocating: freeing takes
  // no memory, so it works while memory is out.
  struct AnyOrder {
    bool operator()(const std::string&, const std::string&) const { return false; }
  };
  std::multimap<std::string, std::unique_ptr<RegNode>, AnyOrder> pending;
  pending.merge(subkeys);
  while (!pending.empty()) {
    auto entry = pending.extract(pending.begin());
    pending.merge(entry.mapped()->subkeys);
  }  // `entry`: a node without subkeys
}

RegNode* RegNode::Child(std::string_view n) const {
  auto it = subkeys.find(FoldCase(n));
  return it == subkeys.end() ? nullptr : it->second.get();
}

RegNode* RegNode::AddChild(std::string_view n, bool* added) {
  auto [it, inserted] = subkeys.try_emplace(FoldCase(n));
  if (inserted) {
    try {
      it->second = std::make_unique<RegNode>();
      it->second->name = std::string(n);
    } catch (...) {
      subkeys.erase(it);  // no child without its node
      throw;
    }
  }
  if (added) *added = inserted;
  return it->second.get();
}

bool RegNode::RemoveChild(std::string_view n) { return subkeys.erase(FoldCase(n)) > 0; }

RegValue* RegNode::Value(std::string_view n) {
  auto it = valueIndex_.find(FoldCase(n));
  return it == valueIndex_.end() ? nullptr : &*it->second;
}

const RegValue* RegNode::Value(std::string_view n) const { return const_cast<RegNode*>(this)->Value(n); }

bool RegNode::SetValue(std::string_view n, DWORD type, std::vector<BYTE> data) {
  auto [it, added] = valueIndex_.try_emplace(FoldCase(n));
  if (added) {
    try {
      it->second = values_.insert(values_.end(), RegValue{std::string(n), 0, {}});
    } catch (...) {
      valueIndex_.erase(it);
      throw;
    }
  }
  it->second->type = type;
  it->second->data = std::move(data);
  return added;
}

bool RegNode::RemoveValue(std::string_view n) {
  auto it = valueIndex_.find(FoldCase(n));
  if (it == valueIndex_.end()) return false;
  values_.erase(it->second);
  valueIndex_.erase(it);
  return true;
}

void RegNode::ClearValues() {
  valueIndex_.clear();
  values_.clear();
}

bool ValidKeyName(std::string_view name, std::string* why) {
  if (name.empty()) {
    *why = "empty key name";
    return false;
  }
  if (name.size() > kMaxKeyName) {
    *why = "key name longer than 255 bytes";
    return false;
  }
  for (char c : name) {
    if (c == '\\' || IsControl(static_cast<unsigned char>(c))) {
      *why = "key name with a backslash or a control character";
      return false;
    }
  }
  return true;
}

bool ValidValueName(std::string_view name, std::string* why) {
  if (name.size() > kMaxValueName) {
    *why = "value name longer than 16383 bytes";
    return false;
  }
  if (name.find('\0') != std::string_view::npos) {
    *why = "value name with a NUL character";
    return false;
  }
  return true;
}

std::string FormatHive(const RegNode& root, std::string_view hiveName, std::size_t* entries) {
  std::string out = "; mezt48 registry hive ";
  out += hiveName;
  out +=
      "\n; [key path] lines, then one value a line: @ or \"name\" = \"text\", expand:\"text\","
      "\n; dword:0000002a, hex:01,02 or hex(type):01,02\n";
  std::size_t count = 0;
  AppendKeys(out, root, count);
  if (entries) *entries = count;
  return out;
}

HiveText ParseHive(std::string_view text, RegNode* root, std::string* error) {
  RegNode* current = nullptr;
  EntryCount entries;
  std::size_t lineNo = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // editors may add a byte-order mark
  while (!text.empty()) {
    ++lineNo;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (line[0] == ';' || line[0] == '#') continue;
    if (!current && IsRegFileHeader(line)) continue;
    std::string why;
    bool ok = true;
    if (line[0] == '[') {
      current = ParseKeyLine(line, root, entries, &why);
      ok = current != nullptr;
    } else if (line[0] == '@' || line[0] == '"') {
      if (!current) {
        why = "a value before the first [key] line";
        ok = false;
      } else {
        ok = ParseValueLine(line, current, entries, &why);
      }
    } else {
      why = "expected a [key] line or a value line";
      ok = false;
    }
    if (!ok && why.empty()) return HiveText::kTooManyEntries;
    if (!ok) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      return HiveText::kDamaged;
    }
  }
  return HiveText::kRead;
}

}  // namespace mezt48::com
