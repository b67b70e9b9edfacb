#include "core/melcaro_zt48.h"

#include <new>
#include <string_view>

#include "core/member_table.h"
#include "core/step.h"
#include "resources/type_library.h"

namespace mezt48 {

MelcaroZt48::MelcaroZt48() = default;

MelcaroZt48::~MelcaroZt48() = default;

namespace {

// A new driver object, or null when memory runs out (its constructors
// allocate too).
MelcaroZt48* NewDriver() {
  try {
    return new MelcaroZt48();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

HRESULT MelcaroZt48::CreateInstance(MelcaroZt48** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  void* object = nullptr;
  HRESULT hr = CreateInstance(nullptr, IID_IMelcaroZt48, &object);
  if (SUCCEEDED(hr)) *out = static_cast<MelcaroZt48*>(static_cast<IMelcaroZt48*>(object));
  return hr;
}

HRESULT MelcaroZt48::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  MelcaroZt48* driver = NewDriver();
  if (!driver) return E_OUTOFMEMORY;
  if (outer) driver->SetOuterUnknown(outer);
  driver->InternalAddRef();
  HRESULT hr = driver->FinalConstruct();
  if (FAILED(hr)) {
    driver->InternalRelease();
    return hr;
  }
  if (outer) {
    // The outer object keeps the one reference through the inner unknown.
    *object = driver->InnerUnknown();
    return S_OK;
  }
  hr = driver->InternalQueryInterface(riid, object);
  driver->InternalRelease();
  return hr;
}

HRESULT MelcaroZt48::FinalConstruct() {
  try {
    SetIdentityDefaults();
    reporter_ = std::make_unique<CMelcaroZt48ErrorReporter>(static_cast<ICallContextProvider*>(this));
    // The session reports through the driver's reporter also while it is
    // not open (every I/O then fails with message 12).
    session_.AttachErrorReporter(reporter_.get());
    outOfReach_.AttachErrorReporter(reporter_.get());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return Setup();
}

void MelcaroZt48::OnFinalRelease() {
  // A driver released without Close still has its Steps: detach and drop
  // them now (a Step that a client held would have kept the driver alive).
  ReleaseChildren(this);
  Teardown();
  session_.Close();  // an unclosed driver still holds its VISA session
  session_.AttachErrorReporter(nullptr);
  outOfReach_.AttachErrorReporter(nullptr);
  reporter_.reset();
}

HRESULT MelcaroZt48::InterfaceSupportsErrorInfo(REFIID riid) {
  if (IsEqualIID(riid, IID_IProvideClassInfo) || IsEqualIID(riid, IID_IProvideClassInfo2)) return S_OK;
  // Every interface of the class's member rows.
  for (const InterfaceTable& table : MemberInterfaces())
    if (table.info->className == std::string_view("MelcaroZt48") && IsEqualIID(riid, *table.info->iid)) return S_OK;
  return S_FALSE;
}

HRESULT MelcaroZt48::GetClassInfo(ITypeInfo** info) { return GetMelcaroZt48TypeInfo(CLSID_MelcaroZt48, info); }

HRESULT MelcaroZt48::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = GUID_NULL;
  // The class has no source (event) interface.
  return kind == GUIDKIND_DEFAULT_SOURCE_DISPIID ? S_OK : E_INVALIDARG;
}

IIoSession* MelcaroZt48::GetIoSession() { return ReachesTester() ? &session_ : &outOfReach_; }

const std::string& MelcaroZt48::GetClassName() {
  static const std::string name = "MelcaroZt48";
  return name;
}

RepCapTable MelcaroZt48::GetRepCapTable() {
  static const CRepCapInfo* const table[] = {&MelcaroZt48Step_GetRepCapInfo()};
  return table;
}

}  // namespace mezt48
