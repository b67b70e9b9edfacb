// IDispatch answered from a table of named handlers.
#include "mezt48/platform/dispatch.h"

#include <exception>

#include "runtime.h"

namespace mezt48 {

namespace {

// Answers late-bound IDispatch calls from a fixed list of entries, each with a name, call flags
// and a handler. CreateDispatchObject checks the list and moves it into a new object. A caller
// then turns a name into an id with GetIDsOfNames and passes that id to Invoke, which runs the
// handler. Handlers can read their arguments through GetDispatchArgument, and what they throw
// comes back as an EXCEPINFO.
void Describe(EXCEPINFO* info, const char* what) {
  if (!info) return;
  *info = EXCEPINFO{};
  info->bstrSource = BstrFromUtf8("mezt48 dispatch");
  info->bstrDescription = BstrFromUtf8(what);
  info->scode = E_FAIL;
}

class TableDispatch final : public ComObject<TableDispatch, IDispatch> {
 public:
  explicit TableDispatch(std::vector<DispatchEntry> entries) : entries_(std::move(entries)) {}

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (names[0]) {
      std::string name = Utf16ToUtf8(names[0]);
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (com::EqualNoCase(entries_[i].name, name)) {
          // Ids are positions plus one, so the first entry gets 1 and zero stays free. With
          // duplicate names the first entry wins.
          ids[0] = static_cast<DISPID>(i + 1);
          break;
        }
      }
    }
    // Names after the first stand for arguments, which have no ids here: the call fails, though
    // ids[0] may still be filled.
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT*) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (id < 1 || static_cast<std::size_t>(id) > entries_.size()) return DISP_E_MEMBERNOTFOUND;
    const DispatchEntry& entry = entries_[static_cast<std::size_t>(id) - 1];
    // One shared bit is enough, so a call flagged as both method and property get reaches an entry
    // that has either.
    if (!(flags & entry.flags)) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{};
    const DISPPARAMS& p = params ? *params : none;
    if (p.cArgs && !p.rgvarg) return E_INVALIDARG;
    if (p.cNamedArgs) {
      bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
      // A property put carries its new value as a single named argument; no other named argument
      // is taken.
      if (!put || p.cNamedArgs != 1 || !p.rgdispidNamedArgs || p.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_NONAMEDARGS;
    }
    // No C++ exception may cross the COM boundary.
    try {
      return entry.handler(p, result);
    } catch (const std::exception& e) {
      Describe(exception, e.what());
    } catch (...) {
      Describe(exception, "the handler failed");
    }
    return DISP_E_EXCEPTION;
  }

 private:
  std::vector<DispatchEntry> entries_;
};

}  // namespace

HRESULT CreateDispatchObject(std::vector<DispatchEntry> entries, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const DispatchEntry& e : entries)
    if (e.name.empty() || !e.handler) return E_INVALIDARG;
  try {
    return CreateComObjectAs<TableDispatch>(IID_IDispatch, reinterpret_cast<void**>(out), std::move(entries));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GetDispatchArgument(const DISPPARAMS& params, UINT position, VARTYPE vt, VARIANT* out, UINT* argError) {
  if (!out) return E_INVALIDARG;
  if (position >= params.cArgs || !params.rgvarg) return DISP_E_PARAMNOTFOUND;
  // COM stores arguments last first: with cArgs 3, position 0 is rgvarg[2]. argError gets this
  // array index, not the position.
  UINT index = params.cArgs - 1 - position;
  HRESULT hr = VariantChangeType(out, &params.rgvarg[index], 0, vt);
  if (FAILED(hr) && argError) *argError = index;
  return hr;
}

}  // namespace mezt48
