// Type libraries built from data: ITypeLib and ITypeInfo.
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "mezt48/platform/typelib.h"
#include "runtime.h"

namespace mezt48 {

namespace {

using com::EqualNoCase;
using com::FoldCase;

// Turns a plain data description of a type library into ITypeLib and ITypeInfo objects, and
// supplies the standard library that defines GUID, IUnknown and IDispatch. Build creates an empty
// TypeLib and a Builder fills it in passes: create the types, link bases and interfaces, then lay
// out members, ids and table offsets. From then on the objects answer from their own storage and
// hand out pointers into it. A TypeInfo shares its TypeLib's reference count, so holding one type
// keeps the whole library alive. Description errors are thrown as BuildError and become an HRESULT
// in Build.
constexpr GUID kStdOleLibid = MakeGuid("00020430-0000-0000-C000-000000000046");

// With `nullWhenEmpty` a null result can mean an empty text as well as a failed allocation, so
// callers that must tell the two apart look at `text` again.
BSTR CopyText(const std::string& text, bool nullWhenEmpty) {
  if (text.empty() && nullWhenEmpty) return nullptr;
  return BstrFromUtf8(text);
}

// Hands out the documentation texts asked for (null pointers are not
// asked for): all of them, or, where memory runs out for one, none and
// E_OUTOFMEMORY (a null text would read as an empty one).
HRESULT OutDocumentation(const std::string& nameText, const std::string& docText, DWORD context,
                         const std::string& fileText, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) {
  // The copies are collected here first and reach the caller only once all of them are made, which
  // gives the all-or-nothing result.
  BSTR made[3] = {name ? CopyText(nameText, false) : nullptr, docString ? CopyText(docText, true) : nullptr,
                  helpFile ? CopyText(fileText, true) : nullptr};
  // A missing name is a failure even for an empty text, but a null help text or file counts as one
  // only where the source text is not empty.
  if ((name && !made[0]) || (docString && !docText.empty() && !made[1]) ||
      (helpFile && !fileText.empty() && !made[2])) {
    // SysFreeString ignores null, so the entries that were not asked for or not made need no test.
    for (BSTR text : made) SysFreeString(text);
    for (BSTR* out : {name, docString, helpFile})
      if (out) *out = nullptr;
    return E_OUTOFMEMORY;
  }
  if (name) *name = made[0];
  if (docString) *docString = made[1];
  if (helpFile) *helpFile = made[2];
  if (helpContext) *helpContext = context;
  return S_OK;
}

bool IsInterfaceKind(TYPEKIND k) { return k == TKIND_INTERFACE || k == TKIND_DISPATCH; }

class TypeLib;

struct Func {
  std::string name;
  std::string help;
  DWORD helpContext = 0;
  std::vector<std::string> paramNames;
  std::vector<ELEMDESC> params;
  FUNCDESC desc{};
};

// A constant of an enumeration. `desc.lpvarValue` points at `value` in the same object, so it is
// set only after the object has reached its final place in the vector.
struct Var {
  std::string name;
  std::string help;
  VARIANT value{};
  VARDESC desc{};
};

// One type of a library. Its reference count is the library's.
class TypeInfo final : public ITypeInfo {
 public:
  TypeInfo(TypeLib* lib, UINT index) : lib_(lib), index_(index) {}

  // QueryInterface answers for ITypeInfo and IUnknown with the same pointer. The reference it adds
  // is counted on the library, like any other reference to a type.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeInfo)) return E_NOINTERFACE;
    *object = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override;
  ULONG Release() override;

