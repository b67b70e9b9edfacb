// The driver's own member rows: the tables they expand into, the members
// that run before Initialize, interface navigation, the COM wrappers, the
// public header and the type library.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/call_context.h"
#include "core/error_info.h"
#include "core/member_table.h"
#include "frame/frame_test_support.h"
#include "resources/type_library.h"

namespace mezt48 {
namespace {

using test::TakeThreadError;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);

bool IsNavigation(const MemberDesc& m) { return m.RunsBeforeInit() && m.params.count == 1 && m.params.items[0].type->iid; }

std::vector<const MemberDesc*> DriverMembers() {
  std::vector<const MemberDesc*> all;
  for (const InterfaceTable& t : MemberInterfaces())
    if (std::string_view(t.info->name) != "IMelcaroZt48Step")
      for (const MemberDesc* m : t.members) all.push_back(m);
  return all;
}

TEST(MemberTables, HoldEveryInterfaceOnceWithConsistentMembers) {
  auto tables = MemberInterfaces();
  EXPECT_EQ(tables.size(), 5u + 43u);
  std::set<std::string> names;
  std::set<std::string> iids;
  for (const InterfaceTable& t : tables) {
    EXPECT_TRUE(names.insert(t.info->name).second) << t.info->name;
    OLECHAR text[40];
    ASSERT_GT(StringFromGUID2(*t.info->iid, text, 40), 0);
    EXPECT_TRUE(iids.insert(Utf16ToUtf8(text)).second) << "two interfaces share " << Utf16ToUtf8(text);
    EXPECT_EQ(FindMemberInterface(t.info->name), &t);
    std::set<std::string> methods;
    for (const MemberDesc* m : t.members) {
      EXPECT_EQ(m->itf, t.info);
      EXPECT_TRUE(methods.insert(m->methodName).second) << t.info->name << "::" << m->methodName;
      // The store key and the call context's key are one text.
      EXPECT_EQ(m->memberKey, MakeMemberKey(t.info->name, m->methodName));
      if (IsNavigation(*m)) {
        std::string target(m->params.items[0].typeText);
        EXPECT_NE(FindMemberInterface(target.substr(4, target.size() - 5)), nullptr) << target;
      }
    }
  }
  EXPECT_EQ(FindMemberInterface("IUnknown"), nullptr);
}

TEST(MemberTables, FiftyThreeMembersRunBeforeInitialize) {
  int inherent = 0;
  int beforeInit = 0;
  int childGetters = 0;
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members) {
      bool isInherent = std::string_view(t.info->name).starts_with("IIvi");
      inherent += isInherent;
      beforeInit += m->RunsBeforeInit();
      childGetters += IsNavigation(*m) && !isInherent;
    }
  EXPECT_EQ(inherent, 44);
  EXPECT_EQ(childGetters, 41);
  EXPECT_EQ(beforeInit, 53);
}

// The members whose exchanges wait the driver's own time-out, whatever
// IOTimeout says: their time-out texts say so, every other member's asks
// for a longer IOTimeout.
TEST(MemberTables, FiveMembersWaitATimeOutOfTheirOwn) {
  std::set<std::string> own;
  for (const InterfaceTable& t : MemberInterfaces())
    for (const MemberDesc* m : t.members)
      if (m->HasOwnTimeout()) own.insert(std::string(t.info->name) + "::" + m->methodName);
  EXPECT_EQ(own, (std::set<std::string>{"IIviDriver::Initialize", "IIviDriverUtility::Reset",
                                        "IIviDriverUtility::ResetWithDefaults", "IIviDriverUtility::Disable",
                                        "IIviDriverUtility::SelfTest"}));
}

