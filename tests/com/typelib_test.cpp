/*
 * Builds a type library from constant tables with BuildTypeLib and reads it back through ITypeLib
 * and ITypeInfo, the way a COM client would. The tables refer to each other by name strings, and
 * the tests compare the ids, slot offsets, flags and texts derived from them with literals, so the
 * order of table entries is part of the expected results. One group feeds in broken tables and
 * looks for the reason in the runtime's error text. The last groups write the library to a test
 * registry and remove it again, and load a registered server's library to create an object from
 * its class.
 */
#include <gtest/gtest.h>

#include <map>

#include "com_test_support.h"
#include "mezt48/platform/typelib.h"
#include "test_server.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::RegKey;
using mezt48::TypeLibConst;
using mezt48::TypeLibData;
using mezt48::TypeLibImpl;
using mezt48::TypeLibMember;
using mezt48::TypeLibParam;
using mezt48::TypeLibType;

// The registration tests spell the library, IDriver, Events and ModeEnum GUIDs out as registry key
// text, so a change to one of these constants has to be repeated in those strings.
constexpr GUID kLibid = mezt48::MakeGuid("7A000000-0000-4000-8000-000000000001");
constexpr GUID kIBase = mezt48::MakeGuid("7A000000-0000-4000-8000-000000000010");
constexpr GUID kIDriver = mezt48::MakeGuid("7A000000-0000-4000-8000-000000000011");
constexpr GUID kIChild = mezt48::MakeGuid("7A000000-0000-4000-8000-000000000012");
constexpr GUID kEvents = mezt48::MakeGuid("7A000000-0000-4000-8000-000000000013");
constexpr GUID kDriverClass = mezt48::MakeGuid("7A000000-0000-4000-8000-000000000020");
constexpr GUID kModeEnum = mezt48::MakeGuid("7A000000-0000-4000-8000-000000000030");

