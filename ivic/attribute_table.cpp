// The attribute table, expanded from ivic/attributes.def, and the ten typed
// attribute functions that reach every attribute through it.
#include "ivic/attribute_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <type_traits>

#include "MelcaroZt48.h"
#include "base/messages.h"
#include "ivic/accessors.h"
#include "ivic/export_shapes.h"
#include "ivic/ivic.h"

namespace mezt48 {
namespace {

using namespace ivic_accessors;

// Each accessor kind of the rows, as the accessor it instantiates.
#define MEZT48_IVIC_GETTER_NONE(Type, Interface, Property) nullptr
// The row macro near the end of the table pastes a row's Getter column onto MEZT48_IVIC_GETTER_,
// so the word in that column must match one of these suffixes or the row does not compile. All
// kinds take the same three arguments, whether or not they use them.
#define MEZT48_IVIC_GETTER_PLAIN(Type, Interface, Property) \
  &PlainGetter<Type, Interface, &Interface::get_##Property, DriverSource::Session>
#define MEZT48_IVIC_GETTER_PLAIN_NO_SESSION(Type, Interface, Property) \
  &PlainGetter<Type, Interface, &Interface::get_##Property, DriverSource::SessionOrTemporary>
// Unlike PLAIN, a null value pointer still lets the property be read on the instrument side before
// the call is refused.
#define MEZT48_IVIC_GETTER_PLAIN_LATE_CHECK(Type, Interface, Property) \
  &LateCheckGetter<Type, Interface, &Interface::get_##Property>
// Type is not used: the accessor's text parameters are fixed as a size and a buffer. With RuleWins
// a positive COM status is replaced by the copy's result, whereas the INHERENT kinds below return
// that warning to the caller.
#define MEZT48_IVIC_GETTER_STRING(Type, Interface, Property) \
  &StringGetter<Interface, &Interface::get_##Property, StringStatus::RuleWins>
#define MEZT48_IVIC_GETTER_REMOVED_STRING(Type, Interface, Property) \
  &RemovedStringGetter<Interface, &Interface::get_##Property>
#define MEZT48_IVIC_GETTER_INHERENT_STRING(Type, Interface, Property) \
  &StringGetter<Interface, &Interface::get_##Property, StringStatus::WarningWins>
#define MEZT48_IVIC_GETTER_INHERENT_STRING_NO_SESSION(Type, Interface, Property) \
  &StringGetter<Interface, &Interface::get_##Property, StringStatus::WarningWins, DriverSource::SessionOrTemporary>
#define MEZT48_IVIC_GETTER_PREFIX(Type, Interface, Property) &PrefixGetter
// The property is always taken from IMelcaroZt48Step, whatever the Interface column says; that
// column then serves only as the name stored in the row.
#define MEZT48_IVIC_GETTER_STEP(Type, Interface, Property) &StepGetter<Type, &IMelcaroZt48Step::get_##Property>
#define MEZT48_IVIC_SETTER_NONE(Type, Interface, Property) nullptr
#define MEZT48_IVIC_SETTER_PLAIN(Type, Interface, Property) &PlainSetter<Type, Interface, &Interface::put_##Property>
#define MEZT48_IVIC_SETTER_STRING(Type, Interface, Property) &StringSetter<Interface, &Interface::put_##Property>
#define MEZT48_IVIC_SETTER_STEP(Type, Interface, Property) &StepSetter<Type, &IMelcaroZt48Step::put_##Property>

// The range of a ViInt32 setter: its COM property's type where that is
// narrower (a short), so that no value is cut to its low bits on the way.
template <class T, class Put>
constexpr IviCValueRange RangeOf() {
  using V = typename ComValue<Put>::type;
  // Enumerations are not integral types and LONG is as wide as ViInt32, so both keep the whole
  // range; a SHORT property gives -32768 to 32767. The test on T keeps ViBoolean out, because
  // VARIANT_BOOL is a short as well.
  if constexpr (std::is_same_v<T, ViInt32> && std::is_integral_v<V> && sizeof(V) < sizeof(ViInt32))
    return {std::numeric_limits<V>::min(), std::numeric_limits<V>::max()};
  else
    return kIviCWholeInt32;
}
// The Setter column selects a range macro as well as a setter macro, so a new setter kind needs
// one of each. NONE and STRING must not name put_Property: a read-only property may have no such
// member, and a text has no numeric range.
#define MEZT48_IVIC_RANGE_NONE(Type, Interface, Property) kIviCWholeInt32
#define MEZT48_IVIC_RANGE_STRING(Type, Interface, Property) kIviCWholeInt32
#define MEZT48_IVIC_RANGE_PLAIN(Type, Interface, Property) RangeOf<Type, decltype(&Interface::put_##Property)>()
#define MEZT48_IVIC_RANGE_STEP(Type, Interface, Property) \
  RangeOf<Type, decltype(&IMelcaroZt48Step::put_##Property)>()

// The number of rows, so that the table's type is given, not deduced from
// hundreds of initialisers (which some compilers refuse).
constexpr std::size_t kRowCount = 0
#define MEZT48_IVIC_ATTRIBUTE(...) +1
#include "ivic/attributes.def"
    ;

// The table is built and sorted during compilation, so lookups need no initialisation at run time
// and can share it without locking.
constexpr auto kTable = [] {
  std::array<CIviCAttributeInfo, kRowCount> rows = {
#define MEZT48_IVIC_ATTRIBUTE(Id, Type, Interface, Property, Getter, Setter, Name, Exports, ...)     \
  CIviCAttributeInfo::Make<Type>(Id, MEZT48_IVIC_GETTER_##Getter(Type, Interface, Property),         \
                                 MEZT48_IVIC_SETTER_##Setter(Type, Interface, Property),             \
                                 MEZT48_IVIC_RANGE_##Setter(Type, Interface, Property), #Interface,  \
                                 #Property),
#include "ivic/attributes.def"
  };
  // Rows may stand in any order in the .def file. Both the binary search in IviCFindAttribute and
  // the neighbour comparison in IdsAreUnique rely on this sort.
  std::sort(rows.begin(), rows.end(),
            [](const CIviCAttributeInfo& a, const CIviCAttributeInfo& b) { return a.id < b.id; });
  return rows;
}();

// Comparing neighbours is enough, because sorting has put equal IDs next to each other.
constexpr bool IdsAreUnique() {
  for (std::size_t i = 1; i < kTable.size(); ++i)
    if (kTable[i - 1].id == kTable[i].id) return false;
  return true;
}
// With a duplicate, IviCFindAttribute would find just the first of the equal rows and the other
// could never be reached.
static_assert(IdsAreUnique(), "an attribute ID has two rows in ivic/attributes.def");

// Records a table status with its text: the attribute ID (decimal) in
// place of "%1".
ViStatus ReportError(ViSession vi, ViStatus status, ViAttr id) {
  std::string number = std::to_string(id);
  // The inserts are views into `number`, which therefore has to stay alive until the text has been
  // put together.
  std::string_view inserts[] = {number};
  std::string text;
  AppendWithInserts(IviCGetErrorMessage(status), inserts, &text);
  return IviCSetError(vi, status, text.c_str());
}

// "SetAttributeViReal64 called for attribute '1150041' of type 'ViInt32'."
ViStatus ReportTypeMismatch(ViSession vi, std::string_view verb, std::string_view typeName, ViAttr id,
                            ViUInt32 entryType) {
  std::string number = std::to_string(id);
  // The order fixes the placeholders: for the example above they are "Set", "ViReal64", "1150041"
  // and "ViInt32", the requested type before the row's own.
  std::string_view inserts[] = {verb, typeName, number, IviCTypeName(entryType)};
  std::string text;
  AppendWithInserts(IviCGetErrorMessage(MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH), inserts, &text);
  return IviCSetError(vi, MEZT48_ERROR_ATTRIBUTE_TYPE_MISMATCH, text.c_str());
}

// A typed attribute function: the table's checks, then the accessor.
template <class T, class... Args>
ViStatus GetAttribute(ViSession vi, ViConstString selector, ViAttr id, Args... args) {
  return IviCGuard(vi, [&] {
    const CIviCAttributeInfo* info = IviCFindAttribute(id);
    // `info` is null for an unknown ID. This check has to come before the dereference below, which
    // is then reached only for a row of type T that has a getter.
    if (ViStatus st = IviCCheckAttributeAccess(vi, id, info, IviCAccess<T>::kType, true)) return st;
    // `args` is whatever follows the attribute ID in the C function: one value pointer, or a size
    // and a buffer for text.
    return info->GetterOf<T>()(vi, selector, args...);
  });
}

// "Invalid value '70000' for function 'SetAttributeViInt32', parameter
// 'AttributeValue'. IMelcaroZt48StatusOperation::EnableRegister (attribute
// 1150223) takes -32768 to 32767."
ViStatus ReportOutOfRange(ViSession vi, const CIviCAttributeInfo& info, ViInt32 value) {
  std::string number = std::to_string(value);
  std::string_view inserts[] = {number, "SetAttributeViInt32", "AttributeValue"};
  std::string text;
  AppendWithInserts(IviCGetErrorMessage(MEZT48_ERROR_INVALID_VALUE), inserts, &text);
  // The property and its limits come from the row, so the message follows the .def file without a
  // text of its own per attribute.
  text.append(" ").append(info.interfaceName).append("::").append(info.propertyName);
  text.append(" (attribute ").append(std::to_string(info.id)).append(") takes ");
  text.append(std::to_string(info.range.low)).append(" to ").append(std::to_string(info.range.high)).append(".");
  return IviCSetError(vi, MEZT48_ERROR_INVALID_VALUE, text.c_str());
}

// T is named by the caller and selects the row type; V is deduced from the argument, so the two
// may differ, as for text passed as a constant string.
template <class T, class V>
ViStatus SetAttribute(ViSession vi, ViConstString selector, ViAttr id, V value) {
  return IviCGuard(vi, [&] {
    const CIviCAttributeInfo* info = IviCFindAttribute(id);
    if (ViStatus st = IviCCheckAttributeAccess(vi, id, info, IviCAccess<T>::kType, false)) return st;
    // Without this test the cast in ToCom would cut the value: 70000 written to a short property
    // would arrive as 4464 (70000 - 65536). It follows the access check because it reads the row.
    if constexpr (std::is_same_v<T, ViInt32>)
      if (!info->range.Holds(value)) return ReportOutOfRange(vi, *info, value);
    return info->SetterOf<T>()(vi, selector, value);
  });
}

}  // namespace

const char* IviCTypeName(ViUInt32 type) {
  switch (type) {
    case IviCAccess<ViInt32>::kType: return IviCAccess<ViInt32>::kName;
    case IviCAccess<ViReal64>::kType: return IviCAccess<ViReal64>::kName;
    case IviCAccess<ViBoolean>::kType: return IviCAccess<ViBoolean>::kName;
    case IviCAccess<ViSession>::kType: return IviCAccess<ViSession>::kName;
    case IviCAccess<ViString>::kType: return IviCAccess<ViString>::kName;
    // An empty text rather than null, since callers turn the result into a std::string_view, which
    // must not be built from a null pointer.
    default: return "";
  }
}

// The first failing check decides the status: unknown ID, then type, then direction. Writing a
// read-only ViInt32 attribute through the ViReal64 function therefore reports the type mismatch,
// not the missing setter.
ViStatus IviCCheckAttributeAccess(ViSession vi, ViAttr id, const CIviCAttributeInfo* info, ViUInt32 type, bool get) {
  if (!info) return ReportError(vi, MEZT48_ERROR_INVALID_ATTRIBUTE, id);
  if (info->type != type) return ReportTypeMismatch(vi, get ? "Get" : "Set", IviCTypeName(type), id, info->type);
  if (get && !info->HasGetter()) return ReportError(vi, MEZT48_ERROR_ATTRIBUTE_NOT_READABLE, id);
  if (!get && !info->HasSetter()) return ReportError(vi, MEZT48_ERROR_ATTRIBUTE_NOT_WRITABLE, id);
  return VI_SUCCESS;
}

const CIviCAttributeInfo* IviCFindAttribute(ViAttr id) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), id,
                             [](const CIviCAttributeInfo& entry, ViAttr value) { return entry.id < value; });
  // lower_bound stops at the first ID not below the one sought, so a gap needs the second test:
  // with rows 10, 20 and 30, asking for 15 stops at 20 and gives null, and 40 reaches the end. A
  // pointer returned stays valid for the whole run, as the table is static.
  return it != kTable.end() && it->id == id ? &*it : nullptr;
}

