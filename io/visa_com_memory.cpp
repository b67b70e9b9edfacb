// Register and shared-memory access and the event manager of the VISA COM
// session: the session's codes are mapped to VISA's values and every check
// runs in its fixed order before anything reaches VISA COM.
#include <cstring>
#include <type_traits>

#include "base/error_reporter.h"
#include "io/visa_codes.h"
#include "io/visa_com_session.h"

namespace mezt48 {
namespace {

using namespace visacodes;

// The three register widths: element type, array type and method names.
template <int Bits>
struct Width {
  // Any other width fails to compile, so the conditionals below can take 32 bits as their last
  // case.
  static_assert(Bits == 8 || Bits == 16 || Bits == 32);
  using Elem = std::conditional_t<Bits == 8, BYTE, std::conditional_t<Bits == 16, USHORT, ULONG>>;
  // The element type VISA COM's arrays are expected to have: MoveInHolder compares against it and
  // MoveOutBuffer creates its arrays with it.
  static constexpr VARTYPE kVt = Bits == 8 ? VT_UI1 : Bits == 16 ? VT_UI2 : VT_UI4;
  // The method names serve the null-pointer reports and, for the moves, the failure texts of the
  // buffer forms.
  static constexpr const char* kIn = Bits == 8 ? "In8" : Bits == 16 ? "In16" : "In32";
  static constexpr const char* kMoveIn = Bits == 8 ? "MoveIn8" : Bits == 16 ? "MoveIn16" : "MoveIn32";
  static constexpr const char* kMoveOut = Bits == 8 ? "MoveOut8" : Bits == 16 ? "MoveOut16" : "MoveOut32";
};

// The largest positive LONG. VISA COM takes offsets as LONG, so 0x80000000 would turn negative in
// the cast; it is refused instead.
constexpr ULONGLONG kMaxOffset = 0x7FFFFFFF;

}  // namespace

// The offset and address-space checks of one operation, in that order.
#define MEZT48_CHECK_OFFSET(offset) \
  if ((offset) > kMaxOffset) return Refuse(kOffsetTooLarge)
// Returns from the method that uses it when the space has no VISA value. `out` is the LONG
// variable itself, as the macro takes its address.
#define MEZT48_MAP_SPACE(space, out) \
  if (!Map(kAddressSpaces, space, &out)) return Refuse(kAddressSpaces.refusal)

// The shared front of the single-register and array operations: the interface is checked first,
// then the offset, then the space, so a call with several faults is refused for the first of them.
// Both outputs are written only when all three checks pass.
HRESULT CVisaComSession::RegisterAddress(EVisaAddressSpace space, ULONGLONG offset, SHORT* visaSpace,
                                         LONG* visaOffset) {
  if (!Registers()) return Refuse(kNoRegisters);
  MEZT48_CHECK_OFFSET(offset);
  LONG value = 0;
  // The code is an index into the table, not the VISA value: code 0 gives 1, code 4 gives 10 and
  // code 11 gives 9, while 12 lies past the end and is refused.
  MEZT48_MAP_SPACE(space, value);
  *visaSpace = static_cast<SHORT>(value);
  *visaOffset = static_cast<LONG>(offset);
  return S_OK;
}

// Reads one register of the given width. `value` is untyped so that one template serves all three;
// the caller must pass a pointer to the type that its width's branch casts to.
template <int Bits>
HRESULT CVisaComSession::RegisterIn(const char* parameter, EVisaAddressSpace space, ULONGLONG offset, void* value) {
  // A null output is reported before the session is looked at, so it wins over a missing register
  // interface or a bad address.
  MEZT48_REQUIRE_POINTER(value, Width<Bits>::kIn, parameter);
  SHORT s = 0;
  LONG o = 0;
  HRESULT hr = RegisterAddress(space, offset, &s, &o);
  if (FAILED(hr)) return hr;
  // The branch is chosen at compile time, and VISA COM's own status is returned unchanged.
  if constexpr (Bits == 8) return register_->In8(s, o, static_cast<BYTE*>(value));
  else if constexpr (Bits == 16) return register_->In16(s, o, static_cast<SHORT*>(value));
  else return register_->In32(s, o, static_cast<LONG*>(value));
}

// Writes one register. The value arrives widened to 32 unsigned bits and is cut back to the width
// VISA COM takes, which keeps the bit pattern: a USHORT 0xFFFF comes in as 65535 and goes out as
// the SHORT -1, again 0xFFFF.
template <int Bits>
HRESULT CVisaComSession::RegisterOut(EVisaAddressSpace space, ULONGLONG offset, std::uint32_t value) {
  SHORT s = 0;
  LONG o = 0;
  HRESULT hr = RegisterAddress(space, offset, &s, &o);
  if (FAILED(hr)) return hr;
  if constexpr (Bits == 8) return register_->Out8(s, o, static_cast<BYTE>(value));
  else if constexpr (Bits == 16) return register_->Out16(s, o, static_cast<SHORT>(value));
  else return register_->Out32(s, o, static_cast<LONG>(value));
}

// The one answer of the 64-bit operations. The lack of a register interface is named first; only a
// session that has one is told that the width is the trouble.
HRESULT CVisaComSession::Refuse64() { return Refuse(Registers() ? kNo64Bit : kNoRegisters); }

// The quoted names are those the null-pointer report gives for the output, and they differ by
// width.
HRESULT CVisaComSession::In8(EVisaAddressSpace s, ULONGLONG o, BYTE* v) { return RegisterIn<8>("puVal", s, o, v); }
HRESULT CVisaComSession::In16(EVisaAddressSpace s, ULONGLONG o, SHORT* v) { return RegisterIn<16>("psVal", s, o, v); }
HRESULT CVisaComSession::In32(EVisaAddressSpace s, ULONGLONG o, LONG* v) { return RegisterIn<32>("plVal", s, o, v); }
// The arguments are not examined, so even a null output gets the 64-bit refusal and is left alone.
HRESULT CVisaComSession::In64(EVisaAddressSpace, ULONGLONG, LONGLONG*) { return Refuse64(); }
HRESULT CVisaComSession::Out8(EVisaAddressSpace s, ULONGLONG o, BYTE v) { return RegisterOut<8>(s, o, v); }
HRESULT CVisaComSession::Out16(EVisaAddressSpace s, ULONGLONG o, USHORT v) { return RegisterOut<16>(s, o, v); }
HRESULT CVisaComSession::Out32(EVisaAddressSpace s, ULONGLONG o, ULONG v) { return RegisterOut<32>(s, o, v); }
HRESULT CVisaComSession::Out64(EVisaAddressSpace, ULONGLONG, ULONGLONG) { return Refuse64(); }

// Hands the caller's pointer straight to VISA COM, which makes the array. The length is passed on
// as given; MoveInHolder and MoveInBuffer build on this form.
template <int Bits>
HRESULT CVisaComSession::MoveInArray(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY** data) {
  MEZT48_REQUIRE_POINTER(data, Width<Bits>::kMoveIn, "ppsaBuf");
  SHORT s = 0;
  LONG o = 0;
  HRESULT hr = RegisterAddress(space, offset, &s, &o);
  if (FAILED(hr)) return hr;
  if constexpr (Bits == 8) return register_->MoveIn8(s, o, length, data);
  else if constexpr (Bits == 16) return register_->MoveIn16(s, o, length, data);
  else return register_->MoveIn32(s, o, length, data);
}

// Reads into a holder, which is replaced only after the read succeeded and the array's type was
// checked; on a failure it keeps what it held.
template <int Bits>
HRESULT CVisaComSession::MoveInHolder(EVisaAddressSpace space, ULONGLONG offset, LONG length, SafeArrayPtr& holder) {
  if (!Registers()) return Refuse(kNoRegisters);
  SafeArrayPtr array;
  HRESULT hr = MoveInArray<Bits>(space, offset, length, array.Out());
  if (FAILED(hr)) return hr;
  VARTYPE vt = VT_EMPTY;
  // The element type must match exactly: for 16 bits an array of VT_I2 is refused although its
  // elements have the same size. A success without an array is refused as well.
  if (!array || FAILED(SafeArrayGetVartype(array.Get(), &vt)) || vt != Width<Bits>::kVt) return E_INVALIDARG;
  holder = std::move(array);
  // Still VISA COM's own status, so a success code other than S_OK reaches the caller.
  return hr;
}

// Reads into the caller's plain memory, which must have room for `length` elements. The data comes
// through a temporary array that is copied and then released.
template <int Bits>
HRESULT CVisaComSession::MoveInBuffer(EVisaAddressSpace space, ULONGLONG offset, LONG length, void* data) {
  MEZT48_REQUIRE_POINTER(data, Width<Bits>::kMoveIn, "pBuf");
  if (!Registers()) return Refuse(kNoRegisters);
  SafeArrayPtr array;
  HRESULT hr = MoveInArray<Bits>(space, offset, length, array.Out());
  if (FAILED(hr)) return hr;
  // The length counts elements: 4 of 16 bits make 8 bytes. A negative length counts as 0 here,
  // though VISA COM is given the original value.
  const std::size_t bytes = static_cast<std::size_t>(std::max<LONG>(length, 0)) * (Bits / 8);
  // Stands for an array of no elements until the real bound is read, since the count is the upper
  // bound plus one.
  LONG upper = -1;
  void* p = nullptr;
  // The array must hold at least the bytes asked for: with 8 wanted at 16 bits, an upper bound of
  // 3 gives 4 * 2 = 8 and passes, while 2 gives 6 and fails. A longer array is accepted and only
  // the wanted part copied. The access comes last, so the failure path has no lock to undo.
  if (array && SUCCEEDED(SafeArrayGetUBound(array.Get(), 1, &upper)) &&
      static_cast<std::size_t>(upper + 1) * (Bits / 8) >= bytes && SUCCEEDED(SafeArrayAccessData(array.Get(), &p))) {
    std::memcpy(data, p, bytes);
    // An array cannot be destroyed while its data is locked, so the lock goes before the holder
    // leaves scope.
    SafeArrayUnaccessData(array.Get());
    return S_OK;
  }
  // The buffer is cleared over the requested length, so that a caller who overlooks the error
  // finds zeros and not old contents.
  std::memset(data, 0, bytes);
  return Refuse((std::string(Width<Bits>::kMoveIn) + " function failed to copy data into the user buffer.").c_str());
}

// Writes from an array the caller keeps. VISA COM wants a pointer to the array pointer and is
// given the address of this method's own parameter, so a change to that pointer would not reach
// the caller.
template <int Bits>
HRESULT CVisaComSession::MoveOutArray(EVisaAddressSpace space, ULONGLONG offset, LONG length, SAFEARRAY* data) {
  MEZT48_REQUIRE_POINTER(data, Width<Bits>::kMoveOut, "psaBuf");
  SHORT s = 0;
  LONG o = 0;
  HRESULT hr = RegisterAddress(space, offset, &s, &o);
  if (FAILED(hr)) return hr;
  if constexpr (Bits == 8) return register_->MoveOut8(s, o, length, &data);
  else if constexpr (Bits == 16) return register_->MoveOut16(s, o, length, &data);
  else return register_->MoveOut32(s, o, length, &data);
}

// Writes from plain memory by copying it into a temporary array and passing that to MoveOutArray.
// The offset and space are checked there, so an allocation failure is reported before a bad
// address.
template <int Bits>
HRESULT CVisaComSession::MoveOutBuffer(EVisaAddressSpace space, ULONGLONG offset, LONG length, const void* data) {
  MEZT48_REQUIRE_POINTER(data, Width<Bits>::kMoveOut, "pBuf");
  if (!Registers()) return Refuse(kNoRegisters);
  const std::string method = Width<Bits>::kMoveOut;
  // Clamped before the cast to an unsigned count: -1 would otherwise ask for 4294967295 elements.
  // The array, the copy and the move below all use the clamped length.
  length = std::max<LONG>(length, 0);
  SafeArrayPtr array(SafeArrayCreateVector(Width<Bits>::kVt, 0, static_cast<ULONG>(length)));
  if (!array) return Refuse((method + " could not allocate SAFEARRAY.").c_str());
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(array.Get(), &p))) return Refuse((method + " could not copy data to SAFEARRAY.").c_str());
  std::memcpy(p, data, static_cast<std::size_t>(length) * (Bits / 8));
  // The lock is released before the array is handed on, as the access was needed only for the
  // copy.
  SafeArrayUnaccessData(array.Get());
  HRESULT hr = MoveOutArray<Bits>(space, offset, length, array.Get());
  // Any success code becomes S_OK here, unlike in the array form, which returns VISA COM's status
  // as it is.
  return FAILED(hr) ? hr : S_OK;
}

