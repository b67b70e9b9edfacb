// Reading the store file: XML (pugixml) into StoreData, checked strictly so
// that a typing error in the file is reported with its line instead of being
// ignored.
#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include <fcntl.h>

#include "mezt48/platform/iviconfig_data.h"
#include "platform/outside_text.h"
#include "platform/regular_file.h"
#include "store_text.h"

namespace mezt48::iviconfig {

namespace {

// Thrown inside the reader only; ParseStoreXml turns it into its result.
struct XmlFault {
  // Position in the XML text as pugixml counts it, negative where it knows none; LineOf turns it
  // into a line number.
  std::ptrdiff_t offset;
  std::string message;
};

// Good for one document: the name indexes and the pending references grow as elements are read. It
// fills `out_` as it goes, so after a fault `out_` holds part of a store; ParseStore therefore
// gives it a local StoreData.
class Reader {
 public:
  explicit Reader(StoreData& out) : out_(out) {}

  void ReadRoot(const pugi::xml_node& root) {
    if (std::strcmp(root.name(), "IviConfigStore") != 0)
      Fail(root, "the root element must be <IviConfigStore>, not <" + OutsideText(root.name()) + ">");
    CheckAttributes(root, {"version"});
    // The version may be left out and then counts as 1; if present it must be exactly "1".
    if (pugi::xml_attribute v = root.attribute("version"); v && std::strcmp(v.value(), "1") != 0)
      Fail(root, "unsupported store file version '" + OutsideText(v.value()) + "' (this reader knows version 1)");
    for (const pugi::xml_node& n : Elements(root)) {
      std::string_view tag = n.name();
      if (tag == "HardwareAsset") {
        CheckAttributes(n, {"name", "ioResourceDescriptor"});
        // The descriptor is optional: pugixml gives an empty string as the value of an attribute
        // that is not there.
        out_.hardwareAssets.push_back({UniqueName(n, assets_, "hardware asset"),
                                       n.attribute("ioResourceDescriptor").value()});
        NoChildren(n);
      } else if (tag == "SoftwareModule") {
        ReadSoftwareModule(n);
      } else if (tag == "DriverSession") {
        ReadDriverSession(n);
      } else if (tag == "LogicalName") {
        CheckAttributes(n, {"name", "session"});
        out_.logicalNames.push_back({UniqueName(n, logicalNames_, "logical name"), Required(n, "session")});
        // Required has just refused an empty session, so unlike the references of a driver session
        // this one is always recorded.
        Reference(n, "session", Pending::kSession, "driver session");
        NoChildren(n);
      } else {
        UnknownElement(n, "<IviConfigStore>");
      }
    }
    // References are checked once everything is read, so the order of the
    // elements in the file does not matter.
    for (const Pending& p : references_) {
      // Each kind of reference is checked against the names of its own kind, without letter case,
      // so session="SCOPE" finds a driver session named "scope". A hardware asset of that name
      // would not satisfy it.
      const NameIndex& names = p.kind == Pending::kModule ? modules_ : p.kind == Pending::kAsset ? assets_ : sessions_;
      if (!names.Contains(p.name))
        throw XmlFault{p.offset, p.what + " '" + OutsideText(p.name) + "' is not defined in the store"};
    }
  }

 private:
  // A reference met while reading, to be checked at the end. It keeps the offset of the element
  // that made it, so that the message gives that line and not the end of the file.
  struct Pending {
    enum Kind { kModule, kAsset, kSession } kind;
    std::string name;
    std::string what;
    std::ptrdiff_t offset;
  };

  // Marked noreturn because callers rely on it: Boolean, for one, ends in a call to Fail with no
  // return after it.
  [[noreturn]] static void Fail(const pugi::xml_node& n, std::string message) {
    throw XmlFault{n.offset_debug(), std::move(message)};
  }