// A library shaped like a driver's: an inherent base interface, a driver
// interface derived from it with child getters, property pairs, arrays and
// enumerations, a dispatch interface for events and a class.
constexpr TypeLibParam kInitParams[] = {{"ResourceName", VT_BSTR}, {"IdQuery", VT_BOOL}};
// Neither member gives an id or an invkind. The tests expect ids by position, 0x60010000 for
// Initialize and 0x60010001 for Close, and invocation kind 1, a plain method.
constexpr TypeLibMember kBaseMembers[] = {
    {.name = "Initialize", .params = kInitParams, .help = "Opens a session."},
    {.name = "Close"},
};
// The fourth value names the user-defined type, which is looked up among the library's types.
// Direction matters to the result: an out parameter gains one pointer level, and an interface is
// itself passed by pointer, so this one reads back as PTR(PTR(IChild)) while the enumeration below
// is PTR(ModeEnum).
constexpr TypeLibParam kChildOut[] = {{"Val", VT_USERDEFINED, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, "IChild"}};
constexpr TypeLibParam kModeOut[] = {{"Val", VT_USERDEFINED, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, "ModeEnum"}};
constexpr TypeLibParam kModeIn[] = {{"Val", VT_USERDEFINED, PARAMFLAG_FIN, "ModeEnum"}};
constexpr TypeLibParam kArrayOut[] = {{"Val", VT_ARRAY | VT_R8, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// Order fixes both ids and table slots. The two Mode rows share one id but take a slot each, so
// Readings gets id 0x60020002 although it is the fourth row. Custom brings its own id 77 and still
// takes the next slot.
constexpr TypeLibMember kDriverMembers[] = {
    {.name = "Child", .invkind = INVOKE_PROPERTYGET, .params = kChildOut, .help = "Pointer to the IChild interface."},
    {.name = "Mode", .invkind = INVOKE_PROPERTYGET, .params = kModeOut, .help = "The mode."},
    {.name = "Mode", .invkind = INVOKE_PROPERTYPUT, .params = kModeIn, .help = "The mode."},
    {.name = "Readings", .invkind = INVOKE_PROPERTYGET, .params = kArrayOut},
    {.name = "Custom", .id = 77},
};
constexpr TypeLibParam kVoltageOut[] = {{"Val", VT_R8, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
constexpr TypeLibMember kChildMembers[] = {{.name = "Voltage", .invkind = INVOKE_PROPERTYGET, .params = kVoltageOut}};
constexpr TypeLibParam kEventParams[] = {
    {"ProcessId", VT_UI4}, {"Identifier", VT_BSTR}, {"Kind", VT_I4}, {"Text", VT_BSTR}};
constexpr TypeLibMember kEventMembers[] = {{.name = "OnTraceEvent", .params = kEventParams}};
// Constants get ids from 0x40000000 upwards by position, separate from their values: ModePeak
// stands at position 2 but has the value 5.
constexpr TypeLibConst kModes[] = {{"ModeOff", 0, "Off."}, {"ModeOn", 1}, {"ModePeak", 5}};
// The order here is the order in which the class lists its interfaces. The flags add up in the
// listing test: the default flag is 1, and default plus source is 3.
constexpr TypeLibImpl kDriverImpls[] = {{"IDriver", IMPLTYPEFLAG_FDEFAULT},
                                        {"IChild"},
                                        {"IBase"},
                                        {"Events", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
// Positions are used as type indexes in the tests: IChild is 3, Events is 4, and 6 is one past the
// end. IDriver stands before the IBase it derives from, so the builder has to resolve names
// regardless of order.
constexpr TypeLibType kTypes[] = {
    {.kind = TKIND_ENUM, .name = "ModeEnum", .guid = kModeEnum, .constants = kModes},
    {.kind = TKIND_INTERFACE,
     .name = "IDriver",
     .guid = kIDriver,
     .help = "IDriver interface.",
     .flags = TYPEFLAG_FOLEAUTOMATION,
     .base = "IBase",
     .members = kDriverMembers,
     .helpContext = 338},
    {.kind = TKIND_INTERFACE, .name = "IBase", .guid = kIBase, .flags = TYPEFLAG_FOLEAUTOMATION,
     .members = kBaseMembers},
    {.kind = TKIND_INTERFACE, .name = "IChild", .guid = kIChild, .members = kChildMembers},
    {.kind = TKIND_DISPATCH, .name = "Events", .guid = kEvents, .members = kEventMembers},
    {.kind = TKIND_COCLASS, .name = "Driver", .guid = kDriverClass, .help = "Driver Class",
     .interfaces = kDriverImpls},
};
// The minor version is a plain number here but appears in hexadecimal in the registry, so 1.10 is
// registered under the key 1.a.
constexpr TypeLibData kData{.name = "DriverLib",
                            .libid = kLibid,
                            .major = 1,
                            .minor = 10,
                            .help = "Driver 1.10 Type Library",
                            .helpFile = "Driver.chm",
                            .types = kTypes};

// MEMBERID_NIL asks for the name of the type itself, any other id for that of a member. A failure
// comes back as a text, so it shows up in the caller's comparison instead of ending the test.
std::string Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
  BStr name;
  if (FAILED(info->GetDocumentation(id, name.Out(), nullptr, nullptr, nullptr))) return "<error>";
  return name.Utf8();
}

// A reference handle has meaning only for the type information that issued it, which is why the
// owner is passed along. The check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value.
ComPtr<ITypeInfo> Ref(ITypeInfo* info, HREFTYPE ref) {
  ComPtr<ITypeInfo> out;
  EXPECT_EQ(info->GetRefTypeInfo(ref, out.GetAddressOf()), S_OK);
  return out;
}

// A type description as text, e.g. "PTR(PTR(IChild))".
std::string Describe(ITypeInfo* owner, const TYPEDESC& d) {
  // The tag decides which union member is valid: lptdesc for pointers and arrays, hreftype for
  // named types. The recursion peels off one level per call, so an out array of doubles becomes
  // PTR, then SAFEARRAY, then vt5, as VT_R8 is 5.
  switch (d.vt) {
    case VT_PTR: return "PTR(" + Describe(owner, *d.lptdesc) + ")";
    case VT_SAFEARRAY: return "SAFEARRAY(" + Describe(owner, *d.lptdesc) + ")";
    case VT_USERDEFINED: return Name(Ref(owner, d.hreftype).Get());
    default: return "vt" + std::to_string(d.vt);
  }
}

// Each test gets a library freshly built from kData, so a test may drop or change its reference
// without affecting the others.
class TypeLib : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use lib_ without
  // checking it.
  void SetUp() override { ASSERT_EQ(mezt48::BuildTypeLib(kData, lib_.GetAddressOf()), S_OK) << mezt48::ComRuntimeErrorText(); }
  ComPtr<ITypeInfo> Type(const GUID& guid) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(guid, info.GetAddressOf()), S_OK);
    return info;
  }
  ComPtr<ITypeLib> lib_;
};

// Walks from the class to its interfaces and on to their methods, using nothing but handles and
// indexes, and gathers one text line per interface so that a mismatch shows the whole listing.
TEST_F(TypeLib, AClientListsAClassesInterfacesAndTheirMembers) {
  ComPtr<ITypeInfo> cls = Type(kDriverClass);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  // The table gives the class no flags, so this bit has to come from the builder.
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
  ASSERT_EQ(attr->cImplTypes, 4);
  // The attribute block belongs to the type information and has to be handed back, so its fields
  // are read before this point.
  cls->ReleaseTypeAttr(attr);
  std::vector<std::string> listing;
  for (UINT i = 0; i < 4; ++i) {
    HREFTYPE ref = 0;
    INT flags = 0;
    ASSERT_EQ(cls->GetRefTypeOfImplType(i, &ref), S_OK);
    ASSERT_EQ(cls->GetImplTypeFlags(i, &flags), S_OK);
    // The handle is resolved through the class that issued it; the result may then be asked for
    // its own attributes and functions.
    ComPtr<ITypeInfo> itf = Ref(cls.Get(), ref);
    std::string line = Name(itf.Get()) + "/" + std::to_string(flags) + ":";
    TYPEATTR* ia = nullptr;
    ASSERT_EQ(itf->GetTypeAttr(&ia), S_OK);
    // cFuncs counts the interface's own members. IDriver therefore lists five and leaves out
    // Initialize and Close, which appear under IBase.
    for (UINT f = 0; f < ia->cFuncs; ++f) {
      FUNCDESC* fd = nullptr;
      ASSERT_EQ(itf->GetFuncDesc(f, &fd), S_OK);
      // The number in brackets is the invocation kind: 1 for a method, 2 for a property get, 4 for
      // a property put. It is what tells the two Mode entries apart.
      line += " " + Name(itf.Get(), fd->memid) + "(" + std::to_string(fd->invkind) + ")";
      itf->ReleaseFuncDesc(fd);
    }
    itf->ReleaseTypeAttr(ia);
    listing.push_back(line);
  }
  EXPECT_EQ(listing, (std::vector<std::string>{"IDriver/1: Child(2) Mode(2) Mode(4) Readings(2) Custom(1)",
                                               "IChild/0: Voltage(2)", "IBase/0: Initialize(1) Close(1)",
                                               "Events/3: OnTraceEvent(1)"}));
  EXPECT_EQ(Type(kIChild).Get() != nullptr, true);
}

TEST_F(TypeLib, MemberIdsTablesAndParameterTypes) {
  ComPtr<ITypeInfo> driver = Type(kIDriver);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(driver->GetTypeAttr(&attr), S_OK);
  // Three slots of IUnknown, two of IBase and five of IDriver make 10 slots of 8 bytes, 80 in all.
  EXPECT_EQ(attr->cbSizeVft, (3 + 2 + 5) * 8) << "IUnknown, IBase and its own members";
  EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, TYPEFLAG_FOLEAUTOMATION);
  driver->ReleaseTypeAttr(attr);
  struct Expect {
    MEMBERID id;
    SHORT oVft;
    std::string param;
  };
  // The high half of an automatic id counts the depth of inheritance: 0x6000 for IUnknown, 0x6001
  // for IBase, 0x6002 for IDriver. The low half counts members, with a get and put pair sharing
  // one number. Offsets start after the five inherited slots, at 5 * 8 = 40, and grow by 8 per
  // row, shared id or not.
  std::vector<Expect> expected = {{0x60020000, 40, "PTR(PTR(IChild))"},
                                  {0x60020001, 48, "PTR(ModeEnum)"},
                                  {0x60020001, 56, "ModeEnum"},
                                  {0x60020002, 64, "PTR(SAFEARRAY(vt5))"},
                                  {77, 72, ""}};
  for (UINT i = 0; i < expected.size(); ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(driver->GetFuncDesc(i, &fd), S_OK);
    EXPECT_EQ(fd->memid, expected[i].id) << i;
    EXPECT_EQ(fd->oVft, expected[i].oVft) << i;
    EXPECT_EQ(fd->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    // Custom has no parameters, so its parameter array must not be indexed; it is compared as an
    // empty text.
    EXPECT_EQ(fd->cParams > 0 ? Describe(driver.Get(), fd->lprgelemdescParam[0].tdesc) : "", expected[i].param) << i;
  }
  FUNCDESC* fd = nullptr;
  // Indexes cover the interface's own five members, 0 to 4. Inherited members do not extend the
  // range.
  EXPECT_EQ(driver->GetFuncDesc(5, &fd), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> base = Type(kIBase);
  ASSERT_EQ(base->GetFuncDesc(0, &fd), S_OK);
  EXPECT_EQ(fd->memid, 0x60010000);
  // The table gives IdQuery no direction, and it reads back as an in parameter.
  EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FIN);
  ComPtr<ITypeInfo> events = Type(kEvents);
  ASSERT_EQ(events->GetFuncDesc(0, &fd), S_OK);
  // Members of a dispatch interface are numbered from 1, without the depth prefix of the vtable
  // interfaces, and return void instead of HRESULT.
  EXPECT_EQ(fd->memid, 1);
  EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_VOID);
  EXPECT_EQ(fd->cParams, 4);
}

TEST_F(TypeLib, NamesIdsAndDocumentationIncludingInheritedMembers) {
  ComPtr<ITypeInfo> driver = Type(kIDriver);
  // The first name is the member and the rest are its parameters. Matching ignores case, and the
  // member is found in the base interface, hence an IBase id. A parameter's id is its position, so
  // IdQuery gets 1.
  OLECHAR member[] = u"initialize", param1[] = u"IDQUERY", param2[] = u"nope";
  LPOLESTR names[] = {member, param1, param2};
  MEMBERID ids[3] = {};
  EXPECT_EQ(driver->GetIDsOfNames(names, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 0x60010000);
  EXPECT_EQ(ids[1], 1);
  // One unknown name fails the whole call, yet the ids are still written, with MEMBERID_NIL
  // marking the name that was not found.
  EXPECT_EQ(driver->GetIDsOfNames(names, 3, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[2], MEMBERID_NIL);
  OLECHAR unknown[] = u"NoSuchMember";
  names[0] = unknown;
  EXPECT_EQ(driver->GetIDsOfNames(names, 1, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], MEMBERID_NIL);

  BStr got[4];
  // GetNames fills plain strings that the caller owns. Attaching them to the BStr array below
  // takes over that ownership. The count of 3 is the member name plus its two parameters, below
  // the capacity of 4.
  BSTR raw[4] = {};
  UINT count = 0;
  ASSERT_EQ(driver->GetNames(0x60010000, raw, 4, &count), S_OK);
  ASSERT_EQ(count, 3u);
  for (UINT i = 0; i < count; ++i) got[i] = BStr::Attach(raw[i]);
  EXPECT_EQ(got[0].Utf8() + "," + got[1].Utf8() + "," + got[2].Utf8(), "Initialize,ResourceName,IdQuery");
  EXPECT_EQ(driver->GetNames(12345, raw, 4, &count), TYPE_E_ELEMENTNOTFOUND);

  BStr name, doc, file;
  DWORD context = 0;
  ASSERT_EQ(driver->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), &context, file.Out()), S_OK);
  EXPECT_EQ(name.Utf8() + "|" + doc.Utf8() + "|" + std::to_string(context) + "|" + file.Utf8(),
            "IDriver|IDriver interface.|338|Driver.chm");
  ASSERT_EQ(driver->GetDocumentation(0x60020000, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.Utf8(), "Pointer to the IChild interface.");
  ASSERT_EQ(driver->GetDocumentation(77, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  // A member without help yields a null string rather than an empty one, and the call still
  // succeeds.
  EXPECT_EQ(doc.Get(), nullptr) << "no help string";
  ASSERT_EQ(driver->GetDocumentation(0x60010000, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.Utf8(), "Opens a session.") << "inherited";
}

TEST_F(TypeLib, EnumerationsListTheirConstants) {
  ComPtr<ITypeInfo> modes = Type(kModeEnum);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(modes->GetTypeAttr(&attr), S_OK);
  ASSERT_EQ(attr->cVars, 3);
  std::map<std::string, LONG> values;
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* vd = nullptr;
    ASSERT_EQ(modes->GetVarDesc(i, &vd), S_OK);
    EXPECT_EQ(vd->varkind, VAR_CONST);
    ASSERT_EQ(vd->lpvarValue->vt, VT_I4);
    // The map orders entries by name, so this test checks each constant's value but not the order
    // of the table.
    values[Name(modes.Get(), vd->memid)] = vd->lpvarValue->lVal;
  }
  EXPECT_EQ(values, (std::map<std::string, LONG>{{"ModeOff", 0}, {"ModeOn", 1}, {"ModePeak", 5}}));
  BStr doc;
  // This is the id of the first constant, ModeOff. The null name pointer shows that a caller may
  // leave out results it does not want.
  ASSERT_EQ(modes->GetDocumentation(0x40000000, nullptr, doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(doc.Utf8(), "Off.");
}

TEST_F(TypeLib, LibraryLookups) {
  EXPECT_EQ(lib_->GetTypeInfoCount(), 6u);
  TYPEKIND kind;
  ASSERT_EQ(lib_->GetTypeInfoType(4, &kind), S_OK);
  EXPECT_EQ(kind, TKIND_DISPATCH);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLibid);
  EXPECT_EQ(attr->wMinorVerNum, 10);
  lib_->ReleaseTLibAttr(attr);
  BStr name, doc;
  // Index -1 stands for the library itself instead of one of its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8() + "|" + doc.Utf8(), "DriverLib|Driver 1.10 Type Library");
  ComPtr<ITypeInfo> none;
  // The library's own GUID is not the GUID of a type in it, so the lookup must miss.
  EXPECT_EQ(lib_->GetTypeInfoOfGuid(kLibid, none.GetAddressOf()), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(lib_->GetTypeInfo(6, none.GetAddressOf()), TYPE_E_ELEMENTNOTFOUND);

  // IsName writes the stored spelling into the caller's buffer, so this has to be a writable array
  // and not a string literal.
  OLECHAR mode[] = u"MODE";
  BOOL found = 0;
  ASSERT_EQ(lib_->IsName(mode, 0, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(std::u16string(mode), u"Mode") << "the library's spelling is copied back";
  ITypeInfo* infos[4] = {};
  MEMBERID ids[4] = {};
  // On input the count is the room in the arrays, on output the number of matches. MEMBERID_NIL as
  // the id says that the match is the type's own name and not one of its members.
  USHORT count = 4;
  OLECHAR ichild[] = u"ichild";
  ASSERT_EQ(lib_->FindName(ichild, 0, infos, ids, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ids[0], MEMBERID_NIL);
  EXPECT_EQ(Name(infos[0]), "IChild");
  // FindName hands out a counted reference in a plain pointer, which no ComPtr releases.
  infos[0]->Release();
}

TEST_F(TypeLib, TypeInformationKeepsItsLibraryAlive) {
  ComPtr<ITypeInfo> info = Type(kIChild);
  // Kept without a reference, for comparing addresses only. Once lib_ is cleared, the type
  // information is what holds the library.
  ITypeLib* raw = lib_.Get();
  lib_ = nullptr;
  ComPtr<ITypeLib> back;
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(back.GetAddressOf(), &index), S_OK);
  EXPECT_EQ(back.Get(), raw);
  EXPECT_EQ(index, 3u);
}

TEST_F(TypeLib, LibrariesReferToTypesOfImportedLibraries) {
  // Both arrays are static because a constexpr table may hold the address of another object only
  // if that object has static storage.
  static constexpr TypeLibMember members[] = {{.name = "Extra"}};
  static constexpr TypeLibType types[] = {
      {.kind = TKIND_INTERFACE, .name = "IMore", .guid = mezt48::MakeGuid("7A000000-0000-4000-8000-0000000000A0"),
       .base = "IDriver", .members = members}};
  // The base IDriver is not in the new library's own table, so its name can be resolved only
  // through this list.
  ITypeLib* imports[] = {lib_.Get()};
  TypeLibData data{.name = "MoreLib", .libid = mezt48::MakeGuid("7A000000-0000-4000-8000-0000000000A1"),
                   .types = types, .imports = imports};
  ComPtr<ITypeLib> more;
  ASSERT_EQ(mezt48::BuildTypeLib(data, more.GetAddressOf()), S_OK) << mezt48::ComRuntimeErrorText();
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(more->GetTypeInfo(0, info.GetAddressOf()), S_OK);
  FUNCDESC* fd = nullptr;
  ASSERT_EQ(info->GetFuncDesc(0, &fd), S_OK);
  // IMore is one level below IDriver, so its ids start at 0x60030000, and its first slot follows
  // the 10 slots of IDriver at offset 80. Depth and slots thus count on across the library border.
  EXPECT_EQ(fd->memid, 0x60030000);
  EXPECT_EQ(fd->oVft, 10 * 8);
  HREFTYPE ref = 0;
  // For an interface, implemented type 0 is its base.
  ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  EXPECT_EQ(Name(Ref(info.Get(), ref).Get()), "IDriver");
  OLECHAR close[] = u"Close";
  LPOLESTR names[] = {close};
  MEMBERID id = 0;
  EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  // Close is found two levels up, in the imported library, and keeps the id it has there.
  EXPECT_EQ(id, 0x60010001);
}

TEST(StandardTypeLib, DescribesIUnknownAndIDispatch) {
  ComPtr<ITypeLib> std;
  ASSERT_EQ(mezt48::GetStandardTypeLib(std.GetAddressOf()), S_OK);
  ComPtr<ITypeInfo> dispatch;
  ASSERT_EQ(std->GetTypeInfoOfGuid(IID_IDispatch, dispatch.GetAddressOf()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cFuncs, 4);
  // IDispatch adds four methods of its own to the three of IUnknown, which gives 7 slots.
  // QueryInterface is the first member at depth zero, hence the id 0x60000000.
  EXPECT_EQ(attr->cbSizeVft, 7 * 8);
  OLECHAR qi[] = u"QueryInterface";
  LPOLESTR names[] = {qi};
  MEMBERID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 0x60000000);
}

// The fault is a fragment that must occur in the error text, so the full wording can change around
// it. The output operator lets the test framework print a case by its name.
struct BadLib {
  const char* name;
  std::vector<TypeLibType> types;
  const char* fault;
  friend std::ostream& operator<<(std::ostream& o, const BadLib& b) { return o << b.name; }
};
constexpr TypeLibParam kNoTypeName[] = {{"Val", VT_USERDEFINED}};
constexpr TypeLibParam kUnknownType[] = {{"Val", VT_USERDEFINED, PARAMFLAG_FIN, "Missing"}};
constexpr TypeLibMember kBadParam1[] = {{.name = "M", .params = kNoTypeName}};
constexpr TypeLibMember kBadParam2[] = {{.name = "M", .params = kUnknownType}};
constexpr TypeLibMember kPutWithout[] = {{.name = "P", .invkind = INVOKE_PROPERTYPUT}};
constexpr TypeLibMember kNoName[] = {{.name = nullptr}};
constexpr TypeLibImpl kImplEnum[] = {{"E"}};
class TypeLibRejects : public ::testing::TestWithParam<BadLib> {};
TEST_P(TypeLibRejects, WithAClearError) {
  TypeLibData data{.name = "Bad", .libid = kLibid, .types = GetParam().types};
  // Starts out as a non-null value that is never followed, so the null check below proves that a
  // failed build clears the output.
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(&data);
  EXPECT_EQ(mezt48::BuildTypeLib(data, &lib), E_INVALIDARG);
  EXPECT_EQ(lib, nullptr);
  EXPECT_NE(mezt48::ComRuntimeErrorText().find(GetParam().fault), std::string::npos) << mezt48::ComRuntimeErrorText();
}
// Apart from its one fault, a row should stay valid, or a different check may answer first. Type
// names clash regardless of case, as E and e do, and a circle is two interfaces naming each other
// as base. The case name becomes part of the test name, so it has to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, TypeLibRejects,
    ::testing::Values(
        BadLib{"DuplicateName", {{.kind = TKIND_ENUM, .name = "E"}, {.kind = TKIND_ENUM, .name = "e"}}, "two types"},
        BadLib{"DuplicateGuid",
               {{.kind = TKIND_ENUM, .name = "A", .guid = kIBase}, {.kind = TKIND_ENUM, .name = "B", .guid = kIBase}},
               "the same GUID"},
        BadLib{"UnknownBase", {{.kind = TKIND_INTERFACE, .name = "I", .base = "INowhere"}}, "INowhere"},
        BadLib{"BaseNotInterface",
               {{.kind = TKIND_ENUM, .name = "E"}, {.kind = TKIND_INTERFACE, .name = "I", .base = "E"}},
               "not an interface"},
        BadLib{"ImplementsEnum", {{.kind = TKIND_ENUM, .name = "E"}, {.kind = TKIND_COCLASS, .name = "C",
                                                                         .interfaces = kImplEnum}},
               "not an interface"},
        BadLib{"Circle",
               {{.kind = TKIND_INTERFACE, .name = "IA", .base = "IB"},
                {.kind = TKIND_INTERFACE, .name = "IB", .base = "IA"}},
               "circle"},
        BadLib{"ParamWithoutTypeName", {{.kind = TKIND_INTERFACE, .name = "I", .members = kBadParam1}},
               "without naming it"},
        BadLib{"ParamOfUnknownType", {{.kind = TKIND_INTERFACE, .name = "I", .members = kBadParam2}}, "Missing"},
        BadLib{"PutWithoutValue", {{.kind = TKIND_INTERFACE, .name = "I", .members = kPutWithout}},
               "without a parameter"},
        BadLib{"MemberWithoutName", {{.kind = TKIND_INTERFACE, .name = "I", .members = kNoName}}, "has no name"},
        BadLib{"TypeWithoutName", {{.kind = TKIND_ENUM, .name = ""}}, "has no name"}),
    [](const auto& info) { return std::string(info.param.name); });

// Registration in the registry.
class TypeLibRegistration : public mezt48::test::TempRegistry {
 protected:
  // The base class has to prepare the registry first. Overriding SetUp replaces its version, so it
  // must be called by hand.
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_EQ(mezt48::BuildTypeLib(kData, lib_.GetAddressOf()), S_OK);
  }
  ComPtr<ITypeLib> lib_;
};

TEST_F(TypeLibRegistration, WritesTheVersionKeyAndTheInterfacesAndRemovesThem) {
  ASSERT_EQ(RegisterTypeLib(lib_.Get(), u"/opt/lib/libdriver.so", u"/opt/help"), S_OK);
  // The version part is hexadecimal: major 1 and minor 10 give 1.a. The same form is expected in
  // the Version value under each interface.
  const std::string key = "TypeLib\\{7A000000-0000-4000-8000-000000000001}\\1.a";
  // The key is read once through the machine's classes and below through HKEY_CLASSES_ROOT, which
  // shows the same entries.
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key), "Driver 1.10 Type Library");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, key + "\\0\\win64"), "/opt/lib/libdriver.so");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, key + "\\FLAGS"), "8");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, key + "\\HELPDIR"), "/opt/help");
  const std::string itf = "Interface\\{7A000000-0000-4000-8000-000000000011}";
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, itf), "IDriver");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, itf + "\\TypeLib"), "{7A000000-0000-4000-8000-000000000001}");
  EXPECT_EQ(StringAt(HKEY_CLASSES_ROOT, itf + "\\TypeLib", "Version"), "1.a");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\{7A000000-0000-4000-8000-000000000013}")) << "dispatch too";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\{7A000000-0000-4000-8000-000000000030}")) << "not enums";

  // Another version stays when one is removed.
  RegKey other;
  ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, "TypeLib\\{7A000000-0000-4000-8000-000000000001}\\2.0"), ERROR_SUCCESS);
  other.Close();
  // The version is passed as numbers, so 10 here must find the key written as 1.a.
  ASSERT_EQ(UnRegisterTypeLib(kLibid, 1, 10, 0, SYS_WIN64), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, itf));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\{7A000000-0000-4000-8000-000000000001}\\2.0"));
  EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 10, 0, SYS_WIN64), TYPE_E_LIBNOTREGISTERED);
  // With 2.0 gone, the library has no version left. The next registration and removal can then
  // show that the GUID key goes together with its last version.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "TypeLib\\{7A000000-0000-4000-8000-000000000001}\\2.0"), ERROR_SUCCESS);
  ASSERT_EQ(RegisterTypeLib(lib_.Get(), u"/x.so", nullptr), S_OK);
  ASSERT_EQ(UnRegisterTypeLib(kLibid, 1, 10, 0, SYS_WIN64), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\{7A000000-0000-4000-8000-000000000001}")) << "nothing left";
}