// Defines the six overloads of one width: holder, array and plain buffer, each for reading and
// writing. With 16 the names become MoveIn16 and MoveOut16 and the buffers hold USHORT. The holder
// form of MoveOut checks the register interface before its array, so a session without one is
// refused for that even when the holder is empty; the array form reports the null first.
#define MEZT48_MOVE_FORMS(Bits)                                                                              \
  HRESULT CVisaComSession::MoveIn##Bits(EVisaAddressSpace s, ULONGLONG o, LONG n, SafeArrayPtr& holder) {    \
    return MoveInHolder<Bits>(s, o, n, holder);                                                              \
  }                                                                                                          \
  HRESULT CVisaComSession::MoveIn##Bits(EVisaAddressSpace s, ULONGLONG o, LONG n, SAFEARRAY** data) {        \
    return MoveInArray<Bits>(s, o, n, data);                                                                 \
  }                                                                                                          \
  HRESULT CVisaComSession::MoveIn##Bits(EVisaAddressSpace s, ULONGLONG o, LONG n, Width<Bits>::Elem* data) { \
    return MoveInBuffer<Bits>(s, o, n, data);                                                                \
  }                                                                                                          \
  HRESULT CVisaComSession::MoveOut##Bits(EVisaAddressSpace s, ULONGLONG o, LONG n, SafeArrayPtr& holder) {   \
    if (!Registers()) return Refuse(kNoRegisters);                                                           \
    return MoveOutArray<Bits>(s, o, n, holder.Get());                                                        \
  }                                                                                                          \
  HRESULT CVisaComSession::MoveOut##Bits(EVisaAddressSpace s, ULONGLONG o, LONG n, SAFEARRAY* data) {        \
    return MoveOutArray<Bits>(s, o, n, data);                                                                \
  }                                                                                                          \
  HRESULT CVisaComSession::MoveOut##Bits(EVisaAddressSpace s, ULONGLONG o, LONG n,                           \
                                         const Width<Bits>::Elem* data) {                                    \
    return MoveOutBuffer<Bits>(s, o, n, data);                                                               \
  }
