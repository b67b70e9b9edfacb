// SAFEARRAY: creation, bounds, locking, element access, resizing and copy.
//
// The descriptor is allocated with the element VARTYPE in a prefix in front
// of it; the data is a separate block so that SafeArrayRedim can replace
// it. Bounds are kept in dimension order (rgsabound[0] is dimension 1) and
// elements with the first dimension varying fastest, so the last
// dimension's elements form contiguous slices.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/allocation_check.h"
#include "vartypes.h"

namespace mezt48::oleaut {
namespace {

// Sits right in front of every descriptor this library allocates.
struct alignas(16) Prefix {
  VARTYPE vt;
};

// Largest data block of one array: the byte size must fit a ULONG, as the
// element size does.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFu;

Prefix* PrefixOf(SAFEARRAY* a) { return reinterpret_cast<Prefix*>(a) - 1; }

// Bounds through a pointer: the descriptor has cDims of them although the
// type declares one.
SAFEARRAYBOUND* Bounds(SAFEARRAY* a) { return a->rgsabound; }

std::atomic_ref<ULONG> Locks(SAFEARRAY* a) { return std::atomic_ref<ULONG>(a->cLocks); }

// True when a dimension of `count` elements from `lower` has all its
// indices, and its upper bound lower + count - 1, within LONG.
bool BoundFits(const SAFEARRAYBOUND& b) {
  std::int64_t upper = static_cast<std::int64_t>(b.lLbound) + b.cElements - 1;
  return upper <= INT32_MAX && upper >= static_cast<std::int64_t>(INT32_MIN);
}

// Number of elements of the given bounds; false when a bound does not fit
// or the data would exceed kMaxDataBytes.
bool CountElements(const SAFEARRAYBOUND* bounds, UINT dims, std::uint64_t elemSize, std::uint64_t* count) {
  std::uint64_t n = 1;
  for (UINT d = 0; d < dims; ++d) {
    if (!BoundFits(bounds[d])) return false;
    n *= bounds[d].cElements;  // both factors are below 2^32: no wrap
    if (n > kMaxDataBytes / elemSize) return false;
  }
  *count = n;
  return true;
}

std::uint64_t ElementCount(SAFEARRAY* a) {
  std::uint64_t n = 1;
  for (UINT d = 0; d < a->cDims; ++d) n *= Bounds(a)[d].cElements;
  return n;
}

// Releases what one element owns (the slot keeps its bytes).
void ReleaseElement(USHORT features, void* e) {
  if (features & FADF_BSTR) {
    BSTR s;
    std::memcpy(&s, e, sizeof s);
    SysFreeString(s);
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* p;
    std::memcpy(&p, e, sizeof p);
    if (p) p->Release();
  } else if (features & FADF_VARIANT) {
    VariantClear(static_cast<VARIANT*>(e));
  }
}

// Releases what elements [first, last) own.
void ReleaseElements(SAFEARRAY* a, std::uint64_t first, std::uint64_t last) {
  // Elements of plain types own nothing: large byte arrays are not walked.
  if (!(a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT))) return;
  char* base = static_cast<char*>(a->pvData);
  for (std::uint64_t k = first; k < last; ++k) ReleaseElement(a->fFeatures, base + k * a->cbElements);
}

// Copies one element into a slot that owns nothing (zeroed or fresh).
HRESULT CopyElement(USHORT features, ULONG size, const void* from, void* to) {
  if (features & FADF_BSTR) {
    BSTR s;
    std::memcpy(&s, from, sizeof s);
    BSTR copy = s ? SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)) : nullptr;
    if (s && !copy) return E_OUTOFMEMORY;
    std::memcpy(to, &copy, sizeof copy);
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* p;
    std::memcpy(&p, from, sizeof p);
    if (p) p->AddRef();
    std::memcpy(to, &p, sizeof p);
  } else if (features & FADF_VARIANT) {
    VariantInit(static_cast<VARIANT*>(to));
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, size);
  }
  return S_OK;
}

USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