// Close alone ends a session, and Initialize alone starts one: on the copy
// of a driver that fork() gave another process, Close goes on, letting go
// of the copy, where every other member fails, and Initialize's text says
// to let go of the copy first.
TEST(MemberTables, CloseAloneEndsTheSessionAndInitializeAloneStartsIt) {
  std::set<std::string> ends, starts;
  for (const InterfaceTable& t : MemberInterfaces()) {
    for (const MemberDesc* m : t.members) {
      const std::string name = std::string(t.info->name) + "::" + m->methodName;
      if (m->EndsSession()) ends.insert(name);
      if (m->StartsSession()) starts.insert(name);
    }
  }
  EXPECT_EQ(ends, (std::set<std::string>{"IIviDriver::Close"}));
  EXPECT_EQ(starts, (std::set<std::string>{"IIviDriver::Initialize"}));
}

// Arguments for any member: zero values, and outputs that point at zeroed
// storage; interface outputs are released afterwards.
class AnyArguments {
 public:
  explicit AnyArguments(const MemberDesc& m) : member_(m) {
    for (std::size_t i = 0; i < m.params.count; ++i) {
      pointers_[i] = &values_[i];
      args_[i] = m.params.items[i].dir == ParamDir::In ? static_cast<void*>(&values_[i]) : &pointers_[i];
    }
  }
  ~AnyArguments() {
    for (std::size_t i = 0; i < member_.params.count; ++i) {
      const TypeOps& t = *member_.params.items[i].type;
      if (t.iid && values_[i].unknown) values_[i].unknown->Release();
      if (t.vt == VT_BSTR) SysFreeString(values_[i].text);
    }
  }
  void* const* Args() const { return args_; }

 private:
  union Value {
    std::uint64_t bits = 0;
    IUnknown* unknown;
    BSTR text;
  };
  const MemberDesc& member_;
  Value values_[kMaxParams];
  void* pointers_[kMaxParams] = {};
  void* args_[kMaxParams] = {};
};

class NewDriverTest : public test::DriverTest {};

TEST_F(NewDriverTest, OnlyTheMembersAllowedBeforeInitializeReachTheirHooks) {
  Trace();
  std::size_t allowed = 0;
  for (const MemberDesc* m : DriverMembers()) {
    AnyArguments args(*m);
    HRESULT hr = EnterMember(driver_.Get(), *m, args.Args());
    if (m->RunsBeforeInit()) {
      ++allowed;
      // Every hook runs; Initialize refuses the null resource name it is given.
      EXPECT_EQ(hr, std::string_view(m->methodName) == "Initialize" ? kInvalidValue : S_OK)
          << m->itf->name << "::" << m->methodName;
    } else {
      EXPECT_EQ(hr, kNotInitialized) << m->itf->name << "::" << m->methodName;
    }
  }
  auto records = TraceRecords();
  EXPECT_EQ(allowed, 53u);
  EXPECT_EQ(records.size(), allowed);  // the refused calls write none
}