  // Collects the child elements and refuses text between them. The whole list is checked before
  // the caller reads the first child, so stray text is reported ahead of a fault inside a child.
  // Nodes that are neither elements nor text, such as comments, are passed over.
  static std::vector<pugi::xml_node> Elements(const pugi::xml_node& parent) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n : parent.children()) {
      if (n.type() == pugi::node_element) {
        out.push_back(n);
      } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        // Line breaks and indentation between elements are text as well and must pass; only what
        // is left after trimming counts.
        if (!TrimSpace(n.value()).empty())
          Fail(n,
               "unexpected text '" + OutsideText(TrimSpace(n.value())) + "' in <" + OutsideText(parent.name()) + ">");
      }
    }
    return out;
  }

  // Refuses text too, through Elements: <HardwareAsset name="a">x</HardwareAsset> fails on the
  // "x".
  static void NoChildren(const pugi::xml_node& n) {
    std::vector<pugi::xml_node> children = Elements(n);
    if (!children.empty()) UnknownElement(children.front(), "<" + OutsideText(n.name()) + ">");
  }

  [[noreturn]] static void UnknownElement(const pugi::xml_node& n, const std::string& where) {
    Fail(n, "unknown element <" + OutsideText(n.name()) + "> in " + where);
  }

  // Attribute names are compared exactly, with letter case: "Name" is refused where "name" is
  // allowed. A new attribute must be added to the list of its element here as well as read, or
  // files that use it are rejected.
  static void CheckAttributes(const pugi::xml_node& n, std::initializer_list<std::string_view> allowed) {
    for (const pugi::xml_attribute& a : n.attributes()) {
      bool ok = false;
      for (std::string_view name : allowed) ok = ok || name == a.name();
      if (!ok) Fail(n, "unknown attribute '" + OutsideText(a.name()) + "' on <" + OutsideText(n.name()) + ">");
    }
  }

  // A missing attribute and an empty one are the same fault. A value of spaces alone passes here;
  // Integer and Real trim it and refuse it themselves.
  static std::string Required(const pugi::xml_node& n, const char* attribute) {
    pugi::xml_attribute a = n.attribute(attribute);
    if (!a || a.value()[0] == '\0')
      Fail(n, "<" + OutsideText(n.name()) + "> needs a non-empty '" + attribute + "' attribute");
    return a.value();
  }

  // The element's name, which none of its siblings (`seen`) may have.
  static std::string UniqueName(const pugi::xml_node& n, NameIndex& seen, const char* what) {
    std::string name = Required(n, "name");
    // Insert tests and records in one step. The comparison ignores letter case, so "Scope" after
    // "scope" is a duplicate; FindByName, which compares alike, could never reach the second one.
    if (!seen.Insert(name)) Fail(n, std::string("duplicate ") + what + " name '" + OutsideText(name) + "'");
    return name;
  }

  // The fallback is for an absent attribute only. One that is present must be true, false, 1 or 0,
  // with no spaces around it; an empty one is an error.
  static bool Boolean(const pugi::xml_node& n, const char* attribute, bool fallback) {
    pugi::xml_attribute a = n.attribute(attribute);
    if (!a) return fallback;
    std::string_view v = a.value();
    if (EqualsNoCase(v, "true") || v == "1") return true;
    if (EqualsNoCase(v, "false") || v == "0") return false;
    Fail(n, "'" + std::string(attribute) + "' must be true or false, not '" + OutsideText(v) + "'");
  }

  static std::int32_t Integer(const pugi::xml_node& n, const char* attribute) {
    std::string text = Required(n, attribute);
    std::string_view v = TrimSpace(text);
    // std::from_chars reads a minus sign but neither a plus sign nor leading spaces, so both are
    // taken off first: " +5 " is read as 5.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // All of the text must be used up: for "12x" from_chars reads 12, stops at the x and reports
    // no error, so the end pointer is what shows the fault. A value beyond the range, such as
    // 2147483648, shows in `ec`.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty())
      Fail(n, "'" + std::string(attribute) + "' must be a whole number from -2147483648 to 2147483647, not '" +
                  OutsideText(text) + "'");
    return value;
  }

  static double Real(const pugi::xml_node& n, const char* attribute) {
    std::string text = Required(n, attribute);
    std::string_view v = TrimSpace(text);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    double value = 0;
    // from_chars ignores the locale, so the decimal sign is always a point and a file reads the
    // same on every system. "1e-3" is accepted; "1,5" stops at the comma and is refused.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || end != v.data() + v.size() || v.empty())
      Fail(n, "'" + std::string(attribute) + "' must be a number, not '" + OutsideText(text) + "'");
    return value;
  }

  // Only records the name. An absent or empty attribute means that the session refers to nothing,
  // which is allowed.
  void Reference(const pugi::xml_node& n, const char* attribute, Pending::Kind kind, const char* what) {
    pugi::xml_attribute a = n.attribute(attribute);
    if (a && a.value()[0] != '\0') references_.push_back({kind, a.value(), what, n.offset_debug()});
  }

  // `depth`: the Structures around the component. A store nested deeper
  // than the bound is refused rather than read (and later walked) by as
  // many nested calls as it has levels.
  DataComponent ReadDataComponent(const pugi::xml_node& n, NameIndex& siblings, int depth) {
    // "value" is let through for every type here; the branches below decide which types may or
    // must have one.
    CheckAttributes(n, {"name", "type", "value"});
    DataComponent c;
    c.name = UniqueName(n, siblings, "data component");
    c.type = Required(n, "type");
    bool hasValue = static_cast<bool>(n.attribute("value"));
    if (EqualsNoCase(c.type, "Structure")) {
      if (hasValue) Fail(n, "a Structure has no 'value'; its settings are <DataComponent> elements inside it");
      // The outermost Structure has depth 0, so exactly kMaxStructureDepth of them can nest. With
      // a bound of 2, those at depth 0 and 1 are read and one at depth 2 is refused, while a
      // String at depth 2 is still fine.
      if (depth >= kMaxStructureDepth)
        Fail(n, "Structures nest deeper than " + std::to_string(kMaxStructureDepth) + " levels");
      // A fresh index for each Structure: names must differ among siblings only, and the same name
      // may occur again one level down.
      NameIndex names;
      for (const pugi::xml_node& child : Elements(n)) {
        if (std::strcmp(child.name(), "DataComponent") != 0) UnknownElement(child, "a Structure");
        c.components.push_back(ReadDataComponent(child, names, depth + 1));
      }
      // Returns ahead of NoChildren below, since a Structure is the one type that may hold
      // elements.
      return c;
    }
    NoChildren(n);
    if (EqualsNoCase(c.type, "String")) {
      // A String without a value is taken as an empty one, while Integer and Real insist on the
      // attribute through Required.
      c.text = n.attribute("value").value();
    } else if (EqualsNoCase(c.type, "Integer")) {
      c.integer = Integer(n, "value");
    } else if (EqualsNoCase(c.type, "Real")) {
      c.real = Real(n, "value");
    } else if (EqualsNoCase(c.type, "Boolean")) {
      // Checked here because Boolean would quietly return its fallback for a missing attribute;
      // after this test the `false` passed below is never used.
      if (!hasValue) Fail(n, "a Boolean needs a 'value' attribute");
      c.boolean = Boolean(n, "value", false);
    } else if (hasValue) {
      // A type not known here is kept, with its name and type alone. A value is refused, since
      // there is no field to keep it in and it would be lost without notice.
      Fail(n, "a data component of type '" + OutsideText(c.type) + "' has no 'value'");
    }
    return c;
  }

  void ReadSoftwareModule(const pugi::xml_node& n) {
    CheckAttributes(n, {"name"});
    SoftwareModule m;
    m.name = UniqueName(n, modules_, "software module");
    // Two indexes that live as long as this one module: a component and a physical name may share
    // a name, and so may components of different modules.
    NameIndex components, physicalNames;
    for (const pugi::xml_node& child : Elements(n)) {
      std::string_view tag = child.name();
      if (tag == "DataComponent") {
        m.dataComponents.push_back(ReadDataComponent(child, components, 0));
      } else if (tag == "PhysicalName") {
        CheckAttributes(child, {"name", "rcName"});
        m.physicalNames.push_back(
            {UniqueName(child, physicalNames, "physical name"), child.attribute("rcName").value()});
        NoChildren(child);
      } else {
        UnknownElement(child, "<SoftwareModule>");
      }
    }
    // Added once all its children are read; a fault in one of them leaves by exception before
    // this.
    out_.softwareModules.push_back(std::move(m));
  }

  void ReadDriverSession(const pugi::xml_node& n) {
    CheckAttributes(n, {"name", "softwareModule", "hardwareAsset", "cache", "interchangeCheck", "queryInstrStatus",
                        "rangeCheck", "recordCoercions", "simulate", "driverSetup"});
    DriverSession s;
    s.name = UniqueName(n, sessions_, "driver session");
    // Both names are optional and stay empty if absent; the Reference calls below have those that
    // are set looked up at the end.
    s.softwareModule = n.attribute("softwareModule").value();
    s.hardwareAsset = n.attribute("hardwareAsset").value();
    Reference(n, "softwareModule", Pending::kModule, "software module");
    Reference(n, "hardwareAsset", Pending::kAsset, "hardware asset");
    // The fallback is the value that DriverSession itself starts with, so the defaults of the
    // flags are kept in one place, in that type.
    s.cache = Boolean(n, "cache", s.cache);
    s.interchangeCheck = Boolean(n, "interchangeCheck", s.interchangeCheck);
    s.queryInstrStatus = Boolean(n, "queryInstrStatus", s.queryInstrStatus);
    s.rangeCheck = Boolean(n, "rangeCheck", s.rangeCheck);
    s.recordCoercions = Boolean(n, "recordCoercions", s.recordCoercions);
    s.simulate = Boolean(n, "simulate", s.simulate);
    s.driverSetup = n.attribute("driverSetup").value();
    NameIndex components, virtualNames;
    for (const pugi::xml_node& child : Elements(n)) {
      std::string_view tag = child.name();
      if (tag == "DataComponent") {
        s.dataComponents.push_back(ReadDataComponent(child, components, 0));
      } else if (tag == "VirtualName") {
        CheckAttributes(child, {"name", "mapTo"});
        VirtualName v;
        v.name = UniqueName(child, virtualNames, "virtual name");
        // Must not be empty, unlike the rcName of a physical name, which may be left out.
        v.mapTo = Required(child, "mapTo");
        for (const pugi::xml_node& r : Elements(child)) {
          if (std::strcmp(r.name(), "VirtualRange") != 0) UnknownElement(r, "<VirtualName>");
          CheckAttributes(r, {"name", "min", "max", "startingPhysicalIndex"});
          NoChildren(r);
          // The name of a range is optional and not checked for duplicates; the three numbers are
          // required. A braced list is evaluated from left to right, so where several are bad,
          // "min" is reported first.
          v.ranges.push_back(
              {r.attribute("name").value(), Integer(r, "min"), Integer(r, "max"), Integer(r, "startingPhysicalIndex")});
        }
        s.virtualNames.push_back(std::move(v));
      } else {
        UnknownElement(child, "<DriverSession>");
      }
    }
    out_.driverSessions.push_back(std::move(s));
  }

  // Belongs to the caller and must outlive the reader.
  StoreData& out_;
  std::vector<Pending> references_;
  // The names of the top-level elements, for duplicates and references.
  NameIndex assets_, modules_, sessions_, logicalNames_;
};

