// The direct I/O hooks of IMelcaroZt48System (rows in
// interfaces/general/system.def): each hands its arguments to one operation
// of the driver's VISA COM session, which talks to the instrument past the
// driver's read and write buffers, and returns what the session returns.
// All of them are refused while the driver simulates: there is no session.
#include "core/melcaro_zt48.h"

namespace mezt48 {
namespace {

// Message 42 while simulating; otherwise `op` on the driver's session.
template <class Op>
HRESULT WithDirectIo(MelcaroZt48& driver, Op&& op) {
  if (driver.IsSimulate())
    return driver.GetErrorReporter()->IoGeneral(
        "Direct I/O operations are not available in simulation mode.");
  return op(driver.GetVisaComSession());
}

// WriteBytes sends the elements its array holds, counted from index 0: an
// array of any other shape would make it send fewer bytes than asked or
// read past the array's end.
bool IsByteVector(SAFEARRAY* array) {
  VARTYPE vt = VT_EMPTY;
  LONG lower = -1;
  return array && SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetVartype(array, &vt)) && vt == VT_UI1 &&
         SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && lower == 0;
}

}  // namespace

HRESULT MelcaroZt48::IMelcaroZt48System_ReadBytes(SAFEARRAY** Val) {
  return WithDirectIo(*this, [&](CVisaComSession& s) { return s.GetDirectIo()->ReadBytes(Val); });
}

HRESULT MelcaroZt48::IMelcaroZt48System_ReadString(BSTR* Val) {
  return WithDirectIo(*this, [&](CVisaComSession& s) { return s.GetDirectIo()->ReadString(Val); });
}

HRESULT MelcaroZt48::IMelcaroZt48System_WriteBytes(SAFEARRAY** Buffer, LONGLONG* Val) {
  return WithDirectIo(*this, [&](CVisaComSession& s) {
    if (!IsByteVector(*Buffer))
      return GetErrorReporter()->SetErrorText(
          E_INVALIDARG, "MelcaroZt48: WriteBytes takes a one-dimensional array of bytes with lower bound 0.");
    return s.GetDirectIo()->WriteBytes(Buffer, Val);
  });
}

HRESULT MelcaroZt48::IMelcaroZt48System_WriteString(BSTR Data) {
  return WithDirectIo(*this, [&](CVisaComSession& s) { return s.GetDirectIo()->WriteString(Data); });
}

HRESULT MelcaroZt48::IMelcaroZt48System_get_IOTimeout(LONG* Val) {
  return WithDirectIo(*this, [&](CVisaComSession& s) { return s.GetTimeout(Val); });
}

HRESULT MelcaroZt48::IMelcaroZt48System_put_IOTimeout(LONG Val) {
  return WithDirectIo(*this, [&](CVisaComSession& s) { return s.SetTimeout(Val); });
}

HRESULT MelcaroZt48::IMelcaroZt48System_get_DirectIO(IFormattedIO488** Val) {
  return WithDirectIo(*this, [&](CVisaComSession& s) { return s.GetDirectIo()->GetIFormattedIO488Pointer(Val); });
}

}  // namespace mezt48
