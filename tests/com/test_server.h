// The small in-process COM server the runtime's tests register, create and
// call: a counter class (aggregatable, with a ProgID and CurVer) and a
// listener class (IDispatch from a table, in the listener category).
#pragma once

#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/types.h"
#include "mezt48/platform/unknown.h"

struct ITestCounter : IUnknown {
  using Base = IUnknown;
  MEZT48_INTERFACE_ID("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A01");
  virtual HRESULT Add(LONG amount) = 0;
  virtual HRESULT get_Value(LONG* value) = 0;

 protected:
  ~ITestCounter() = default;
};

namespace mezt48::test {

inline constexpr CLSID kCounterClsid = MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A10");
inline constexpr CLSID kListenerClsid = MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A11");
inline constexpr CATID kListenerCategory = MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A20");
inline constexpr GUID kServerLibid = MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A30");
inline constexpr GUID kServerAppid = MakeGuid("6E1A0C52-3B7D-4F0E-9A55-1C2D3E4F5A40");
inline constexpr const char* kCounterProgId = "Mezt48Test.Counter";
inline constexpr const char* kCounterProgId1 = "Mezt48Test.Counter.1";
inline constexpr const char* kListenerProgId = "Mezt48Test.Listener";

// Exports of the server library besides the standard entry points.
using LiveObjectsFn = LONG (*)();  // "Mezt48TestLiveObjects"

}  // namespace mezt48::test