// The failure of a read that ran out of memory (what it held is given
// back by then). Where no memory is left for the text either, the text is
// empty: a caller says that memory ran out in words of its own.
HRESULT OutOfMemory(std::string_view fileName, std::string* error) noexcept {
  if (error) {
    try {
      *error = OutsideText(fileName) + ": memory ran out while reading it";
    } catch (const std::bad_alloc&) {
      // clear() needs no memory, so this function keeps its noexcept promise even when composing
      // the text fails.
      error->clear();
    }
  }
  return E_OUTOFMEMORY;
}

// Whether `xml` holds more tags and attributes than kMaxStoreMarkup, as its
// '<' and '=' characters count them.
bool HoldsTooMuchMarkup(std::string_view xml) {
  // Counts at least as many as there are: each element needs a '<' and each attribute a '='. <a
  // b="1"></a> counts as 3, because its closing tag has a '<' too, and such characters inside
  // comments or values add to it.
  std::size_t count = 0;
  for (char c : xml) count += c == '<' || c == '=';
  return count > kMaxStoreMarkup;
}

int LineOf(std::string_view text, std::ptrdiff_t offset) {
  if (offset < 0) return 1;
  // An offset past the end is cut to the length of the text, so the loop never reads beyond it.
  std::size_t end = std::min(text.size(), static_cast<std::size_t>(offset));
  int line = 1;
  for (std::size_t i = 0; i < end; ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// ParseStoreXml but for memory running out, which leaves it as
// std::bad_alloc (pugixml's report of it too).
HRESULT ParseStore(std::string_view xml, std::string_view fileName, StoreData* out, std::string* error) {
  // What the document becomes in memory is bounded by its tags and
  // attributes, not by its size alone: the node of an empty element "<a/>"
  // takes sixteen times its text.
  if (HoldsTooMuchMarkup(xml)) {
    if (error)
      *error = OutsideText(fileName) +
               ": its tags and attributes, counted as its '<' and '=' characters, are more than " +
               std::to_string(kMaxStoreMarkup) +
               ", the most a store read here may hold; keep in it only the driver sessions, software modules, "
               "hardware assets and logical names in use";
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  // Composes the message as "file:line: message" and returns the result code, so each failure
  // below is a single return. `xml` must be the very text that was parsed, or the line would be
  // wrong.
  auto fail = [&](std::ptrdiff_t offset, const std::string& message) {
    // The message quotes the file's text in parts, each bounded where the
    // message was composed: it is taken whole.
    if (error) *error = OutsideText(fileName) + ":" + std::to_string(LineOf(xml, offset)) + ": " + message;
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  };
  pugi::xml_document doc;
  // No EOL conversion: offsets then count the lines of the file as it is.
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_eol, pugi::encoding_utf8);
  // Tested apart from the other failures, so that lack of memory is not reported as a malformed
  // file.
  if (parsed.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!parsed) return fail(parsed.offset, "not well-formed XML: " + OutsideText(parsed.description()));
  pugi::xml_node root = doc.document_element();
  if (!root) return fail(0, "no root element");
  // Filled apart from `*out`, which is assigned only after the references are checked too: a
  // failed call leaves the caller's data untouched.
  StoreData data;
  try {
    Reader(data).ReadRoot(root);
  } catch (const XmlFault& f) {
    // The only place that catches XmlFault; ReadRoot must not be called outside this try, or the
    // fault would escape to callers that expect an HRESULT.
    return fail(f.offset, f.message);
  }
  *out = std::move(data);
  return S_OK;
}

}  // namespace

// `out` is required and `error` may be null. Lack of memory comes back as E_OUTOFMEMORY, bad
// contents as ERROR_INVALID_DATA, so a caller can tell the two apart.
HRESULT ParseStoreXml(std::string_view xml, std::string_view fileName, StoreData* out, std::string* error) {
  if (!out) return E_POINTER;
  try {
    return ParseStore(xml, fileName, out, error);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(fileName, error);
  }
}

namespace {

// Builds the document. pugixml makes no node, name or value where memory
// runs out (an empty node or attribute instead, and a false result), so
// each is checked: std::bad_alloc rather than a text with parts missing.
class Writer {
 public:
  // Creating the node and naming it can each run out of memory, so both are tested.
  static pugi::xml_node Child(pugi::xml_node parent, const char* name) {
    pugi::xml_node n = parent.append_child(pugi::node_element);
    if (!n || !n.set_name(name)) throw std::bad_alloc();
    return n;
  }
  static void Attribute(pugi::xml_node n, const char* name, const char* value) {
    pugi::xml_attribute a = n.append_attribute(name);
    // Every name written here has characters: an empty one was not made.
    if (!a || !*a.name() || !a.set_value(value)) throw std::bad_alloc();
  }
  static void Attribute(pugi::xml_node n, const char* name, const std::string& value) {
    Attribute(n, name, value.c_str());
  }
  static void Flag(pugi::xml_node n, const char* name, bool value) { Attribute(n, name, value ? "true" : "false"); }
  // Leaves out an attribute that would be empty. Use it for optional attributes only: the reader
  // turns a missing one back into empty text, but rejects the file where a required one is
  // missing.
  static void Text(pugi::xml_node n, const char* name, const std::string& value) {
    if (!value.empty()) Attribute(n, name, value);
  }
  static void Number(pugi::xml_node n, const char* name, double value) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // 0.1 as "0.1", with a decimal point in every locale. That takes far fewer than the 64
    // characters of the buffer.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Attribute(n, name, std::string(buffer, ec == std::errc() ? end : buffer));
  }

  // Mirrors ReadDataComponent: the type decides which field is written as "value". A component of
  // another type gets none, as the reader would refuse it. A type added to one of the two must be
  // added to the other.
  static void Components(pugi::xml_node parent, const std::vector<DataComponent>& components) {
    for (const DataComponent& c : components) {
      pugi::xml_node n = Child(parent, "DataComponent");
      Attribute(n, "name", c.name);
      Attribute(n, "type", c.type);
      if (EqualsNoCase(c.type, "String")) Attribute(n, "value", c.text);
      if (EqualsNoCase(c.type, "Integer")) Attribute(n, "value", std::to_string(c.integer));
      if (EqualsNoCase(c.type, "Real")) Number(n, "value", c.real);
      if (EqualsNoCase(c.type, "Boolean")) Flag(n, "value", c.boolean);
      // Calls itself once for each level of nesting; data read from a file has its depth bounded
      // by the reader.
      if (EqualsNoCase(c.type, "Structure")) Components(n, c.components);
    }
  }
};

// The saved text. pugixml's writer cannot fail: memory that runs out for
// the text is kept here, and the text given up after the save.
class TextWriter : public pugi::xml_writer {
 public:
  // pugixml hands over the text in pieces. Once one is lost the later ones are dropped as well,
  // since adding them would leave a gap in the middle. The exception is held back here so that it
  // does not pass through the library's code.
  void write(const void* data, std::size_t size) override {
    if (outOfMemory_) return;
    try {
      text_.append(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
    }
  }
  // Callable on an rvalue only, because it moves the text out and leaves the writer spent. This is
  // where a failure during the save comes to light, so the text has to be fetched this way.
  std::string Text() && {
    if (outOfMemory_) throw std::bad_alloc();
    return std::move(text_);
  }

 private:
  std::string text_;
  bool outOfMemory_ = false;
};

}  // namespace

// Writes what ParseStoreXml reads. Elements are grouped by kind, each kind in the order of its
// vector, so a file read and written again may have its elements rearranged; the reader accepts
// them in either order. Throws std::bad_alloc where memory runs out.
std::string WriteStoreXml(const StoreData& data) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  if (!decl) throw std::bad_alloc();
  Writer::Attribute(decl, "version", "1.0");
  Writer::Attribute(decl, "encoding", "UTF-8");
  pugi::xml_node root = Writer::Child(doc, "IviConfigStore");
  // The one version that ReadRoot accepts; a change here needs the same change there.
  Writer::Attribute(root, "version", "1");
  for (const HardwareAsset& a : data.hardwareAssets) {
    pugi::xml_node n = Writer::Child(root, "HardwareAsset");
    Writer::Attribute(n, "name", a.name);
    // Left out when empty, as an absent descriptor reads back as empty.
    Writer::Text(n, "ioResourceDescriptor", a.ioResourceDescriptor);
  }
  for (const SoftwareModule& m : data.softwareModules) {
    pugi::xml_node n = Writer::Child(root, "SoftwareModule");
    Writer::Attribute(n, "name", m.name);
    for (const PhysicalName& p : m.physicalNames) {
      pugi::xml_node pn = Writer::Child(n, "PhysicalName");
      Writer::Attribute(pn, "name", p.name);
      Writer::Text(pn, "rcName", p.rcName);
    }
    // Components follow the physical names whatever their order in the file was; each list keeps
    // its own order.
    Writer::Components(n, m.dataComponents);
  }
  for (const DriverSession& s : data.driverSessions) {
    pugi::xml_node n = Writer::Child(root, "DriverSession");
    Writer::Attribute(n, "name", s.name);
    Writer::Text(n, "softwareModule", s.softwareModule);
    Writer::Text(n, "hardwareAsset", s.hardwareAsset);
    // Flags are written even when they equal the default, so the file keeps its meaning should a
    // default of DriverSession change.
    Writer::Flag(n, "cache", s.cache);
    Writer::Flag(n, "interchangeCheck", s.interchangeCheck);
    Writer::Flag(n, "queryInstrStatus", s.queryInstrStatus);
    Writer::Flag(n, "rangeCheck", s.rangeCheck);
    Writer::Flag(n, "recordCoercions", s.recordCoercions);
    Writer::Flag(n, "simulate", s.simulate);
    Writer::Text(n, "driverSetup", s.driverSetup);
    for (const VirtualName& v : s.virtualNames) {
      pugi::xml_node vn = Writer::Child(n, "VirtualName");
      Writer::Attribute(vn, "name", v.name);
      // Required by the reader and so written with Attribute, while the optional name of a range
      // goes through Text.
      Writer::Attribute(vn, "mapTo", v.mapTo);
      for (const VirtualRange& r : v.ranges) {
        pugi::xml_node rn = Writer::Child(vn, "VirtualRange");
        Writer::Text(rn, "name", r.name);
        Writer::Attribute(rn, "min", std::to_string(r.min));
        Writer::Attribute(rn, "max", std::to_string(r.max));
        Writer::Attribute(rn, "startingPhysicalIndex", std::to_string(r.startingPhysicalIndex));
      }
    }
    Writer::Components(n, s.dataComponents);
  }
  for (const LogicalName& l : data.logicalNames) {
    pugi::xml_node n = Writer::Child(root, "LogicalName");
    Writer::Attribute(n, "name", l.name);
    Writer::Attribute(n, "session", l.session);
  }
  TextWriter out;
  // Indents by two spaces for people who edit the file; the reader passes over the white space
  // this puts between elements.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return std::move(out).Text();
}

