// The type-library entries of the member tables: each interface with its
// members in vtable order, their parameters and help strings, for
// mezt48::BuildTypeLib.
//
//   CMemberTypeLibTypes types;
//   for (const InterfaceTable& t : MemberInterfaces()) types.AddInterface(t);
//   data.types = types.Types();
//
// Member ids are 0x60000000 plus the interface's depth below IUnknown times
// 0x10000 plus the position of the member's first accessor in the vtable
// (after the base interfaces' members): a property's get and put share the
// id of the first of them.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <vector>

#include "core/member_table.h"
#include "mezt48/platform/typelib.h"

namespace mezt48 {

class CMemberTypeLibTypes {
 public:
  // Adds the interface type. An interface pointer of a type that is not one
  // of the member tables' interfaces is described as IUnknown.
  void AddInterface(const InterfaceTable& table);
  // The types added, in order; they point into this object.
  std::span<const TypeLibType> Types() const { return types_; }

 private:
  std::deque<std::vector<TypeLibParam>> params_;
  std::deque<std::vector<TypeLibMember>> members_;
  std::deque<std::string> names_;
  std::vector<TypeLibType> types_;
};

}  // namespace mezt48
