// A model gate that names a model or family no model has does not compile.
#include "core/entry_frame.h"
#include "core/melcaro_zt48.h"
#include "core/member_type_ops.h"

namespace mezt48 {
namespace {
#include "core/member_descriptors.h"
#define MEZT48_THIS IMelcaroZt48SourceACW
MEZT48_INTERFACE(IMelcaroZt48SourceACW, IUnknown, MelcaroZt48, "BB580829-CF47-4ACB-BA77-681CEFD9F156", "Rows.")
#ifdef MEZT48_COMPILE_FAIL
MEZT48_GATE(kGate, ("ZT4800", "ZT4900"), ("PD"))
#else
MEZT48_GATE(kGate, ("ZT4800", "ZT4801PD"), ("PD", "LC"))
#endif
MEZT48_INTERFACE_END(IMelcaroZt48SourceACW)
#undef MEZT48_THIS
#include "core/member_rows_end.h"
}  // namespace
const GateDesc* Gate() { return IMelcaroZt48SourceACW_rows::kGate; }
}  // namespace mezt48