// The navigation members (the 41 child getters and IIviDriver's three):
// the object's own interfaces, the same pointer every time, before and after
// Initialize and after Close.
TEST_F(NewDriverTest, NavigationHandsOutTheObjectsOwnInterfaces) {
  ComPtr<IMelcaroZt48> root;
  ASSERT_EQ(driver_.As(&root), S_OK);
  std::map<const MemberDesc*, IUnknown*> first;
  auto check = [&](const char* when) {
    for (const MemberDesc* m : DriverMembers()) {
      if (!IsNavigation(*m)) continue;
      const IID& iid = *m->params.items[0].type->iid;
      IUnknown* got = nullptr;
      void* out = &got;
      void* const args[] = {&out};
      ASSERT_EQ(EnterMember(driver_.Get(), *m, args), S_OK) << when << " " << m->methodName;
      ComPtr<IUnknown> expected;
      ASSERT_EQ(driver_->QueryInterface(iid, reinterpret_cast<void**>(expected.GetAddressOf())), S_OK);
      EXPECT_EQ(got, expected.Get()) << when << " " << m->itf->name << "::" << m->methodName;
      auto [it, isNew] = first.emplace(m, got);
      EXPECT_EQ(it->second, got) << "another pointer " << when;
      ComPtr<IMelcaroZt48> back;
      ASSERT_EQ(got->QueryInterface(IID_IMelcaroZt48, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
      EXPECT_EQ(back.Get(), root.Get());
      got->Release();
    }
  };
  check("before Initialize");
  EXPECT_EQ(first.size(), 44u);
  Initialize("ZT4800", false);
  check("after Initialize");
  Close();
  check("after Close");
}

TEST_F(NewDriverTest, WrappersRunTheFrameThroughTheInterfaces) {
  ComPtr<IMelcaroZt48> root;
  ASSERT_EQ(driver_.As(&root), S_OK);
  ULONG refs = driver_->RefCount();

  // Down three levels and back to the root: one object.
  ComPtr<IMelcaroZt48Status> status;
  ASSERT_EQ(root->get_Status(status.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48StatusOperation> operation;
  ASSERT_EQ(status->get_Operation(operation.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48StatusOperationProtecting> protecting;
  ASSERT_EQ(operation->get_Protecting(protecting.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48> back;
  ASSERT_EQ(protecting.As(&back), S_OK);
  EXPECT_EQ(back.Get(), root.Get());

  // Members of one name on several interfaces keep their own bodies.
  ComPtr<IMelcaroZt48Route> route;
  ComPtr<IMelcaroZt48Sense> sense;
  ComPtr<IMelcaroZt48Source> source;
  ASSERT_EQ(root->get_Route(route.GetAddressOf()), S_OK);
  ASSERT_EQ(root->get_Sense(sense.GetAddressOf()), S_OK);
  ASSERT_EQ(root->get_Source(source.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48RouteACW> routeAcw;
  ComPtr<IMelcaroZt48SenseACW> senseAcw;
  ComPtr<IMelcaroZt48SourceACW> sourceAcw;
  ASSERT_EQ(route->get_ACW(routeAcw.GetAddressOf()), S_OK);
  ASSERT_EQ(sense->get_ACW(senseAcw.GetAddressOf()), S_OK);
  ASSERT_EQ(source->get_ACW(sourceAcw.GetAddressOf()), S_OK);
  ComPtr<IMelcaroZt48SourceACW> expected;
  ASSERT_EQ(driver_.As(&expected), S_OK);
  EXPECT_EQ(sourceAcw.Get(), expected.Get());
  EXPECT_NE(static_cast<void*>(routeAcw.Get()), static_cast<void*>(senseAcw.Get()));

  // A null output is message 22 also before Initialize.
  EXPECT_EQ(root->get_Sample(nullptr), kNullPointer);
  auto error = TakeThreadError();
  EXPECT_EQ(error.description, "MelcaroZt48: Null pointer passed for method 'get_Sample', parameter 'val'.");
  EXPECT_TRUE(IsEqualGUID(error.iid, IID_IMelcaroZt48));

  // Inherent members: those allowed before Initialize reach their hooks.
  BStr text;
  EXPECT_EQ(root->Close(), kNotInitialized);
  ComPtr<IIviDriverIdentity> identity;
  ASSERT_EQ(root->get_Identity(identity.GetAddressOf()), S_OK);
  EXPECT_EQ(identity->get_Description(text.Out()), S_OK);
  EXPECT_EQ(identity->get_GroupCapabilities(text.Out()), kNotInitialized);
  EXPECT_TRUE(IsEqualGUID(TakeThreadError().iid, IID_IIviDriverIdentity));

  status = nullptr, operation = nullptr, protecting = nullptr, back = nullptr, route = nullptr, sense = nullptr;
  source = nullptr, routeAcw = nullptr, senseAcw = nullptr, sourceAcw = nullptr, expected = nullptr;
  identity = nullptr;
  EXPECT_EQ(driver_->RefCount(), refs);
}

TEST_F(NewDriverTest, ErrorQueryNamesItsFirstNullOutput) {
  Initialize();
  ComPtr<IIviDriverUtility> utility;
  ASSERT_EQ(driver_.As(&utility), S_OK);
  EXPECT_EQ(utility->ErrorQuery(nullptr, nullptr), kNullPointer);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Null pointer passed for method 'ErrorQuery', parameter 'ErrorCode'.");
  LONG code = 0;
  EXPECT_EQ(utility->ErrorQuery(&code, nullptr), kNullPointer);
  EXPECT_EQ(TakeThreadError().description,
            "MelcaroZt48: Null pointer passed for method 'ErrorQuery', parameter 'ErrorMessage'.");
}

// The public header declares every interface of the rows with its members in
// row order (the order is the vtable's).
TEST(PublicHeader, DeclaresTheRowsInOrder) {
  std::string header = test::ReadFile(std::string(MEZT48_TEST_BINARY_DIR) + "/generated/include/MelcaroZt48.h");
  ASSERT_FALSE(header.empty());
  EXPECT_EQ(header.find("@MEZT48_INTERFACES@"), std::string::npos);
  for (const InterfaceTable& t : MemberInterfaces()) {
    std::string opening = std::string("struct ") + t.info->name + " : " + t.info->base + " {";
    std::size_t at = header.find(opening);
    ASSERT_NE(at, std::string::npos) << opening;
    std::size_t end = header.find("\n};", at);
    for (const MemberDesc* m : t.members) {
      std::size_t next = header.find(std::string(" ") + m->methodName + "(", at);
      ASSERT_LT(next, end) << t.info->name << "::" << m->methodName << " missing or out of order";
      at = next;
    }
  }
}

// The type library lists the members of the rows with their ids, kinds,
// parameters and help strings.
TEST(MemberTypeLibrary, ListsTheMembersOfTheRows) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(GetMelcaroZt48TypeLib(lib.GetAddressOf()), S_OK) << ComRuntimeErrorText();
  ComPtr<ITypeInfo> root;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IMelcaroZt48, root.GetAddressOf()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(root->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cFuncs, 13);
  EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, TYPEFLAG_FOLEAUTOMATION);
  root->ReleaseTypeAttr(attr);
  const char* const children[] = {"System", "Calculate", "Trigger", "Output", "Program", "Result", "Route",
                                  "Sense",  "Source",    "Status",  "Data",   "Measurement", "Sample"};
  for (UINT i = 0; i < 13; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(root->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f->memid, static_cast<MEMBERID>(0x60020000 + i));
    EXPECT_EQ(f->invkind, INVOKE_PROPERTYGET);
    ASSERT_EQ(f->cParams, 1);
    EXPECT_EQ(f->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    BStr name, help;
    ASSERT_EQ(root->GetDocumentation(f->memid, name.Out(), help.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.Utf8(), children[i]);
    EXPECT_EQ(help.Utf8(), std::string("Pointer to the IMelcaroZt48") + children[i] + " interface.");
    root->ReleaseFuncDesc(f);
  }

  // The IVI library: IIviDriverUtility's ErrorQuery with its two in-out
  // parameters.
  ComPtr<ITypeLib> ivi;
  ASSERT_EQ(GetIviDriverTypeLib(ivi.GetAddressOf()), S_OK);
  ComPtr<ITypeInfo> utility;
  ASSERT_EQ(ivi->GetTypeInfoOfGuid(IID_IIviDriverUtility, utility.GetAddressOf()), S_OK);
  FUNCDESC* f = nullptr;
  ASSERT_EQ(utility->GetFuncDesc(4, &f), S_OK);
  BSTR names[3] = {};
  UINT count = 0;
  ASSERT_EQ(utility->GetNames(f->memid, names, 3, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(BstrToUtf8(names[0]), "ErrorQuery");
  EXPECT_EQ(BstrToUtf8(names[1]), "ErrorCode");
  EXPECT_EQ(BstrToUtf8(names[2]), "ErrorMessage");
  for (BSTR n : names) SysFreeString(n);
  EXPECT_EQ(f->invkind, INVOKE_FUNC);
  EXPECT_EQ(f->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
  utility->ReleaseFuncDesc(f);
}

}  // namespace
}  // namespace mezt48
