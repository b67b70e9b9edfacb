// IRegister and ISharedRegister of sessions whose transport offers them.
#include <cstring>
#include <vector>

#include "array_data.h"
#include "session_frame.h"

namespace mezt48::visa {
namespace {

// Lists the accepted spaces one by one, so that any other number is refused by RegisterAccess with
// VISA_E_INV_SPACE before the transport sees it. A new space must be added here before any
// register member can reach it.
bool ValidSpace(SHORT space) {
  switch (space) {
    case VI_LOCAL_SPACE:
    case VI_A16_SPACE:
    case VI_A24_SPACE:
    case VI_A32_SPACE:
    case VI_A64_SPACE:
    case VI_PXI_ALLOC_SPACE:
    case VI_PXI_CFG_SPACE:
    case VI_PXI_BAR0_SPACE:
    case VI_PXI_BAR1_SPACE:
    case VI_PXI_BAR2_SPACE:
    case VI_PXI_BAR3_SPACE:
    case VI_PXI_BAR4_SPACE:
    case VI_PXI_BAR5_SPACE:
      return true;
    default:
      return false;
  }
}

// Expects 1, 2 or 4 bytes; any other count would come out as VT_UI4. Blocks read by MoveIn are
// therefore always arrays of unsigned elements.
VARTYPE ElementType(int bytes) { return bytes == 1 ? VT_UI1 : bytes == 2 ? VT_UI2 : VT_UI4; }

// Signed and unsigned types of the same size both fit, because MoveOut transfers only the bits.
// The default case stands for 4 bytes, the one other width its callers pass.
bool ElementTypeFits(VARTYPE vt, int bytes) {
  switch (bytes) {
    case 1: return vt == VT_UI1 || vt == VT_I1;
    case 2: return vt == VT_UI2 || vt == VT_I2;
    default: return vt == VT_UI4 || vt == VT_I4 || vt == VT_INT || vt == VT_UINT;
  }
}

// Reads element i zero-extended to 32 bits, in the host's byte order: with 2-byte elements, i = 3
// takes bytes 6 and 7. The index is widened before the multiplication, and memcpy avoids any
// demand on the alignment of the data.
std::uint32_t Element(const void* data, int bytes, LONG i) {
  const auto* p = static_cast<const unsigned char*>(data) + static_cast<std::size_t>(i) * bytes;
  if (bytes == 1) return *p;
  if (bytes == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The counterpart of Element: it keeps the low `bytes` bytes of the value, so 0x1234 stored with a
// width of 1 leaves 0x34.
void SetElement(void* data, int bytes, LONG i, std::uint32_t value) {
  auto* p = static_cast<unsigned char*>(data) + static_cast<std::size_t>(i) * bytes;
  if (bytes == 1) {
    *p = static_cast<unsigned char>(value);
  } else if (bytes == 2) {
    auto v = static_cast<std::uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else {
    std::memcpy(p, &value, 4);
  }
}

// 0 means a width that the register members do not move; Move turns it into VISA_E_INV_WIDTH.
int WidthBytes(DataWidth width) {
  switch (width) {
    case DATA_WIDTH_8: return 1;
    case DATA_WIDTH_16: return 2;
    case DATA_WIDTH_32: return 4;
    default: return 0;
  }
}

// Offset of element i: the increment counts elements (0 keeps the address).
bool ElementOffset(LONG offset, LONG i, int bytes, LONG increment, LONG* out) {
  // Computed in 64 bits, since the product can leave the range of a LONG. Offset 0x100, element 3,
  // 2 bytes and increment 1 give 0x106; with increment 0 each element stays at 0x100, as for
  // reading a FIFO.
  long long at = static_cast<long long>(offset) + static_cast<long long>(i) * bytes * increment;
  // A negative increment can take the address below 0, and a long block past the largest LONG.
  // Both fail here, and *out is left as it was.
  if (at < 0 || at > 0x7FFFFFFF) return false;
  *out = static_cast<LONG>(at);
  return true;
}

}  // namespace

// The one way to the transport for single accesses and for each element of a block. `value` is the
// source when `write` is true and the destination otherwise. The interface, space, offset and
// locks are checked in that order before any I/O; the member name passed first is not used.
HRESULT Session::RegisterAccess(const char*, SHORT space, LONG offset, int bytes, std::uint32_t* value, bool write,
                                std::string* detail) {
  HRESULT hr = OptionalInterface(offers_.registers, "register access", detail);
  if (FAILED(hr)) return hr;
  if (!ValidSpace(space)) {
    *detail = "The address space " + std::to_string(space) + " is not valid.";
    return VISA_E_INV_SPACE;
  }
  if (offset < 0) {
    *detail = "The offset " + std::to_string(offset) + " is negative.";
    return VISA_E_INV_OFFSET;
  }
  // Checked for each element of a block too, so a failure here can stop a block move partway.
  hr = CheckLocks(detail);
  if (FAILED(hr)) return hr;
  // The gate is held across the transport call and released on return. The deadline starts anew at
  // each access, so a block of 100 elements gets 100 deadlines, not one for the whole block.
  const IoGate::Use io(gate_, IoUse::kQuery, Deadline::After(CurrentSettings().timeout));
  return write ? transport_->RegisterOut(space, offset, bytes, *value, detail)
               : transport_->RegisterIn(space, offset, bytes, value, detail);
}

HRESULT Session::In8(SHORT space, LONG offset, BYTE* value) {
  // The values behind the body serve only the call trace in Member. Argument checks sit inside the
  // body so that their failures, too, are reported and kept as the last status.
  return Member(
      IRegister::iid, "In8",
      [&](std::string* detail) -> HRESULT {
        if (!value) return E_POINTER;
        // The transport fills a local, so the caller's variable changes only on success.
        std::uint32_t v = 0;
        HRESULT hr = RegisterAccess("In8", space, offset, 1, &v, false, detail);
        if (SUCCEEDED(hr)) *value = static_cast<BYTE>(v);
        return hr;
      },
      space, offset);
}

HRESULT Session::In16(SHORT space, LONG offset, SHORT* value) {
  return Member(
      IRegister::iid, "In16",
      [&](std::string* detail) -> HRESULT {
        if (!value) return E_POINTER;
        std::uint32_t v = 0;
        HRESULT hr = RegisterAccess("In16", space, offset, 2, &v, false, detail);
        // Narrowed to 16 bits first, then read as signed: 0xFFFE arrives as -2.
        if (SUCCEEDED(hr)) *value = static_cast<SHORT>(static_cast<std::uint16_t>(v));
        return hr;
      },
      space, offset);
}

HRESULT Session::In32(SHORT space, LONG offset, LONG* value) {
  return Member(
      IRegister::iid, "In32",
      [&](std::string* detail) -> HRESULT {
        if (!value) return E_POINTER;
        std::uint32_t v = 0;
        HRESULT hr = RegisterAccess("In32", space, offset, 4, &v, false, detail);
        if (SUCCEEDED(hr)) *value = static_cast<LONG>(v);
        return hr;
      },
      space, offset);
}

HRESULT Session::Out8(SHORT space, LONG offset, BYTE value) {
  return Member(
      IRegister::iid, "Out8",
      [&](std::string* detail) {
        std::uint32_t v = value;
        return RegisterAccess("Out8", space, offset, 1, &v, true, detail);
      },
      space, offset, value);
}

HRESULT Session::Out16(SHORT space, LONG offset, SHORT value) {
  return Member(
      IRegister::iid, "Out16",
      [&](std::string* detail) {
        // Through the unsigned type, so that a negative value is not sign-extended: -1 goes out as
        // 0x0000FFFF, not 0xFFFFFFFF.
        std::uint32_t v = static_cast<std::uint16_t>(value);
        return RegisterAccess("Out16", space, offset, 2, &v, true, detail);
      },
      space, offset, value);
}

HRESULT Session::Out32(SHORT space, LONG offset, LONG value) {
  return Member(
      IRegister::iid, "Out32",
      [&](std::string* detail) {
        std::uint32_t v = static_cast<std::uint32_t>(value);
        return RegisterAccess("Out32", space, offset, 4, &v, true, detail);
      },
      space, offset, value);
}

// Reads `length` elements one at a time into a vector and builds the caller's array only once all
// have come. After the null check *buffer is cleared, so a failure leaves it null and no partial
// block is handed out; on success the caller owns the array.
HRESULT Session::MoveIn(SHORT space, LONG offset, LONG length, int bytes, SAFEARRAY** buffer, std::string* detail) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  HRESULT hr = OptionalInterface(offers_.registers, "register access", detail);
  if (FAILED(hr)) return hr;
  if (length < 0) {
    *detail = "The length is negative.";
    return VISA_E_INV_LENGTH;
  }
  LONG increment;
  {
    // One copy of the increment serves the whole block, even if another thread sets it meanwhile.
    // The lock is released before the I/O, so that the setters do not wait for the transfer.
    std::lock_guard lock(settingsMutex_);
    increment = registerSettings_.sourceIncrement;
  }
  // Allocated before the first read, so that running out of memory here touches no register, which
  // matters where a read has side effects.
  SafeArrayPtr array(SafeArrayCreateVector(ElementType(bytes), 0, static_cast<ULONG>(length)));
  if (!array) return E_OUTOFMEMORY;
  std::vector<std::uint32_t> values(static_cast<std::size_t>(length));
  for (LONG i = 0; i < length; ++i) {
    LONG at = 0;
    if (!ElementOffset(offset, i, bytes, increment, &at)) {
      *detail = "The block runs past the 32-bit offset range.";
      return VISA_E_INV_OFFSET;
    }
    hr = RegisterAccess("MoveIn", space, at, bytes, &values[static_cast<std::size_t>(i)], false, detail);
    if (FAILED(hr)) return hr;
  }
  {
    // The inner scope ends the access to the array's data before the array is detached for the
    // caller.
    const ArrayData data(array.Get());
    if (!data) return E_OUTOFMEMORY;
    for (LONG i = 0; i < length; ++i) SetElement(data.Get(), bytes, i, values[static_cast<std::size_t>(i)]);
  }
  *buffer = array.Detach();
  return S_OK;
}

// Checks the caller's array, copies its first `length` elements, then writes them one at a time.
// The array is only read and stays the caller's. A failure partway leaves the elements before it
// written.
HRESULT Session::MoveOut(SHORT space, LONG offset, LONG length, int bytes, SAFEARRAY** buffer, std::string* detail) {
  HRESULT hr = OptionalInterface(offers_.registers, "register access", detail);
  if (FAILED(hr)) return hr;
  if (!buffer || !*buffer) {
    *detail = "The buffer is null.";
    return E_INVALIDARG;
  }
  SAFEARRAY* a = *buffer;
  // The starting values make a failed query end in a refusal: VT_EMPTY fits no width, and bounds
  // of 0 and -1 describe an empty array.
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a, &vt);
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(a, 1, &lower);
  SafeArrayGetUBound(a, 1, &upper);
  if (SafeArrayGetDim(a) != 1 || !ElementTypeFits(vt, bytes)) {
    *detail = "The buffer is not a one-dimensional array of " + std::to_string(bytes * 8) + "-bit elements.";
    return E_INVALIDARG;
  }
  // Both bounds count as part of the array: 1 to 10 holds 10 elements. A shorter length is allowed
  // and writes only the start of the array.
  if (length < 0 || length > upper - lower + 1) {
    *detail = "The length " + std::to_string(length) + " is outside the buffer.";
    return VISA_E_INV_LENGTH;
  }
  LONG increment;
  {
    std::lock_guard lock(settingsMutex_);
    increment = registerSettings_.destinationIncrement;
  }
  std::vector<std::uint32_t> values(static_cast<std::size_t>(length));
  {
    // The data is copied out in this scope so that the array is not held during the I/O that
    // follows.
    const ArrayData data(a);
    if (!data) {
      *detail = "The buffer is locked.";
      return E_INVALIDARG;
    }
    // i counts from the start of the data, not from the array's lower bound: in an array from 5 to
    // 9, i = 0 is element 5.
    for (LONG i = 0; i < length; ++i) values[static_cast<std::size_t>(i)] = Element(data.Get(), bytes, i);
  }
  for (LONG i = 0; i < length; ++i) {
    LONG at = 0;
    if (!ElementOffset(offset, i, bytes, increment, &at)) {
      *detail = "The block runs past the 32-bit offset range.";
      return VISA_E_INV_OFFSET;
    }
    hr = RegisterAccess("MoveOut", space, at, bytes, &values[static_cast<std::size_t>(i)], true, detail);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Defines one MoveIn and one MoveOut member for a width: `bits` goes into the method's name and
// the traced name, `bytes` to the shared helper. The two must agree, as 16 and 2 do. The buffer is
// left out of the traced arguments.
#define MEZT48_MOVE_MEMBERS(bits, bytes)                                                                           \
  HRESULT Session::MoveIn##bits(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) {                       \
    return Member(                                                                                                 \
        IRegister::iid, "MoveIn" #bits,                                                                            \
        [&](std::string* detail) { return MoveIn(space, offset, length, bytes, buffer, detail); }, space, offset, \
        length);                                                                                                   \
  }                                                                                                                \
  HRESULT Session::MoveOut##bits(SHORT space, LONG offset, LONG length, SAFEARRAY** buffer) {                      \
    return Member(                                                                                                 \
        IRegister::iid, "MoveOut" #bits,                                                                           \
        [&](std::string* detail) { return MoveOut(space, offset, length, bytes, buffer, detail); }, space,        \
        offset, length);                                                                                           \
  }
MEZT48_MOVE_MEMBERS(8, 1)
MEZT48_MOVE_MEMBERS(16, 2)
MEZT48_MOVE_MEMBERS(32, 4)
#undef MEZT48_MOVE_MEMBERS

HRESULT Session::Move(SHORT sourceSpace, LONG sourceOffset, DataWidth sourceWidth, SHORT destinationSpace,
                      LONG destinationOffset, DataWidth destinationWidth, LONG length) {
  return Member(
      IRegister::iid, "Move",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = OptionalInterface(offers_.registers, "register access", detail);
        if (FAILED(hr)) return hr;
        int bytes = WidthBytes(sourceWidth);
        // The test for 0 is needed beside the comparison: two unsupported widths both give 0 and
        // would pass as equal.
        if (bytes == 0 || bytes != WidthBytes(destinationWidth)) {
          *detail = "The data widths must be equal and one of 8, 16 and 32 bits.";
          return VISA_E_INV_WIDTH;
        }
        if (length < 0) {
          *detail = "The length is negative.";
          return VISA_E_INV_LENGTH;
        }
        // Both increments are copied under one lock, so that they belong to the same state of the
        // settings.
        RegisterSettings r;
        {
          std::lock_guard lock(settingsMutex_);
          r = registerSettings_;
        }
        // The whole source block is read before the first write. Overlapping ranges so receive the
        // values as they stood, and a failed read leaves the destination untouched.
        std::vector<std::uint32_t> values(static_cast<std::size_t>(length));
        for (LONG i = 0; i < length; ++i) {
          LONG at = 0;
          if (!ElementOffset(sourceOffset, i, bytes, r.sourceIncrement, &at)) return VISA_E_INV_OFFSET;
          hr = RegisterAccess("Move", sourceSpace, at, bytes, &values[static_cast<std::size_t>(i)], false, detail);
          if (FAILED(hr)) return hr;
        }
        // A failure in this loop ends the move with the earlier elements already written; nothing
        // is rolled back.
        for (LONG i = 0; i < length; ++i) {
          LONG at = 0;
          if (!ElementOffset(destinationOffset, i, bytes, r.destinationIncrement, &at)) return VISA_E_INV_OFFSET;
          hr = RegisterAccess("Move", destinationSpace, at, bytes, &values[static_cast<std::size_t>(i)], true,
                              detail);
          if (FAILED(hr)) return hr;
        }
        return S_OK;
      },
      sourceSpace, sourceOffset, sourceWidth, destinationSpace, destinationOffset, destinationWidth, length);
}

// Shared body of the setting getters: the pointer to member picks the field. The interface check
// comes before the null check, so a session without register access reports that first.
template <class T>
HRESULT Session::GetRegisterSetting(const char* member, T RegisterSettings::*field, T* out) {
  return Member(IRegister::iid, member, [&](std::string* detail) -> HRESULT {
    HRESULT hr = OptionalInterface(offers_.registers, "register access", detail);
    if (FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    std::lock_guard lock(settingsMutex_);
    *out = registerSettings_.*field;
    return S_OK;
  });
}

// Stores the value as given, without a range check. A block move already under way keeps the
// increments it copied; the new one counts from the next move.
template <class T>
HRESULT Session::PutRegisterSetting(const char* member, T RegisterSettings::*field, T value) {
  return Member(
      IRegister::iid, member,
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = OptionalInterface(offers_.registers, "register access", detail);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(settingsMutex_);
        registerSettings_.*field = value;
        return S_OK;
      },
      value);
}

HRESULT Session::get_SourceBigEndian(VARIANT_BOOL* value) {
  bool v = false;
  // A null `value` is passed on as null instead of being refused here, so that E_POINTER goes
  // through Member like other failures. Success therefore implies that `value` can be written.
  HRESULT hr = GetRegisterSetting("get_SourceBigEndian", &RegisterSettings::sourceBigEndian, value ? &v : nullptr);
  if (SUCCEEDED(hr)) *value = v ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}
HRESULT Session::put_SourceBigEndian(VARIANT_BOOL value) {
  // Any nonzero value counts as true, 1 as well as VARIANT_TRUE (-1); the getter answers with
  // VARIANT_TRUE for both.
  return PutRegisterSetting("put_SourceBigEndian", &RegisterSettings::sourceBigEndian, value != 0);
}
HRESULT Session::get_DestinationBigEndian(VARIANT_BOOL* value) {
  bool v = false;
  HRESULT hr =
      GetRegisterSetting("get_DestinationBigEndian", &RegisterSettings::destinationBigEndian, value ? &v : nullptr);
  if (SUCCEEDED(hr)) *value = v ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}
HRESULT Session::put_DestinationBigEndian(VARIANT_BOOL value) {
  return PutRegisterSetting("put_DestinationBigEndian", &RegisterSettings::destinationBigEndian, value != 0);
}
HRESULT Session::get_SourceIncrement(LONG* value) {
  return GetRegisterSetting("get_SourceIncrement", &RegisterSettings::sourceIncrement, value);
}
HRESULT Session::put_SourceIncrement(LONG value) {
  // 0 and negative increments are accepted here; ElementOffset judges the resulting address of
  // each element during a move.
  return PutRegisterSetting("put_SourceIncrement", &RegisterSettings::sourceIncrement, value);
}
HRESULT Session::get_DestinationIncrement(LONG* value) {
  return GetRegisterSetting("get_DestinationIncrement", &RegisterSettings::destinationIncrement, value);
}
HRESULT Session::put_DestinationIncrement(LONG value) {
  return PutRegisterSetting("put_DestinationIncrement", &RegisterSettings::destinationIncrement, value);
}

// Depends on the shared-memory offer, which is separate from the one for register access. The size
// must be at least 1, and the transport itself writes the offset of the new block to the caller's
// variable.
HRESULT Session::AllocateMemory(LONG size, LONG* offset) {
  return Member(
      ISharedRegister::iid, "AllocateMemory",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = OptionalInterface(offers_.sharedRegisters, "shared memory", detail);
        if (FAILED(hr)) return hr;
        if (!offset) return E_POINTER;
        if (size <= 0) {
          *detail = "The size must be positive.";
          return VISA_E_INV_SIZE;
        }
        const IoGate::Use io(gate_, IoUse::kQuery, Deadline::After(CurrentSettings().timeout));
        return transport_->AllocateShared(size, offset, detail);
      },
      size);
}

// The offset goes to the transport unchecked, which alone decides whether it names an allocated
// block.
HRESULT Session::FreeMemory(LONG offset) {
  return Member(
      ISharedRegister::iid, "FreeMemory",
      [&](std::string* detail) -> HRESULT {
        HRESULT hr = OptionalInterface(offers_.sharedRegisters, "shared memory", detail);
        if (FAILED(hr)) return hr;
        const IoGate::Use io(gate_, IoUse::kQuery, Deadline::After(CurrentSettings().timeout));
        return transport_->FreeShared(offset, detail);
      },
      offset);
}

}  // namespace mezt48::visa