  // The attributes are lent, not copied: the pointer leads into this object and holds for as long
  // as the library does. GetFuncDesc and GetVarDesc work the same way, which is why the matching
  // Release methods have nothing to free.
  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    *attr = &attr_;
    return S_OK;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = &funcs_[index].desc;
    return S_OK;
  }
  HRESULT GetVarDesc(UINT index, VARDESC** desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    if (index >= vars_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = &vars_[index].desc;
    return S_OK;
  }
  // All the names asked for, or, where memory runs out for one, none and
  // E_OUTOFMEMORY (a null name would read as an empty one).
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    // Returns false only when a copy fails. A full array counts as success, so a caller with room
    // for 2 names of a function with 3 parameters gets the function's name, its first parameter
    // and S_OK.
    auto give = [&](const std::string& name) {
      if (*count >= maxNames) return true;
      names[*count] = CopyText(name, false);
      if (!names[*count]) return false;
      ++*count;
      return true;
    };
    bool given = true;
    if (const Func* f = FuncById(id)) {
      given = give(f->name);
      for (std::size_t p = 0; given && p < f->paramNames.size(); ++p) given = give(f->paramNames[p]);
    } else if (const Var* v = VarById(id)) {
      given = give(v->name);
    } else if (base_) {
      // Ids that this type does not define are passed down the chain of bases, so inherited
      // members can be named through the derived interface.
      return base_->GetNames(id, names, maxNames, count);
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    if (given) return S_OK;
    // `*count` grew only after a successful copy, so it marks exactly the strings that have to be
    // freed here.
    for (UINT i = 0; i < *count; ++i) {
      SysFreeString(names[i]);
      names[i] = nullptr;
    }
    *count = 0;
    return E_OUTOFMEMORY;
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (index >= impls_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = impls_[index].first;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index >= impls_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = impls_[index].second;
    return S_OK;
  }
  // Maps names[0] to a member id and the remaining names to parameter positions of that member.
  // For Add(a, b) with id 1, the names {"add", "B"} give the ids {1, 1}, since b is at position 1.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (count == 0) return S_OK;
    if (!names || !ids || !names[0]) return E_INVALIDARG;
    std::string member = Utf16ToUtf8(names[0]);
    const Func* f = FuncByName(member);
    const Var* v = f ? nullptr : VarByName(member);
    // The whole array goes to the base, because the parameter names must be matched against the
    // function that the base finds, not against one of this type.
    if (!f && !v && base_) return base_->GetIDsOfNames(names, count, ids);
    // Filling with MEMBERID_NIL first lets the loop below recognise the names that matched
    // nothing, and leaves them marked for the caller.
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    if (!f && !v) return DISP_E_UNKNOWNNAME;
    ids[0] = f ? f->desc.memid : v->desc.memid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
      std::string param = names[i] ? Utf16ToUtf8(names[i]) : std::string();
      if (f)
        for (std::size_t p = 0; p < f->paramNames.size(); ++p)
          if (EqualNoCase(f->paramNames[p], param)) ids[i] = static_cast<MEMBERID>(p);
      // One unknown parameter does not stop the search: the other ids are still filled in and the
      // call as a whole reports DISP_E_UNKNOWNNAME. A constant has no parameters, so any further
      // name is unknown for it.
      if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override;
  // An HREFTYPE is an index into this type's own refs_, so a value obtained from one ITypeInfo
  // means nothing to another.
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (ref >= refs_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = refs_[ref];
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    // Only the kind is checked. TYPEFLAG_FCANCREATE is not consulted here, so for a class marked
    // noCreate it is CoCreateInstance that decides.
    if (attr_.typekind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
    return CoCreateInstance(attr_.guid, outer, CLSCTX_ALL, riid, object);
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  // The descriptors belong to the type and go away with the library, so there is nothing to free
  // for a single caller.
  void ReleaseTypeAttr(TYPEATTR*) override {}
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

  // Filled by the builder.
  std::string name_;
  std::string help_;
  DWORD helpContext_ = 0;
  TYPEATTR attr_{};
  std::vector<Func> funcs_;
  std::vector<Var> vars_;
  std::vector<std::pair<HREFTYPE, INT>> impls_;
  // Plain pointers on purpose: types of this library are owned by TypeLib::types_ and foreign ones
  // are held by external_. A counted reference to a type of the same library would count on that
  // library and keep it from ever being freed.
  std::vector<ITypeInfo*> refs_;  // kept alive by the library
  ITypeInfo* base_ = nullptr;     // interfaces: the base, one of refs_
  // A deque, because push_back leaves existing elements where they are. In a vector, growth would
  // leave the lptdesc pointers already stored dangling.
  std::deque<TYPEDESC> types_;    // the targets of TYPEDESC::lptdesc
  // Points into the caller's description, which need not outlive the build, so Run clears it at
  // the end. Depth also reads a non-null value as a type that is still being built.
  const TypeLibType* data_ = nullptr;  // only while building

  // Not the reference-counting AddRef: this overload returns the index of `info` in refs_ and
  // appends it if it is new, so a type used by several parameters keeps one HREFTYPE. It takes no
  // reference.
  HREFTYPE AddRef(ITypeInfo* info) {
    for (std::size_t i = 0; i < refs_.size(); ++i)
      if (refs_[i] == info) return static_cast<HREFTYPE>(i);
    refs_.push_back(info);
    return static_cast<HREFTYPE>(refs_.size() - 1);
  }

  // The accessors of a property can share an id, and then the first one declared is returned and
  // supplies the names and the help text.
  const Func* FuncById(MEMBERID id) const {
    for (const Func& f : funcs_)
      if (f.desc.memid == id) return &f;
    return nullptr;
  }
  const Var* VarById(MEMBERID id) const {
    for (const Var& v : vars_)
      if (v.desc.memid == id) return &v;
    return nullptr;
  }
  const Func* FuncByName(const std::string& n) const {
    for (const Func& f : funcs_)
      if (EqualNoCase(f.name, n)) return &f;
    return nullptr;
  }
  const Var* VarByName(const std::string& n) const {
    for (const Var& v : vars_)
      if (EqualNoCase(v.name, n)) return &v;
    return nullptr;
  }

 private:
  // Uncounted back pointer. The library owns this object, so it outlives it.
  TypeLib* lib_;
  UINT index_;
};

// Owns the types and carries the reference count that they share. The types are held through
// unique_ptr, so their addresses stay fixed while types_ grows. The name map, refs_ and base_
// depend on that.
class TypeLib final : public ComObject<TypeLib, ITypeLib> {
 public:
  UINT GetTypeInfoCount() override { return static_cast<UINT>(types_.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = types_[index].get();
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = types_[index]->attr_.typekind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // Types described without a GUID hold GUID_NULL, so without this test a search for it would
    // return the first of them.
    if (IsEqualGUID(guid, GUID_NULL)) return TYPE_E_ELEMENTNOTFOUND;
    for (auto& t : types_) {
      if (IsEqualGUID(t->attr_.guid, guid)) {
        *info = t.get();
        (*info)->AddRef();
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    *attr = &attr_;
    return S_OK;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
    // Index -1 stands for the library itself. Indexes from 0 up name its types, and the type
    // answers for itself through MEMBERID_NIL.
    if (index == -1)
      return OutDocumentation(name_, help_, helpContext_, helpFile_, name, docString, helpContext, helpFile);
    if (index < 0 || static_cast<std::size_t>(index) >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    return types_[static_cast<std::size_t>(index)]->GetDocumentation(MEMBERID_NIL, name, docString, helpContext,
                                                                      helpFile);
  }
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_INVALIDARG;
    *found = 0;
    std::string wanted = Utf16ToUtf8(name);
    const std::string* spelling = nullptr;
    // The first match is enough, so the visitor stops the search. The pointer it keeps leads to a
    // string stored in the library and stays valid after Find returns.
    Find(wanted, [&](TypeInfo*, MEMBERID, const std::string& s) {
      spelling = &s;
      return false;
    });
    if (!spelling) return S_OK;
    *found = 1;
    std::u16string wide = Utf8ToUtf16(*spelling);
    std::u16string_view given(name);
    // Gives the caller the library's own spelling, so "additem" becomes "AddItem". The buffer is
    // the caller's and of unknown size, so it is overwritten only by a text of equal length, and
    // the terminator already there stays.
    if (wide.size() == given.size()) std::copy(wide.begin(), wide.end(), name);
    return S_OK;
  }
  HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* found) override {
    if (!name || !infos || !ids || !found) return E_INVALIDARG;
    // `*found` carries the room in the arrays on the way in and the number of matches on the way
    // out.
    USHORT capacity = *found, n = 0;
    std::string wanted = Utf16ToUtf8(name);
    Find(wanted, [&](TypeInfo* info, MEMBERID id, const std::string&) {
      // Tested before anything is written, so a capacity of 0 leaves both arrays untouched.
      // Matches beyond the capacity are dropped without an error.
      if (n >= capacity) return false;
      infos[n] = info;
      // The caller gets one reference for each entry and has to release them all, including
      // entries that repeat the same type.
      info->AddRef();
      ids[n++] = id;
      return true;
    });
    *found = n;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR*) override {}

  // Calls `visit` for each type named `wanted` (with MEMBERID_NIL) and each
  // member so named, until it returns false.
  template <class Visit>
  void Find(const std::string& wanted, Visit visit) {
    for (auto& t : types_) {
      if (EqualNoCase(t->name_, wanted) && !visit(t.get(), MEMBERID_NIL, t->name_)) return;
      MEMBERID last = MEMBERID_NIL;
      for (const Func& f : t->funcs_) {
        // Skips a function with the same id as the previous match, so a property with a get and a
        // put accessor under one id is reported once.
        if (f.desc.memid == last || !EqualNoCase(f.name, wanted)) continue;
        last = f.desc.memid;
        if (!visit(t.get(), f.desc.memid, f.name)) return;
      }
      for (const Var& v : t->vars_)
        if (EqualNoCase(v.name, wanted) && !visit(t.get(), v.desc.memid, v.name)) return;
    }
  }

  std::string name_;
  std::string help_;
  std::string helpFile_;
  DWORD helpContext_ = 0;
  TLIBATTR attr_{};
  std::vector<std::unique_ptr<TypeInfo>> types_;
  std::vector<ComPtr<ITypeLib>> imports_;
  std::vector<ComPtr<ITypeInfo>> external_;  // types of other libraries referred to
};

// Defined down here because TypeLib has to be complete before its methods can be called.
ULONG TypeInfo::AddRef() { return lib_->AddRef(); }
ULONG TypeInfo::Release() { return lib_->Release(); }

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (!lib) return E_INVALIDARG;
  *lib = lib_;
  lib_->AddRef();
  if (index) *index = index_;
  return S_OK;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) {
  const std::string* n = nullptr;
  const std::string* doc = nullptr;
  DWORD context = 0;
  if (id == MEMBERID_NIL) {
    n = &name_;
    doc = &help_;
    context = helpContext_;
  } else if (const Func* f = FuncById(id)) {
    n = &f->name;
    doc = &f->help;
    context = f->helpContext;
  } else if (const Var* v = VarById(id)) {
    // Constants carry no help context of their own, so `context` stays 0 for them.
    n = &v->name;
    doc = &v->help;
  } else if (base_) {
    // The base answers from its own library, so an inherited member gets the help file of the
    // library that defines it.
    return base_->GetDocumentation(id, name, docString, helpContext, helpFile);
  } else {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  return OutDocumentation(*n, *doc, context, lib_->helpFile_, name, docString, helpContext, helpFile);
}

// ---------------------------------------------------------------------------
// Building

struct BuildError {
  // Carries the description of a fault in the input from any depth of the build up to Build, which
  // catches it and returns E_INVALIDARG.
  std::string text;
};

[[noreturn]] void Fail(std::string text) { throw BuildError{std::move(text)}; }

// Rejects null and empty names alike. `what` is the start of the error text, as in "a type has no
// name".
const char* Named(const char* text, const std::string& what) {
  if (!text || !*text) Fail(what + " has no name");
  return text;
}

// Fills one TypeLib from one description. It is meant for a single Run, as the name map and the
// sets of visited types belong to that library.
class Builder {
 public:
  Builder(const TypeLibData& data, TypeLib* lib, bool standard) : data_(data), lib_(lib), standard_(standard) {}

  void Run() {
    lib_->name_ = Named(data_.name, "the library");
    lib_->help_ = data_.help ? data_.help : "";
    lib_->helpFile_ = data_.helpFile ? data_.helpFile : "";
    lib_->helpContext_ = data_.helpContext;
    lib_->attr_ = TLIBATTR{data_.libid, data_.lcid, SYS_WIN64, data_.major, data_.minor, data_.flags};
    for (ITypeLib* import : data_.imports)
      if (import) lib_->imports_.emplace_back(import);
    // The standard library must not import itself: GetStandardTypeLib would be entered again while
    // its static variable is still being initialised. For other libraries it goes last, so the
    // caller's imports are searched first.
    if (!standard_) {
      ComPtr<ITypeLib> std;
      if (SUCCEEDED(GetStandardTypeLib(std.GetAddressOf()))) lib_->imports_.push_back(std);
    }

    std::map<std::string, TypeInfo*> names;
    for (const TypeLibType& t : data_.types) {
      auto info = std::make_unique<TypeInfo>(lib_, static_cast<UINT>(lib_->types_.size()));
      info->name_ = Named(t.name, "a type");
      info->help_ = t.help ? t.help : "";
      info->data_ = &t;
      // Keys are folded to lower case, so "Color" and "color" clash, in keeping with the
      // case-insensitive searches of the finished library.
      if (!names.emplace(FoldCase(info->name_), info.get()).second) Fail("two types are named " + info->name_);
      // Several types may go without a GUID, so GUID_NULL is exempt. Any other value has to be
      // unique for GetTypeInfoOfGuid to have one answer.
      if (!IsEqualGUID(t.guid, GUID_NULL))
        for (const auto& other : lib_->types_)
          if (IsEqualGUID(other->attr_.guid, t.guid))
            Fail(info->name_ + " and " + other->name_ + " have the same GUID");
      TYPEATTR& a = info->attr_;
      a.guid = t.guid;
      a.lcid = data_.lcid;
      a.memidConstructor = MEMBERID_NIL;
      a.memidDestructor = MEMBERID_NIL;
      a.typekind = t.kind;
      a.cbAlignment = 8;
      a.wTypeFlags = t.flags;
      // Classes can be created unless the description says otherwise, so the flag is added here
      // and not expected in t.flags.
      if (t.kind == TKIND_COCLASS && !t.noCreate) a.wTypeFlags |= TYPEFLAG_FCANCREATE;
      if (t.kind == TKIND_DISPATCH) a.wTypeFlags |= TYPEFLAG_FDISPATCHABLE;
      a.wMajorVerNum = data_.major;
      a.wMinorVerNum = data_.minor;
      if (t.kind == TKIND_ENUM) a.cbSizeInstance = 4;
      lib_->types_.push_back(std::move(info));
    }
    // Lookup reads names_, so the map has to be in place before the first Resolve.
    names_ = std::move(names);

    // All types exist before any is resolved, so a description may refer to types that come later
    // in it. All bases are linked before any layout, because laying out one interface can lay out
    // its bases ahead of their turn.
    for (auto& t : lib_->types_) Resolve(t.get());
    for (auto& t : lib_->types_) Layout(t.get());
    for (auto& t : lib_->types_) t->data_ = nullptr;
  }

 private:
  // Types of this library hide imported ones of the same name. Among the imports, the first that
  // defines the type wins.
  ITypeInfo* Lookup(const std::string& name) {
    auto it = names_.find(FoldCase(name));
    if (it != names_.end()) return it->second;
    std::u16string wide = Utf8ToUtf16(name);
    for (auto& import : lib_->imports_) {
      // Up to 16 matches are examined per import, and members with the wanted name take up places
      // too.
      ITypeInfo* infos[16] = {};
      MEMBERID ids[16] = {};
      USHORT found = 16;
      if (FAILED(import->FindName(wide.data(), 0, infos, ids, &found))) continue;
      ITypeInfo* match = nullptr;
      for (USHORT i = 0; i < found; ++i) {
        // MEMBERID_NIL marks a match on a type's own name. Matches on members are passed over.
        if (!match && ids[i] == MEMBERID_NIL) {
          match = infos[i];
          // external_ takes a reference of its own, which keeps the foreign type alive after the
          // one from FindName is released below.
          lib_->external_.emplace_back(match);
        }
        infos[i]->Release();
      }
      if (match) return match;
    }
    return nullptr;
  }

  // Like Lookup, but a missing name or type ends the build. `user` names the place that refers to
  // it, so the error text shows where to look.
  ITypeInfo* Require(const char* name, const std::string& user) {
    if (!name || !*name) Fail(user + " refers to a type without naming it");
    ITypeInfo* info = Lookup(name);
    if (!info) Fail(user + " refers to " + name + ", which is not defined");
    return info;
  }

  // Goes through the interface because `info` may belong to another library. The kind is copied
  // out before the attributes are given back.
  static TYPEKIND KindOf(ITypeInfo* info) {
    TYPEATTR* a = nullptr;
    info->GetTypeAttr(&a);
    TYPEKIND k = a->typekind;
    info->ReleaseTypeAttr(a);
    return k;
  }

  // Base interfaces and the interfaces of classes.
  void Resolve(TypeInfo* t) {
    const TypeLibType& d = *t->data_;
    if (IsInterfaceKind(d.kind)) {
      // Without an explicit base, a dispatch interface derives from IDispatch and a plain one from
      // IUnknown.
      const char* base = d.base ? d.base : (d.kind == TKIND_DISPATCH ? "IDispatch" : "IUnknown");
      // IUnknown is the root. Without this return, the default base would make it look itself up
      // and derive from itself.
      if (EqualNoCase(t->name_, "IUnknown") && !d.base) return;
      ITypeInfo* b = Require(base, t->name_);
      if (!IsInterfaceKind(KindOf(b))) Fail(t->name_ + " derives from " + base + ", which is not an interface");
      t->base_ = b;
      // The base becomes implemented type 0, which is where Depth looks for it.
      t->impls_.emplace_back(t->AddRef(b), 0);
    } else if (d.kind == TKIND_COCLASS) {
      for (const TypeLibImpl& impl : d.interfaces) {
        ITypeInfo* i = Require(impl.name, t->name_);
        if (!IsInterfaceKind(KindOf(i))) Fail(t->name_ + " implements " + impl.name + ", which is not an interface");
        t->impls_.emplace_back(t->AddRef(i), impl.flags);
      }
    }
  }

  // The number of interfaces below `info` down to IUnknown and the number
  // of functions in its table, inherited ones included.
  void Depth(ITypeInfo* info, int* depth, int* functions, int guard = 0) {
    // Bounds the recursion. Circles within this library are caught earlier by visiting_ in Layout.
    if (guard > 64) Fail("interfaces derive from each other in a circle");
    auto own = std::find_if(lib_->types_.begin(), lib_->types_.end(),
                            [&](const auto& t) { return t.get() == info; });
    // The size of the table and the count of bases are written by Layout, so a type of this
    // library that has not had its turn is laid out now. Imported types are not found in types_
    // and are read as they are.
    if (own != lib_->types_.end() && (*own)->data_ && !done_.count(own->get())) Layout(own->get(), guard + 1);
    TYPEATTR* a = nullptr;
    info->GetTypeAttr(&a);
    *functions = a->cbSizeVft / 8;
    int implCount = a->cImplTypes;
    info->ReleaseTypeAttr(a);
    *depth = 0;
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> base;
    if (implCount > 0 && SUCCEEDED(info->GetRefTypeOfImplType(0, &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, base.GetAddressOf()))) {
      int baseFunctions = 0;
      // Only the depth is wanted from the base. Its function count is dropped, since the table
      // size of `info` already includes it.
      Depth(base.Get(), depth, &baseFunctions, guard + 1);
      ++*depth;
    }
  }

  // Builds the descriptor from the inside out: element type, array, by-reference, out. An out
  // parameter of VT_BYREF | VT_VOID becomes VT_PTR to VT_PTR to VT_VOID, and a VT_UINT one becomes
  // VT_PTR to VT_UINT.
  TYPEDESC Describe(TypeInfo* t, const TypeLibParam& p, const std::string& user) {
    VARTYPE vt = p.vt;
    bool byRef = (vt & VT_BYREF) != 0;
    bool array = (vt & VT_ARRAY) != 0;
    vt = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    TYPEDESC d{};
    d.vt = vt;
    if (vt == VT_USERDEFINED) {
      ITypeInfo* ref = Require(p.typeName, user);
      d.hreftype = t->AddRef(ref);
      // Interfaces are passed by pointer, so the description gives just the interface's name and
      // the pointer is added here.
      if (IsInterfaceKind(KindOf(ref))) d = Pointer(t, d);
    }
    if (array) {
      // The element type is stored in types_ before `d` is reused, because the array descriptor
      // has to point at something that lasts.
      t->types_.push_back(d);
      d = TYPEDESC{};
      d.vt = VT_SAFEARRAY;
      d.lptdesc = &t->types_.back();
    }
    if (byRef) d = Pointer(t, d);
    // The description states what an out parameter delivers, so the pointer through which it is
    // delivered is added here.
    if (p.flags & PARAMFLAG_FOUT) d = Pointer(t, d);
    return d;
  }

  static TYPEDESC Pointer(TypeInfo* t, const TYPEDESC& to) {
    t->types_.push_back(to);
    TYPEDESC d{};
    d.vt = VT_PTR;
    d.lptdesc = &t->types_.back();
    return d;
  }

  void Layout(TypeInfo* t, int guard = 0) {
    // An interface may have been laid out already through Depth on behalf of one that derives from
    // it.
    if (done_.count(t)) return;
    // Meeting a type whose layout is still in progress means that its chain of bases leads back to
    // it.
    if (!visiting_.insert(t).second) Fail("interfaces derive from each other in a circle");
    const TypeLibType& d = *t->data_;
    TYPEATTR& a = t->attr_;
    if (d.kind == TKIND_ENUM) {
      for (std::size_t i = 0; i < d.constants.size(); ++i) {
        const TypeLibConst& c = d.constants[i];
        Var v;
        v.name = Named(c.name, "a constant of " + t->name_);
        v.help = c.help ? c.help : "";
        v.value.vt = VT_I4;
        v.value.lVal = c.value;
        // Constants without an id are numbered by position: the third one (i = 2) gets 0x40000002.
        v.desc.memid = c.id != MEMBERID_NIL ? c.id : static_cast<MEMBERID>(0x40000000 + i);
        v.desc.elemdescVar.tdesc.vt = VT_I4;
        v.desc.varkind = VAR_CONST;
        t->vars_.push_back(std::move(v));
      }
      // Done after the loop, because vars_ may move its elements while it grows and the stored
      // addresses would then be stale.
      for (Var& v : t->vars_) v.desc.lpvarValue = &v.value;
    } else if (IsInterfaceKind(d.kind)) {
      int depth = 0, inherited = 0;
      if (t->base_) {
        Depth(t->base_, &depth, &inherited, guard + 1);
        // Depth gave the base's level, and this type is one further down: 1 for an interface
        // derived from IUnknown, 2 for one derived from IDispatch.
        ++depth;
      }
      bool dispatch = d.kind == TKIND_DISPATCH;
      std::map<std::string, int> numbers;
      for (std::size_t i = 0; i < d.members.size(); ++i) {
        const TypeLibMember& m = d.members[i];
        Func f;
        f.name = Named(m.name, "a member of " + t->name_);
        std::string user = t->name_ + "::" + f.name;
        f.help = m.help ? m.help : "";
        f.helpContext = m.helpContext;
        // emplace keeps an existing entry, so members that share a name share a number. Value
        // (get), Value (put) and Clear get 0, 0 and 1.
        int n = numbers.emplace(FoldCase(f.name), static_cast<int>(numbers.size())).first->second;
        FUNCDESC& fd = f.desc;
        // An explicit id wins. Otherwise those three members get 1, 1 and 2 in a dispatch
        // interface, and 0x60010000, 0x60010000 and 0x60010001 at depth 1. The depth in the upper
        // half keeps generated ids of a derived interface apart from its base's, which FuncById
        // would otherwise hide.
        fd.memid = m.id != MEMBERID_NIL  ? m.id
                   : dispatch            ? static_cast<MEMBERID>(1 + n)
                                         : static_cast<MEMBERID>(0x60000000 + (depth << 16) + n);
        fd.funckind = dispatch ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
        fd.invkind = m.invkind;
        fd.callconv = CC_STDCALL;
        fd.cParams = static_cast<SHORT>(m.params.size());
        // Offset in bytes, at 8 per slot, after the inherited functions: the first member of an
        // interface derived from IDispatch is at 7 * 8 = 56. Slots follow `i`, not the shared
        // number, so the get and put of a property have one each.
        fd.oVft = dispatch ? 0 : static_cast<SHORT>((inherited + i) * 8);
        fd.wFuncFlags = m.flags;
        VARTYPE ret = m.returns;
        // Members of a dispatch interface are described by their logical result, so an HRESULT or
        // an unstated return type appears as void.
        if (dispatch && (ret == VT_HRESULT || ret == VT_EMPTY)) ret = VT_VOID;
        fd.elemdescFunc.tdesc.vt = ret;
        // The value being assigned is itself a parameter, so a put accessor needs at least one.
        if ((m.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) && m.params.empty())
          Fail(user + " is a property put without a parameter");
        for (const TypeLibParam& p : m.params) {
          f.paramNames.push_back(Named(p.name, "a parameter of " + user));
          ELEMDESC e{};
          e.tdesc = Describe(t, p, user);
          e.paramdesc.wParamFlags = p.flags;
          f.params.push_back(e);
        }
        t->funcs_.push_back(std::move(f));
      }
      // Set once funcs_ has stopped growing, so that the pointers lead into the parameter vectors
      // in their final place.
      for (Func& f : t->funcs_) f.desc.lprgelemdescParam = f.params.empty() ? nullptr : f.params.data();
      // A dispatch interface has IDispatch's table whatever its members, 7 slots or 56 bytes. A
      // plain one adds its own: IDispatch itself comes to (3 + 4) * 8 = 56.
      a.cbSizeVft = static_cast<WORD>(dispatch ? 7 * 8 : (inherited + d.members.size()) * 8);
    }
    // The counts come last, when the vectors are complete. Depth relies on them for any type that
    // is in done_.
    a.cFuncs = static_cast<WORD>(t->funcs_.size());
    a.cVars = static_cast<WORD>(t->vars_.size());
    a.cImplTypes = static_cast<WORD>(t->impls_.size());
    t->helpContext_ = d.helpContext;
    visiting_.erase(t);
    done_.insert(t);
  }

  const TypeLibData& data_;
  TypeLib* lib_;
  bool standard_;
  std::map<std::string, TypeInfo*> names_;
  std::set<TypeInfo*> visiting_;
  std::set<TypeInfo*> done_;
};

// On success the caller owns the library's one reference. Texts and values are copied out of
// `data`, so it can go away after the call.
HRESULT Build(const TypeLibData& data, ITypeLib** out, bool standard) {
  if (!out) return E_POINTER;
  *out = nullptr;
  TypeLib* lib = nullptr;
  HRESULT hr = CreateComObject(&lib);
  if (FAILED(hr)) return hr;
  try {
    Builder(data, lib, standard).Run();
  } catch (const BuildError& e) {
    // A missing library name is itself one of the faults reported here, so data.name may be null.
    com::SetError("type library " + std::string(data.name ? data.name : "") + ": " + e.text);
    // Drops the sole reference, which destroys the library along with the types built so far.
    lib->Release();
    return E_INVALIDARG;
  } catch (const std::bad_alloc&) {
    lib->Release();
    return E_OUTOFMEMORY;
  }
  *out = lib;
  return S_OK;
}

// The standard library's types.
constexpr TypeLibParam kQueryInterfaceParams[] = {
    {"riid", VT_BYREF | VT_USERDEFINED, PARAMFLAG_FIN, "GUID"},
    {"ppvObj", VT_BYREF | VT_VOID, PARAMFLAG_FOUT},
};
// The order is the order of the table: these three get the offsets 0, 8 and 16, and each interface
// derived from IUnknown counts them as inherited.
constexpr TypeLibMember kUnknownMembers[] = {
    {.name = "QueryInterface", .params = kQueryInterfaceParams, .flags = FUNCFLAG_FRESTRICTED},
    {.name = "AddRef", .returns = VT_UI4, .flags = FUNCFLAG_FRESTRICTED},
    {.name = "Release", .returns = VT_UI4, .flags = FUNCFLAG_FRESTRICTED},
};
// In these tables an out parameter is given without its own pointer, which Describe adds: pctinfo
// comes out as a pointer to VT_UINT.
constexpr TypeLibParam kGetTypeInfoCountParams[] = {{"pctinfo", VT_UINT, PARAMFLAG_FOUT}};
constexpr TypeLibParam kGetTypeInfoParams[] = {
    {"itinfo", VT_UINT},
    {"lcid", VT_UI4},
    {"pptinfo", VT_BYREF | VT_VOID, PARAMFLAG_FOUT},
};
constexpr TypeLibParam kGetIDsOfNamesParams[] = {
    {"riid", VT_BYREF | VT_USERDEFINED, PARAMFLAG_FIN, "GUID"},
    {"rgszNames", VT_BYREF | VT_LPSTR},
    {"cNames", VT_UINT},
    {"lcid", VT_UI4},
    {"rgdispid", VT_I4, PARAMFLAG_FOUT},
};
constexpr TypeLibParam kInvokeParams[] = {
    {"dispidMember", VT_I4},
    {"riid", VT_BYREF | VT_USERDEFINED, PARAMFLAG_FIN, "GUID"},
    {"lcid", VT_UI4},
    {"wFlags", VT_UI2},
    {"pdispparams", VT_BYREF | VT_VOID},
    {"pvarResult", VT_VARIANT, PARAMFLAG_FOUT},
    {"pexcepinfo", VT_BYREF | VT_VOID, PARAMFLAG_FOUT},
    {"puArgErr", VT_UINT, PARAMFLAG_FOUT},
};
// Follows IUnknown's three slots, so these members are at the offsets 24, 32, 40 and 48.
constexpr TypeLibMember kDispatchMembers[] = {
    {.name = "GetTypeInfoCount", .params = kGetTypeInfoCountParams, .flags = FUNCFLAG_FRESTRICTED},
    {.name = "GetTypeInfo", .params = kGetTypeInfoParams, .flags = FUNCFLAG_FRESTRICTED},
    {.name = "GetIDsOfNames", .params = kGetIDsOfNamesParams, .flags = FUNCFLAG_FRESTRICTED},
    {.name = "Invoke", .params = kInvokeParams, .flags = FUNCFLAG_FRESTRICTED},
};
// GUID is here because the riid parameters refer to it by name, and a standard build has no
// imports to find it in.
constexpr TypeLibType kStandardTypes[] = {
    {.kind = TKIND_RECORD, .name = "GUID", .flags = TYPEFLAG_FHIDDEN},
    {.kind = TKIND_INTERFACE,
     .name = "IUnknown",
     .guid = IUnknown::iid,
     .flags = TYPEFLAG_FHIDDEN,
     .members = kUnknownMembers},
    {.kind = TKIND_INTERFACE,
     .name = "IDispatch",
     .guid = IDispatch::iid,
     .flags = TYPEFLAG_FHIDDEN,
     .base = "IUnknown",
     .members = kDispatchMembers},
};

}  // namespace

HRESULT BuildTypeLib(const TypeLibData& data, ITypeLib** lib) { return Build(data, lib, false); }

HRESULT GetStandardTypeLib(ITypeLib** lib) {
  if (!lib) return E_POINTER;
  // Built on first use, and C++ lets one thread run the initialiser while others wait. A failed
  // build leaves null here for good, so later calls do not try again.
  static ITypeLib* standard = [] {
    ITypeLib* made = nullptr;
    TypeLibData data{.name = "stdole", .libid = kStdOleLibid, .major = 2, .minor = 0,
                     .help = "OLE Automation", .types = kStandardTypes};
    Build(data, &made, true);
    return made;  // one reference kept for the life of the process
  }();
  *lib = standard;
  if (!standard) return E_OUTOFMEMORY;
  // The caller gets a reference of its own, apart from the one that the static variable keeps.
  standard->AddRef();
  return S_OK;
}

}  // namespace mezt48