// Address of the element at `indices`; DISP_E_BADINDEX outside the bounds.
HRESULT ElementAt(SAFEARRAY* a, const LONG* indices, void** out) {
  if (!a || !indices || !out || a->cDims == 0) return E_INVALIDARG;
  std::uint64_t offset = 0, stride = 1;
  for (UINT d = 0; d < a->cDims; ++d) {
    const SAFEARRAYBOUND& b = Bounds(a)[d];
    std::int64_t k = static_cast<std::int64_t>(indices[d]) - b.lLbound;
    if (k < 0 || k >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<std::uint64_t>(k) * stride;
    stride *= b.cElements;
  }
  *out = static_cast<char*>(a->pvData) + offset * a->cbElements;
  return S_OK;
}

void* AllocateData(std::uint64_t bytes) { return CheckedCalloc(bytes ? bytes : 1, 1); }

// The data is its creator's memory (SafeArrayAllocDescriptorEx): never
// freed or moved here.
bool DataNotOwned(const SAFEARRAY* a) { return (a->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) != 0; }

// Holds one lock on an array for the length of a call.
class LockGuard {
 public:
  explicit LockGuard(SAFEARRAY* a) : a_(a), hr_(SafeArrayLock(a)) {}
  ~LockGuard() {
    if (SUCCEEDED(hr_)) SafeArrayUnlock(a_);
  }
  HRESULT Result() const { return hr_; }

 private:
  SAFEARRAY* a_;
  HRESULT hr_;
};

}  // namespace
}  // namespace mezt48::oleaut

