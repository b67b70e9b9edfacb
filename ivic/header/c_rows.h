// The rows of the C interface as constant data, for the programs that
// write from them: mezt48.h (ivic/header/mezt48_header.cpp, at build time)
// and the reference pages of docs/reference (tests/reference). The function
// rows (ivic/functions.def), the attribute rows (ivic/attributes.def) and
// the notes for C users (ivic/header_notes.def), each in row order, and the
// naming rules both programs share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_text.h"
#include "ivic/export_shapes.h"

namespace mezt48::c_rows {

// One exported function of the function rows. Interface and Method are
// empty for the functions written by hand, whose `help` says what they
// do; a function that calls one COM member has that member's help string
// instead (the member rows). `params` is the C parameter list in
// parentheses.
struct FunctionRow {
  const char* name;
  const char* params;
  const char* interface;
  const char* method;
  const char* help;
  bool step;  // takes the caller's Step selector after the session
  // A hand-written function's COM member, through which it reaches the
  // instrument: "IIviDriver, Initialize", or "".
  const char* reaches;
  // A function row's parameter groups as written, "(RESERVED, ViInt32,
  // Reserved), (NAME, _, Name)" (ivic/export_shapes.h), or "".
  const char* kinds;
};
inline constexpr FunctionRow kFunctions[] = {
#define MEZT48_IVIC_FUNCTION(Name, Params, Help, ...) {#Name, #Params, "", "", Help, false, #__VA_ARGS__, ""},
#define MEZT48_IVIC_CALL(Name, Interface, Method, ...)                                                          \
  {#Name, MEZT48_IVIC_TEXT((ViSession Vi MEZT48_IVIC_PARAMS(__VA_ARGS__))), #Interface, #Method, nullptr, false, \
   "", #__VA_ARGS__},
#define MEZT48_IVIC_STEP_CALL(Name, Method, ...)                                                                \
  {#Name, MEZT48_IVIC_TEXT((ViSession Vi, MEZT48_IVIC_SELECTOR_PARAM MEZT48_IVIC_PARAMS(__VA_ARGS__))), \
   "IMelcaroZt48Step", #Method, nullptr, true, "", #__VA_ARGS__},
#include "ivic/functions.def"
};

// The names of a function row's parameters of one kind ("RESERVED"), in
// order.
inline std::vector<std::string> ParamsOfKind(const FunctionRow& f, std::string_view kind) {
  std::vector<std::string> names;
  std::string_view groups = f.kinds;
  for (std::size_t open = groups.find('('); open != std::string_view::npos; open = groups.find('(', open + 1)) {
    const std::size_t close = groups.find(')', open);
    if (close == std::string_view::npos) break;
    const std::string_view group = groups.substr(open + 1, close - open - 1);
    const std::size_t first = group.find(','), last = group.rfind(',');
    if (first == std::string_view::npos || group.substr(0, first) != kind) continue;
    std::string_view name = group.substr(last + 1);
    while (name.starts_with(' ')) name.remove_prefix(1);
    names.emplace_back(name);
  }
  return names;
}

// One attribute row; getForm and setForm are the export forms of its
// accessor kinds (NONE, BARE or SELECTOR, ivic/export_shapes.h).
struct AttributeRow {
  unsigned long id;
  const char* type;
  const char* interface;
  const char* property;
  const char* getter;
  const char* setter;
  const char* getForm;
  const char* setForm;
  const char* name;
  bool exports;
  const char* setName;  // the Set export's name
  const char* file;     // the row file, one per interface group
};
#define MEZT48_IVIC_HAS_EXPORTS_EXPORTS true
#define MEZT48_IVIC_HAS_EXPORTS_NO_EXPORTS false
inline constexpr AttributeRow kAttributes[] = {
#define MEZT48_IVIC_ATTRIBUTE(Id, Type, Interface, Property, Getter, Setter, Name, Exports, ...)           \
  {Id,                                                                                                     \
   #Type,                                                                                                  \
   #Interface,                                                                                             \
   #Property,                                                                                              \
   #Getter,                                                                                                \
   #Setter,                                                                                                \
   MEZT48_IVIC_TEXT(MEZT48_IVIC_EXPORT_FORM_##Getter),                                                     \
   MEZT48_IVIC_TEXT(MEZT48_IVIC_EXPORT_FORM_##Setter),                                                     \
   #Name,                                                                                                  \
   MEZT48_IVIC_HAS_EXPORTS_##Exports,                                                                      \
   MEZT48_IVIC_TEXT(MEZT48_IVIC_SET_NAME(Name, __VA_ARGS__)),                                              \
   __FILE__},
#include "ivic/attributes.def"
};
#undef MEZT48_IVIC_HAS_EXPORTS_EXPORTS
#undef MEZT48_IVIC_HAS_EXPORTS_NO_EXPORTS

// The notes for C users: the names each is for, "(a, b)", and its text.
struct NoteRow {
  const char* names;
  const char* text;
};
inline constexpr NoteRow kNotes[] = {
#define MEZT48_IVIC_NOTE(Names, text) {#Names, text},
#include "ivic/header_notes.def"
};

// The C parameters of the typed attribute exports of each C type.
struct TypeShape {
  std::string_view type;
  const char* getParams;
  const char* setParams;
};
#define MEZT48_IVIC_SHAPE(Type) \
  {#Type, MEZT48_IVIC_TEXT(MEZT48_IVIC_GET_PARAMS_##Type), MEZT48_IVIC_TEXT(MEZT48_IVIC_SET_PARAMS_##Type)}
inline constexpr TypeShape kShapes[] = {MEZT48_IVIC_SHAPE(ViInt32), MEZT48_IVIC_SHAPE(ViReal64),
                                        MEZT48_IVIC_SHAPE(ViBoolean), MEZT48_IVIC_SHAPE(ViString)};
#undef MEZT48_IVIC_SHAPE

inline const TypeShape* ShapeOf(std::string_view type) {
  for (const auto& s : kShapes)
    if (s.type == type) return &s;
  return nullptr;
}

// Whether an accessor's export form gives an accessor (and, for a row with
// EXPORTS, an export).
inline bool HasAccessor(std::string_view form) { return form != "NONE"; }

// The access a row offers: "read/write", "read-only" or "write-only".
inline const char* Access(const AttributeRow& a) {
  bool get = HasAccessor(a.getForm);
  bool set = HasAccessor(a.setForm);
  return get && set ? "read/write" : get ? "read-only" : "write-only";
}

// The names of a row's typed exports, mezt48_Get<Name> and
// mezt48_Set<SetName>.
inline std::string GetExport(const AttributeRow& a) { return std::string("mezt48_Get") + a.name; }
inline std::string SetExport(const AttributeRow& a) { return std::string("mezt48_Set") + a.setName; }

// The C parameters of a typed export of `form` (BARE or SELECTOR) whose
// parameters after the session (and the selector) are `params`.
inline std::string ExportParams(std::string_view form, const char* params) {
  std::string list = "ViSession Vi, ";
  if (form == "SELECTOR") list += MEZT48_IVIC_TEXT(MEZT48_IVIC_SELECTOR_PARAM) ", ";
  return list + params;
}

// "IdQueryNotSupported" -> "ID_QUERY_NOT_SUPPORTED", "IoGeneral" -> "IO_GENERAL",
// "TerminalcCheck2" -> "TERMINALC_CHECK2".
inline std::string UpperSnake(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = c >= 'A' && c <= 'Z';
    if (upper && i > 0) {
      char prev = name[i - 1];
      bool prevLowerOrDigit = (prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9');
      bool nextLower = i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
      bool prevUpper = prev >= 'A' && prev <= 'Z';
      if (prevLowerOrDigit || (prevUpper && nextLower)) out += '_';
    }
    out += mezt48::AsciiToUpper(c);
  }
  return out;
}

// The attribute ID macro of a row: MEZT48_ATTR_<NAME>.
inline std::string AttributeMacro(const AttributeRow& a) { return "MEZT48_ATTR_" + UpperSnake(a.name); }

// "(ViSession Vi, ViInt32* X)" without its parentheses, and without the
// blank that the expansion of a row's parameter kinds leaves before a comma.
inline std::string Inner(std::string_view params) {
  if (params.size() >= 2 && params.front() == '(' && params.back() == ')') params = params.substr(1, params.size() - 2);
  std::string out(params);
  for (std::size_t at; (at = out.find(" ,")) != std::string::npos;) out.erase(at, 1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Calls f(name) for each name of a note's "(a, b)" list, blanks trimmed.
template <class F>
void ForEachNoteName(const NoteRow& note, F&& f) {
  std::string_view names = note.names;
  if (names.starts_with('(') && names.ends_with(')')) names = names.substr(1, names.size() - 2);
  while (!names.empty()) {
    std::size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (name.starts_with(' ')) name.remove_prefix(1);
    while (name.ends_with(' ')) name.remove_suffix(1);
    f(std::string(name));
  }
}

}  // namespace mezt48::c_rows