// The number must be a plain literal, because it is pasted into the method names as well as used
// as the template argument.
MEZT48_MOVE_FORMS(8)
MEZT48_MOVE_FORMS(16)
MEZT48_MOVE_FORMS(32)
#undef MEZT48_MOVE_FORMS

HRESULT CVisaComSession::MoveIn64(EVisaAddressSpace, ULONGLONG, LONG, SafeArrayPtr&) { return Refuse64(); }
// Neither the output array nor the buffer of the next form is touched, so callers must go by the
// status.
HRESULT CVisaComSession::MoveIn64(EVisaAddressSpace, ULONGLONG, LONG, SAFEARRAY**) { return Refuse64(); }
HRESULT CVisaComSession::MoveIn64(EVisaAddressSpace, ULONGLONG, LONG, ULONGLONG*) { return Refuse64(); }
HRESULT CVisaComSession::MoveOut64(EVisaAddressSpace, ULONGLONG, LONG, SafeArrayPtr&) { return Refuse64(); }
HRESULT CVisaComSession::MoveOut64(EVisaAddressSpace, ULONGLONG, LONG, SAFEARRAY*) { return Refuse64(); }
HRESULT CVisaComSession::MoveOut64(EVisaAddressSpace, ULONGLONG, LONG, const ULONGLONG*) { return Refuse64(); }

