// A short property row over a type that implies no format (a text) does not
// compile: such a row spells its formats out.
#include "core/entry_frame.h"
#include "core/melcaro_zt48.h"
#include "core/member_type_ops.h"

namespace mezt48 {
namespace {
#define MEZT48_CUSTOM_HOOK(HookName) nullptr
#include "core/member_descriptors.h"
#define MEZT48_THIS IMelcaroZt48SourceACW
MEZT48_INTERFACE(IMelcaroZt48SourceACW, IUnknown, MelcaroZt48, "BB580829-CF47-4ACB-BA77-681CEFD9F156", "Rows.")
#ifdef MEZT48_COMPILE_FAIL
MEZT48_PROP(Label, BSTR, kStore, kNoGate, "LAB", "A text.")
#else
MEZT48_PROP(Label, LONG, kStore, kNoGate, "LAB", "A number.")
#endif
MEZT48_INTERFACE_END(IMelcaroZt48SourceACW)
#undef MEZT48_THIS
#include "core/member_rows_end.h"
}  // namespace
const MemberDesc& Label() { return IMelcaroZt48SourceACW_rows::get_Label; }
}  // namespace mezt48