TEST_F(TypeLibRegistration, PerUserFormsUseTheUsersClasses) {
  ASSERT_EQ(RegisterTypeLibForUser(lib_.Get(), u"/home/u/lib/libdriver.so", nullptr), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER,
                        "Software\\Classes\\TypeLib\\{7A000000-0000-4000-8000-000000000001}\\1.a\\0\\win64"));
  EXPECT_FALSE(std::filesystem::exists(MachineFile()));
  // The machine-wide call must not reach the user's entry; the per-user call on the next line then
  // still finds it.
  EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 10, 0, SYS_WIN64), TYPE_E_LIBNOTREGISTERED) << "not machine-wide";
  EXPECT_EQ(UnRegisterTypeLibForUser(kLibid, 1, 10, 0, SYS_WIN64), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\{7A000000-0000-4000-8000-000000000001}"));
  EXPECT_EQ(RegisterTypeLib(nullptr, u"/x", nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterTypeLib(lib_.Get(), nullptr, nullptr), E_INVALIDARG);
}

class RegisteredTypeLib : public mezt48::test::RegisteredServer {};
TEST_F(RegisteredTypeLib, LoadsFromTheRegisteredLibraryAndCreatesItsClass) {
  ComPtr<ITypeLib> lib;
  // The server's library is version 1.2. Asking for 1.0 succeeds because a higher minor version
  // satisfies the request, while 1.3 and major version 2 are refused further down.
  ASSERT_EQ(LoadRegTypeLib(mezt48::test::kServerLibid, 1, 0, 0x409, lib.GetAddressOf()), S_OK)
      << mezt48::ComRuntimeErrorText();
  BStr name;
  ASSERT_EQ(lib->GetDocumentation(-1, name.Out(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.Utf8(), "Mezt48TestServerLib");
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(mezt48::test::kCounterClsid, cls.GetAddressOf()), S_OK);
  ComPtr<ITestCounter> counter;
  EXPECT_EQ(cls->CreateInstance(nullptr, ITestCounter::iid, reinterpret_cast<void**>(counter.GetAddressOf())), S_OK);
  ComPtr<ITypeInfo> itf;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(ITestCounter::iid, itf.GetAddressOf()), S_OK);
  // Points at itself to be non-null, so the check below shows that the failed call cleared it. An
  // interface, unlike a class, cannot be instantiated.
  void* out = &out;
  EXPECT_EQ(itf->CreateInstance(nullptr, IID_IUnknown, &out), TYPE_E_WRONGTYPEKIND);
  EXPECT_EQ(out, nullptr);

  ITypeLib* none = nullptr;
  EXPECT_EQ(LoadRegTypeLib(mezt48::test::kServerLibid, 1, 3, 0, &none), TYPE_E_LIBNOTREGISTERED) << "1.2 < 1.3";
  EXPECT_EQ(LoadRegTypeLib(mezt48::test::kServerLibid, 2, 0, 0, &none), TYPE_E_LIBNOTREGISTERED);
  // The path of the module that contains CoCreateInstance: a library that exists but yields no
  // type library, in contrast to the missing file after it.
  std::u16string runtime =
      mezt48::Utf8ToUtf16(mezt48::ModuleFileName(reinterpret_cast<const void*>(&CoCreateInstance)));
  EXPECT_EQ(LoadTypeLib(runtime.c_str(), &none), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(u"/no/such/lib.so", &none), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