// Moves between two address spaces inside VISA COM, with no data passing through the driver.
// Checks go by kind, not by side: both offsets, then both spaces, then both widths. A bad
// destination offset is therefore refused before a bad source space.
HRESULT CVisaComSession::Move(EVisaAddressSpace sourceSpace, ULONGLONG sourceOffset, EVisaDataWidth sourceWidth,
                              EVisaAddressSpace destinationSpace, ULONGLONG destinationOffset,
                              EVisaDataWidth destinationWidth, LONG length) {
  if (!Registers()) return Refuse(kNoRegisters);
  MEZT48_CHECK_OFFSET(sourceOffset);
  MEZT48_CHECK_OFFSET(destinationOffset);
  LONG sSpace = 0, dSpace = 0, sWidth = 0, dWidth = 0;
  MEZT48_MAP_SPACE(sourceSpace, sSpace);
  MEZT48_MAP_SPACE(destinationSpace, dSpace);
  // Width codes 0, 1 and 2 become 1, 2 and 4; code 3 has no row. Both sides share one refusal
  // text, so it does not tell which width was at fault.
  if (!Map(kDataWidths, sourceWidth, &sWidth) || !Map(kDataWidths, destinationWidth, &dWidth))
    return Refuse(kDataWidths.refusal);
  // The narrowing casts lose nothing: the offsets were held to the LONG range above, and the
  // mapped spaces are at most 16. The length goes through unchecked.
  return register_->Move(static_cast<SHORT>(sSpace), static_cast<LONG>(sourceOffset), static_cast<DataWidth>(sWidth),
                         static_cast<SHORT>(dSpace), static_cast<LONG>(destinationOffset),
                         static_cast<DataWidth>(dWidth), length);
}

