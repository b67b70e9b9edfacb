// The resource manager (both resource-manager classes create this object).
#include "resource_manager.h"

#include "errors.h"
#include "session.h"

namespace mezt48::visa {
namespace {

// Lists, parses and opens resources for COM callers through an object that keeps no state between
// calls. The bodies of its methods run inside Run, which hands them a string for the failure text
// and passes the interface id and this source name to Reported. Open takes a name through Parse, a
// transport, a connection and a session, and then asks for the lock; the caller gets the session
// only when all of these have succeeded.
constexpr char kSource[] = "VISA.GlobalRM";

class ResourceManager final : public ComObject<ResourceManager, IResourceManager> {
 public:
  HRESULT get_SoftwareManufacturerName(BSTR* name) override {
    return Run([&](std::string*) -> HRESULT {
      if (!name) return E_POINTER;
      *name = BstrFromUtf8("mezt48");
      return *name ? S_OK : E_OUTOFMEMORY;
    });
  }

  HRESULT get_SoftwareManufacturerID(SHORT* id) override {
    return Run([&](std::string*) -> HRESULT {
      if (!id) return E_POINTER;
      *id = 0;
      return S_OK;
    });
  }

  HRESULT FindRsrc(BSTR expression, SAFEARRAY** resources) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (!resources) return E_POINTER;
      *resources = nullptr;
      std::string pattern = BstrToUtf8(expression);
      if (pattern.empty()) {
        *detail = "The search expression is empty.";
        return VISA_E_INV_EXPR;
      }
      std::vector<std::string> found;
      for (const std::string& name : ScriptedResourceNames())
        if (MatchesExpression(pattern, name)) found.push_back(name);
      if (found.empty()) {
        *detail = "No resource matches '" + OutsideText(pattern) + "'.";
        return VISA_E_RSRC_NFOUND;
      }
      // The list owns the array until Detach, so a failure in the loop leaves the caller's pointer
      // null.
      SafeArrayPtr list(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(found.size())));
      if (!list) return E_OUTOFMEMORY;
      for (LONG i = 0; i < static_cast<LONG>(found.size()); ++i) {
        BStr text(found[static_cast<std::size_t>(i)]);
        // SafeArrayPutElement stores a copy of the string, so text can free its own at the end of
        // each turn.
        HRESULT hr = SafeArrayPutElement(list.Get(), &i, text.Get());
        if (FAILED(hr)) return hr;
      }
      *resources = list.Detach();
      return S_OK;
    });
  }

  HRESULT ParseRsrc(BSTR resourceName, SHORT* interfaceType, SHORT* interfaceNumber, BSTR* resourceClass) override {
    return ParseRsrcEx(resourceName, interfaceType, interfaceNumber, resourceClass, nullptr, nullptr);
  }

  HRESULT ParseRsrcEx(BSTR resourceName, SHORT* interfaceType, SHORT* interfaceNumber, BSTR* resourceClass,
                      BSTR* unaliasedExpandedName, BSTR* aliasIfExists) override {
    return Run([&](std::string* detail) -> HRESULT {
      // The two numbers are required, while the three texts may be null; ParseRsrc relies on that
      // for the last two.
      if (!interfaceType || !interfaceNumber) return E_POINTER;
      ResourceName name;
      HRESULT hr = Parse(resourceName, &name, detail);
      if (FAILED(hr)) return hr;
      // Every text is made before any is handed out: all or none.
      BStr klass(name.resourceClass), canonical(name.canonical), alias(std::string_view{});
      *interfaceType = name.interfaceType;
      *interfaceNumber = name.board;
      if (resourceClass) *resourceClass = klass.Detach();
      if (unaliasedExpandedName) *unaliasedExpandedName = canonical.Detach();
      if (aliasIfExists) *aliasIfExists = alias.Detach();
      return S_OK;
    });
  }

  HRESULT Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR, IVisaSession** session) override {
    return Run([&](std::string* detail) -> HRESULT {
      if (!session) return E_POINTER;
      *session = nullptr;
      ResourceName name;
      HRESULT hr = Parse(resourceName, &name, detail);
      if (FAILED(hr)) return hr;
      // Refuses unknown bits, and both lock kinds together: mode 3 has the bits of EXCLUSIVE_LOCK
      // (1) and SHARED_LOCK (2). This comes before a transport is made, so a bad mode opens
      // nothing.
      if ((mode & ~(EXCLUSIVE_LOCK | SHARED_LOCK | LOAD_CONFIG)) ||
          ((mode & EXCLUSIVE_LOCK) && (mode & SHARED_LOCK))) {
        *detail = "The access mode " + std::to_string(mode) + " is not valid.";
        return VISA_E_INV_ACC_MODE;
      }
      // A negative time-out other than the infinite one is replaced by the default; zero stays
      // zero.
      if (openTimeout < 0 && openTimeout != VISA_TMO_INFINITE) openTimeout = VISA_DEFAULT_TIMEOUT;
      // Preset so that a null transport returns a failure even where CreateTransport leaves hr
      // alone.
      hr = E_FAIL;
      std::unique_ptr<Transport> transport = CreateTransport(name, &hr, detail);
      if (!transport) return hr;
      hr = transport->Open(name, Deadline::After(openTimeout), detail);
      if (FAILED(hr)) return hr;
      Session* created = nullptr;
      // The session takes over the connected transport and the name; neither may be used here
      // afterwards.
      hr = CreateComObject(&created, std::move(transport), std::move(name));
      if (FAILED(hr)) return hr;
      ComPtr<IVisaSession> opened;
      opened.Attach(static_cast<IMessage*>(created));
      // The lock gets the whole time-out again, not what connecting left of it, so Open may take
      // longer than openTimeout in all.
      hr = created->LockAtOpen(mode, openTimeout, detail);
      if (FAILED(hr)) {
        // Without its lock the session is not handed out: it is closed here, and opened then drops
        // the reference.
        opened->Close();
        return hr;
      }
      *session = opened.Detach();
      return S_OK;
    });
  }

 private:
  template <class Body>
  HRESULT Run(Body&& body) {
    return Reported(IResourceManager::iid, kSource, std::forward<Body>(body));
  }

  // Puts the parser's reason and the name as given into one sentence in *detail, the same for
  // ParseRsrcEx and Open.
  static HRESULT Parse(BSTR text, ResourceName* name, std::string* detail) {
    std::string utf8 = BstrToUtf8(text);
    std::string reason;
    if (ParseResourceName(utf8, name, &reason)) return S_OK;
    *detail = "Invalid resource name '" + OutsideText(utf8) + "': " + reason + ".";
    return VISA_E_INV_RSRC_NAME;
  }
};

}  // namespace

// Must keep the signature of Creator in module.cpp, whose class table holds its address.
HRESULT CreateResourceManager(REFIID riid, void** object) {
  return CreateComObjectAs<ResourceManager>(riid, object);
}

}  // namespace mezt48::visa
