// The MEZT48_SENDS rows of the member row files as one table
// (core/member_sends.h).
#include "core/member_sends.h"

#include <algorithm>
#include <iterator>

#include "core/common_commands.h"
#include "core/entry_frame.h"
#include "core/member_table.h"

namespace mezt48 {
namespace {

using namespace member_sends;

constexpr MemberSends kRows[] = {
#define MEZT48_INTERFACE(I, Base, Cls, Guid, Help)
#define MEZT48_INTERFACE_END(I)
#define MEZT48_GATE(Name, Models, Families)
#define MEZT48_MEMBER_(Kind, Name, Flags, Sim, Gate, Hook, Command, Read, Help, ...)
#define MEZT48_SENDS(Method, ...) {MEZT48_STR(MEZT48_THIS), #Method, {__VA_ARGS__}},
#include "core/member_rows.h"
#include "core/member_list.def"
#include "core/member_rows_end.h"
};

// A row names a member of its own interface once.
constexpr bool RowsAreWellFormed() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    for (std::size_t j = i + 1; j < std::size(kRows); ++j)
      if (std::string_view(kRows[i].interface) == kRows[j].interface &&
          std::string_view(kRows[i].method) == kRows[j].method)
        return false;
  return true;
}
static_assert(RowsAreWellFormed(), "a MEZT48_SENDS row is given twice");

// A row says once what the call does when simulating: it answers
// (Simulating, with the answers it gives) or it is refused.
constexpr bool SimulatedFormsAreWellFormed() {
  for (const MemberSends& row : kRows) {
    int simulating = 0, refused = 0, answers = 0;
    for (const SendsItem& item : row.Items()) {
      simulating += item.kind == SendsKind::Simulating;
      refused += item.kind == SendsKind::RefusedSimulating;
      answers += item.kind == SendsKind::SimulatedAnswer;
    }
    if (simulating + refused > 1 || (answers > 0 && simulating == 0)) return false;
  }
  return true;
}
static_assert(SimulatedFormsAreWellFormed(),
              "a MEZT48_SENDS row says twice what the call does when simulating, or answers without Simulating");

}  // namespace

bool HasHookOfItsOwn(const MemberDesc& m) {
  if (m.hook == &DefaultQueryHook || m.hook == &DefaultCommandHook || m.hook == &DefaultQueryNoPollHook ||
      m.hook == &LatchedQueryHook)
    return false;
  // A child getter (MEZT48_CHILD) runs before Initialize and hands out one
  // interface.
  return !(m.RunsBeforeInit() && m.params.count == 1 && m.params.items[0].type->iid);
}

std::span<const MemberSends> MemberSendsRows() { return kRows; }

const MemberSends* FindMemberSends(std::string_view interface, std::string_view method) {
  auto it = std::find_if(std::begin(kRows), std::end(kRows), [&](const MemberSends& row) {
    return interface == row.interface && method == row.method;
  });
  return it == std::end(kRows) ? nullptr : &*it;
}

}  // namespace mezt48