// Refused on every session; the arguments play no part, and only the reason depends on the
// register interface.
HRESULT CVisaComSession::MoveAsync(EVisaAddressSpace, ULONGLONG, EVisaDataWidth, EVisaAddressSpace, ULONGLONG,
                                   EVisaDataWidth, LONG) {
  return Refuse(Registers() ? kNoMoveAsync : kNoRegisters);
}

// Defines the setter and getter of one register property. Type is pasted into the names of the
// three helper macros below, which choose the conversion and the variable's type, so a new Type
// needs its own three. The getter reports a null output before it looks for the interface, and
// writes the value only when VISA COM succeeded.
#define MEZT48_REGISTER_FLAG(Name, Property, Type, parameter)          \
  HRESULT CVisaComSession::Set##Name(Type value) {                    \
    if (!Registers()) return Refuse(kNoRegisters);                    \
    return register_->put_##Property(MEZT48_TO_VISA_##Type(value));   \
  }                                                                   \
  HRESULT CVisaComSession::Get##Name(Type* value) {                   \
    MEZT48_REQUIRE_POINTER(value, "Get" #Name, parameter);            \
    if (!Registers()) return Refuse(kNoRegisters);                    \
    MEZT48_VISA_TYPE_##Type visa{};                                   \
    HRESULT hr = register_->get_##Property(&visa);                    \
    if (SUCCEEDED(hr)) *value = MEZT48_FROM_VISA_##Type(visa);        \
    return hr;                                                        \
  }
// These helpers may follow the macro that names them, since they are looked up only where it is
// expanded; they must stand before its first use.
#define MEZT48_TO_VISA_bool(v) ((v) ? VARIANT_TRUE : VARIANT_FALSE)
// Compared with VARIANT_FALSE rather than VARIANT_TRUE, which is -1, so that a property answering
// 1 also counts as true.
#define MEZT48_FROM_VISA_bool(v) ((v) != VARIANT_FALSE)
#define MEZT48_VISA_TYPE_bool VARIANT_BOOL
// A LONG needs no conversion; these forms exist so that the pasted names resolve for it too.
#define MEZT48_TO_VISA_LONG(v) (v)
#define MEZT48_FROM_VISA_LONG(v) (v)
#define MEZT48_VISA_TYPE_LONG LONG
MEZT48_REGISTER_FLAG(SourceBigEndian, SourceBigEndian, bool, "pbBigEndian")
MEZT48_REGISTER_FLAG(DestinationBigEndian, DestinationBigEndian, bool, "pbBigEndian")
MEZT48_REGISTER_FLAG(SourceIncrement, SourceIncrement, LONG, "plIncrement")
MEZT48_REGISTER_FLAG(DestinationIncrement, DestinationIncrement, LONG, "plIncrement")
#undef MEZT48_REGISTER_FLAG

HRESULT CVisaComSession::AllocateMemory(ULONGLONG size, ULONGLONG* offset) {
  // The null output comes first, before the shared-memory interface is looked for, as in the
  // register reads.
  MEZT48_REQUIRE_POINTER(offset, "AllocateMemory", "pullOffset");
  if (!SharedRegisters()) return Refuse(kNoSharedRegisters);
  // The size is held to the limit for offsets because it is cast to a LONG too; a larger one is
  // refused with the offset's text.
  MEZT48_CHECK_OFFSET(size);
  LONG at = 0;
  HRESULT hr = sharedRegister_->AllocateMemory(static_cast<LONG>(size), &at);
  if (SUCCEEDED(hr)) *offset = static_cast<ULONGLONG>(static_cast<LONGLONG>(at));
  return hr;
}

