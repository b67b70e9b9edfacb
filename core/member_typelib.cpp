/*
 * Turns member tables into type-library entries. AddInterface walks one table in vtable order, and
 * the helpers above it work out id base, type names, invoke kinds and parameter flags. The entries
 * point into deques the object owns, whose elements stay put as more interfaces are added.
 */
#include "core/member_typelib.h"

#include <string_view>

namespace mezt48 {
namespace {

// Interfaces between the table's interface and IUnknown (IUnknown 0).
int DepthOf(const InterfaceInfo& info) {
  // The walk ends at the first base without a member table, so an interface based directly on
  // IUnknown gives 1.
  int depth = 1;
  for (const InterfaceTable* base = FindMemberInterface(info.base); base; base = FindMemberInterface(base->info->base))
    ++depth;
  return depth;
}

// "ArrayOf<X>" and "Itf<X>" give X.
std::string_view Inner(std::string_view type) {
  std::size_t open = type.find('<');
  // For "ArrayOf<BYTE>", open is 7 and the size 13, so 4 characters from index 8 give "BYTE".
  return open == std::string_view::npos ? type : type.substr(open + 1, type.size() - open - 2);
}

INVOKEKIND InvokeKindOf(MemberKind kind) {
  switch (kind) {
    case MemberKind::Get:
      return INVOKE_PROPERTYGET;
    case MemberKind::Put:
      return INVOKE_PROPERTYPUT;
    default:
      return INVOKE_FUNC;
  }
}

USHORT FlagsOf(ParamDir dir) {
  switch (dir) {
    case ParamDir::Ret:
      return PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    case ParamDir::InOut:
      return PARAMFLAG_FIN | PARAMFLAG_FOUT;
    default:
      return PARAMFLAG_FIN;
  }
}

}  // namespace

void CMemberTypeLibTypes::AddInterface(const InterfaceTable& table) {
  const MEMBERID base = 0x60000000 + (DepthOf(*table.info) << 16);
  auto& members = members_.emplace_back();
  members.reserve(table.members.size());
  for (std::size_t slot = 0; slot < table.members.size(); ++slot) {
    const MemberDesc& m = *table.members[slot];
    // A property's accessors share the id of the first of them.
    std::size_t first = slot;
    // With a getter in slot 4 and its put in slot 5, both take 4; a method keeps its own slot.
    for (std::size_t i = 0; i < slot; ++i)
      if (table.members[i]->kind != MemberKind::Method && m.kind != MemberKind::Method &&
          std::string_view(table.members[i]->name) == m.name) {
        first = i;
        break;
      }
    auto& params = params_.emplace_back();
    for (const ParamDesc& p : m.params.All()) {
      TypeLibParam lp{p.name, p.type->vt, FlagsOf(p.dir)};
      if (p.type->userDefined) {
        std::string_view name = Inner(p.typeText);
        // Enumerations have a null iid, so they keep their own name.
        if (p.type->iid && !FindMemberInterface(name)) name = "IUnknown";
        lp.typeName = names_.emplace_back(name).c_str();
        // Only the array bit survives; an array of an enumeration becomes VT_ARRAY |
        // VT_USERDEFINED.
        lp.vt = static_cast<VARTYPE>((p.type->vt & VT_ARRAY) | VT_USERDEFINED);
      }
      // Must follow the assignment above, which would drop the VT_BYREF bit.
      if (p.dir == ParamDir::InRef) lp.vt = static_cast<VARTYPE>(lp.vt | VT_BYREF);
      params.push_back(lp);
    }
    TypeLibMember lm{m.name, InvokeKindOf(m.kind), params, m.help};
    lm.id = base + static_cast<MEMBERID>(first);
    members.push_back(lm);
  }
  TypeLibType& t = types_.emplace_back(TypeLibType{TKIND_INTERFACE, table.info->name, *table.info->iid});
  t.help = table.info->help;
  t.flags = TYPEFLAG_FOLEAUTOMATION;
  t.base = table.info->base;
  t.members = members;
}

}  // namespace mezt48