// The rows are seen in ascending ID order, not in the order of the .def file.
std::span<const CIviCAttributeInfo> IviCAttributeTable() { return kTable; }

}  // namespace mezt48

using namespace mezt48;

// The ten typed attribute functions, a Get and a Set per type.
#define MEZT48_IVIC_TYPED_FUNCTIONS(Type)                                                                \
  ViStatus mezt48_GetAttribute##Type(ViSession Vi, ViConstString RepCapIdentifier, ViAttr AttributeID, \
                                     MEZT48_IVIC_GET_PARAMS_##Type) {                                 \
    return GetAttribute<Type>(Vi, RepCapIdentifier, AttributeID, MEZT48_IVIC_GET_ARGS_##Type);         \
  }                                                                                                    \
  ViStatus mezt48_SetAttribute##Type(ViSession Vi, ViConstString RepCapIdentifier, ViAttr AttributeID, \
                                     MEZT48_IVIC_SET_PARAMS_##Type) {                                 \
    return SetAttribute<Type>(Vi, RepCapIdentifier, AttributeID, MEZT48_IVIC_SET_ARGS);                \
  }
// GET_ARGS differs per type because a text getter needs a size and a buffer, while one SET_ARGS
// serves all types, a setter passing a single value.
MEZT48_IVIC_TYPED_FUNCTIONS(ViInt32)
MEZT48_IVIC_TYPED_FUNCTIONS(ViReal64)
MEZT48_IVIC_TYPED_FUNCTIONS(ViBoolean)
MEZT48_IVIC_TYPED_FUNCTIONS(ViSession)
MEZT48_IVIC_TYPED_FUNCTIONS(ViString)