using namespace mezt48::oleaut;

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array) {
  if (!array) return E_INVALIDARG;
  *array = nullptr;
  VarTypeInfo info = Describe(vt);
  if (!info.inArray || dims == 0 || dims > 0xFFFF) return E_INVALIDARG;
  std::size_t descriptor = sizeof(Prefix) + offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
  auto* prefix = static_cast<Prefix*>(mezt48::CheckedCalloc(1, descriptor));
  if (!prefix) return E_OUTOFMEMORY;
  prefix->vt = vt;
  auto* a = reinterpret_cast<SAFEARRAY*>(prefix + 1);
  a->cDims = static_cast<USHORT>(dims);
  a->fFeatures = FeaturesFor(vt);
  a->cbElements = info.size;
  *array = a;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  if (!bounds) return nullptr;
  SAFEARRAY* a = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, dims, &a))) return nullptr;
  std::uint64_t count = 0;
  void* data = CountElements(bounds, dims, a->cbElements, &count) ? AllocateData(count * a->cbElements) : nullptr;
  if (!data) {
    std::free(PrefixOf(a));
    return nullptr;
  }
  a->pvData = data;
  std::memcpy(Bounds(a), bounds, dims * sizeof(SAFEARRAYBOUND));
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  SAFEARRAYBOUND bound{count, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  if (Locks(a).load() != 0) return DISP_E_ARRAYISLOCKED;
  if (a->pvData) ReleaseElements(a, 0, ElementCount(a));
  if (!DataNotOwned(a)) std::free(a->pvData);
  std::free(PrefixOf(a));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

static HRESULT GetBound(SAFEARRAY* a, UINT dim, LONG* out, bool upper) {
  if (!a || !out) return E_INVALIDARG;
  if (dim == 0 || dim > a->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bounds(a)[dim - 1];
  // Creation and SafeArrayRedim keep lLbound + cElements - 1 within LONG.
  *out = upper ? static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1) : b.lLbound;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* lowerBound) { return GetBound(a, dim, lowerBound, false); }

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* upperBound) { return GetBound(a, dim, upperBound, true); }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  if (a->fFeatures & FADF_HAVEVARTYPE) {
    *vt = PrefixOf(a)->vt;
  } else if (a->fFeatures & FADF_BSTR) {
    *vt = VT_BSTR;
  } else if (a->fFeatures & FADF_UNKNOWN) {
    *vt = VT_UNKNOWN;
  } else if (a->fFeatures & FADF_DISPATCH) {
    *vt = VT_DISPATCH;
  } else if (a->fFeatures & FADF_VARIANT) {
    *vt = VT_VARIANT;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  ULONG n = Locks(a).load();
  do {
    if (n >= 0xFFFF) return E_UNEXPECTED;
  } while (!Locks(a).compare_exchange_weak(n, n + 1));
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  ULONG n = Locks(a).load();
  do {
    if (n == 0) return E_UNEXPECTED;
  } while (!Locks(a).compare_exchange_weak(n, n - 1));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(a);
  if (FAILED(hr)) return hr;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* a, const LONG* indices, void** element) {
  return ElementAt(a, indices, element);
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, const LONG* indices, void* value) {
  void* e = nullptr;
  HRESULT hr = ElementAt(a, indices, &e);
  if (FAILED(hr)) return hr;
  if (!value) return E_INVALIDARG;
  LockGuard lock(a);
  if (FAILED(lock.Result())) return lock.Result();
  return CopyElement(a->fFeatures, a->cbElements, e, value);
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, const LONG* indices, const void* value) {
  void* e = nullptr;
  HRESULT hr = ElementAt(a, indices, &e);
  if (FAILED(hr)) return hr;
  LockGuard lock(a);
  if (FAILED(lock.Result())) return lock.Result();
  if (a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    // The value itself (the BSTR or the interface pointer), null allowed.
    char fresh[sizeof(void*)];
    hr = CopyElement(a->fFeatures, a->cbElements, &value, fresh);
    if (FAILED(hr)) return hr;
    ReleaseElement(a->fFeatures, e);
    std::memcpy(e, fresh, sizeof fresh);
    return S_OK;
  }
  if (!value) return E_INVALIDARG;
  if (a->fFeatures & FADF_VARIANT) return VariantCopy(static_cast<VARIANT*>(e), static_cast<const VARIANT*>(value));
  std::memcpy(e, value, a->cbElements);
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* a, const SAFEARRAYBOUND* newBound) {
  if (!a || !newBound || a->cDims == 0 || a->cbElements == 0) return E_INVALIDARG;
  if ((a->fFeatures & FADF_FIXEDSIZE) || DataNotOwned(a)) return E_FAIL;
  if (Locks(a).load() != 0) return DISP_E_ARRAYISLOCKED;
  SAFEARRAYBOUND& last = Bounds(a)[a->cDims - 1];
  std::uint64_t slice = 1;  // elements per index of the last dimension
  for (UINT d = 0; d + 1 < a->cDims; ++d) slice *= Bounds(a)[d].cElements;
  std::uint64_t oldCount = slice * last.cElements;
  SAFEARRAYBOUND probe = *newBound;
  if (!BoundFits(probe) || slice * probe.cElements > kMaxDataBytes / a->cbElements) return E_INVALIDARG;
  std::uint64_t newCount = slice * probe.cElements;
  // The new elements are empty. An array that grows by more than it holds
  // takes fresh (cleared) memory and moves its elements there; one that
  // grows by less is resized where it lies where the allocator can, and
  // clears what it adds; one that shrinks keeps its memory's start. So an
  // array that grows as a read fills it, and shrinks to what the read took,
  // moves and clears no more than it must.
  const std::uint64_t oldBytes = oldCount * a->cbElements;
  const std::uint64_t bytes = newCount * a->cbElements;
  if (bytes > 2 * oldBytes) {
    void* data = AllocateData(bytes);
    if (!data) return E_OUTOFMEMORY;
    if (oldBytes > 0) std::memcpy(data, a->pvData, oldBytes);
    std::free(a->pvData);
    a->pvData = data;
  } else if (bytes > oldBytes) {
    void* data = mezt48::CheckedRealloc(a->pvData, bytes);
    if (!data) return E_OUTOFMEMORY;
    a->pvData = data;
    std::memset(static_cast<char*>(data) + oldBytes, 0, bytes - oldBytes);
  } else if (bytes < oldBytes) {
    ReleaseElements(a, newCount, oldCount);
    // Where even the smaller block cannot be had, the larger one stays.
    if (void* data = mezt48::CheckedRealloc(a->pvData, bytes ? bytes : 1)) a->pvData = data;
  }
  last = probe;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!a) return S_OK;
  VARTYPE vt = VT_EMPTY;
  HRESULT hr = SafeArrayGetVartype(a, &vt);
  if (FAILED(hr)) return hr;
  SAFEARRAY* fresh = SafeArrayCreate(vt, a->cDims, Bounds(a));
  if (!fresh) return E_OUTOFMEMORY;
  fresh->fFeatures |= a->fFeatures & FADF_FIXEDSIZE;
  std::uint64_t n = ElementCount(a);
  const char* from = static_cast<const char*>(a->pvData);
  char* to = static_cast<char*>(fresh->pvData);
  for (std::uint64_t k = 0; k < n; ++k) {
    hr = CopyElement(a->fFeatures, a->cbElements, from + k * a->cbElements, to + k * a->cbElements);
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *copy = fresh;
  return S_OK;
}