// Takes an offset as AllocateMemory gave it out. The interface is checked before the range, and
// VISA COM decides whether the offset belongs to an allocation.
HRESULT CVisaComSession::FreeMemory(ULONGLONG offset) {
  if (!SharedRegisters()) return Refuse(kNoSharedRegisters);
  MEZT48_CHECK_OFFSET(offset);
  return sharedRegister_->FreeMemory(static_cast<LONG>(offset));
}

// ---------------------------------------------------------------------------
// Events

// Maps the event type and then (when given) the mechanism; the first that
// has no VISA value refuses the call.
template <class Call>
HRESULT CVisaComSession::WithEvent(EVisaEventType type, const EVisaEventMechanism* mechanism, Call&& call) {
  // Unlike the register operations, the event operations test for an open session first, so a
  // closed one is reported even when the event type is also bad.
  MEZT48_REQUIRE_OPEN();
  LONG visaType = 0, visaMechanism = 0;
  // A code can lie inside the table and still be refused: code 3 holds kNone. Code 0 gives
  // 0x3FFF2009, and the last, code 15, gives -1.
  if (!Map(kEventTypes, type, &visaType)) return Refuse(kEventTypes.refusal);
  // A null mechanism means the operation has none; the value passed on then stays 0 and the
  // callers that give null ignore it.
  if (mechanism && !Map(kEventMechanisms, *mechanism, &visaMechanism)) return Refuse(kEventMechanisms.refusal);
  // The callable runs before this method returns, so the lambdas below can capture their method's
  // parameters by reference.
  return call(static_cast<EventType>(visaType), static_cast<EventMechanism>(visaMechanism));
}

HRESULT CVisaComSession::SetMaximumQueueLength(LONG length) {
  // An open session is enough here: opening fails when the event manager is not offered, whereas
  // the register interfaces are optional and need their own check.
  MEZT48_REQUIRE_OPEN();
  return eventManager_->put_MaximumQueueLength(length);
}

HRESULT CVisaComSession::GetMaximumQueueLength(LONG* length) {
  MEZT48_REQUIRE_OPEN();
  // The output pointer goes to VISA COM as it came, with no null report from the session.
  return eventManager_->get_MaximumQueueLength(length);
}

// Defines one operation that takes both a type and a mechanism. Name is also the event manager's
// method, so the two must be spelled alike; `custom` is passed on unmapped.
#define MEZT48_EVENT_ENABLE(Name)                                                                        \
  HRESULT CVisaComSession::Name(EVisaEventType type, EVisaEventMechanism mechanism, LONG custom) {      \
    return WithEvent(type, &mechanism,                                                                   \
                     [&](EventType t, EventMechanism m) { return eventManager_->Name(t, m, custom); }); \
  }
// For all three, mechanism codes 0, 1, 2 and 3 become 1, 2, 4 and -1.
MEZT48_EVENT_ENABLE(EnableEvent)
MEZT48_EVENT_ENABLE(DisableEvent)
MEZT48_EVENT_ENABLE(DiscardEvents)
#undef MEZT48_EVENT_ENABLE

HRESULT CVisaComSession::InstallHandler(EVisaEventType type, IEventHandler* handler, LONG userHandle, LONG custom) {
  // Only the type is mapped. The handler, its user handle and `custom` reach the event manager
  // unchanged.
  return WithEvent(type, nullptr, [&](EventType t, EventMechanism) {
    return eventManager_->InstallHandler(t, handler, userHandle, custom);
  });
}

HRESULT CVisaComSession::UninstallHandler(EVisaEventType type, LONG userHandle, LONG custom) {
  // The event manager is given the user handle along with the type, so a caller needs to keep the
  // one it installed with.
  return WithEvent(type, nullptr,
                   [&](EventType t, EventMechanism) { return eventManager_->UninstallHandler(t, userHandle, custom); });
}

HRESULT CVisaComSession::WaitOnEvent(LONG timeout, EVisaEventType type, LONG custom, IEvent** event) {
  // The wait itself takes place inside the event manager, and its status is returned as it is. A
  // type without a VISA value is refused at once, without waiting and with the output untouched.
  return WithEvent(type, nullptr,
                   [&](EventType t, EventMechanism) { return eventManager_->WaitOnEvent(timeout, t, custom, event); });
}

}  // namespace mezt48