HRESULT LoadStoreFile(const std::string& path, StoreData* out, std::string* error) {
  try {
    RegularFile file;
    std::string contents;
    // ReadAll runs only after a successful Open; a failure of either is then told by Error() and
    // Why().
    if (!file.Open(path, O_RDONLY) || !file.ReadAll(&contents)) {
      const int e = file.Error();
      // ENOENT means that the file or a folder on the way is missing, ENOTDIR that a part of the
      // path before the last is not a folder. They share one message but keep different result
      // codes.
      if (e == ENOENT || e == ENOTDIR) {
        if (error) *error = OutsideText(path) + ": no such file";
        return HRESULT_FROM_WIN32(e == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
      }
      if (error) *error = OutsideText(path) + ": cannot read the file: " + OutsideText(file.Why());
      // A denied access has a code of its own; every other failure to open or read becomes
      // ERROR_CANTREAD.
      return HRESULT_FROM_WIN32(e == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD);
    }
    // All of the text is in memory by now, so the file need not stay open during the parse.
    file.Close();
    return ParseStoreXml(contents, path, out, error);
  } catch (const std::bad_alloc&) {
    // Catches what runs out while the file is opened and read or a message is composed;
    // ParseStoreXml deals with its own shortage and returns the same code.
    return OutOfMemory(path, error);
  }
}

}  // namespace mezt48::iviconfig
