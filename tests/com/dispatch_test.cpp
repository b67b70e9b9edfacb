/*
 * Builds a late-bound COM object from a table of names and handlers and checks how it answers
 * GetIDsOfNames and Invoke. The fixture makes a fresh object for each test; its handlers run
 * inside Invoke and leave what they received in seen_ and level_, which the tests read afterwards.
 * Ids are table positions counted from 1, so Record is 1, Level 2 and Throws 3, and the tests that
 * call Invoke rely on that order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "mezt48/platform/dispatch.h"

namespace {

using mezt48::ComPtr;

class TableDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<mezt48::DispatchEntry> entries;
    // The second conversion runs only if the first succeeded, so the first failure is the one
    // returned, and seen_ is left alone when either fails.
    entries.push_back({"Record", [this](const DISPPARAMS& p, VARIANT* result) -> HRESULT {
                         mezt48::Variant first, second;
                         UINT bad = 0;
                         HRESULT hr = mezt48::GetDispatchArgument(p, 0, VT_I4, &first, &bad);
                         if (SUCCEEDED(hr)) hr = mezt48::GetDispatchArgument(p, 1, VT_BSTR, &second, &bad);
                         if (FAILED(hr)) return hr;
                         seen_ = std::to_string(first.lVal) + ":" + mezt48::BstrToUtf8(second.bstrVal);
                         if (result) {
                           result->vt = VT_I4;
                           result->lVal = static_cast<LONG>(p.cArgs);
                         }
                         return S_OK;
                       }});
    // The third element limits the entry to property puts, so calling Level as a method ends in
    // DISP_E_MEMBERNOTFOUND.
    entries.push_back({"Level",
                       [this](const DISPPARAMS& p, VARIANT*) -> HRESULT {
                         mezt48::Variant v;
                         HRESULT hr = mezt48::GetDispatchArgument(p, 0, VT_I4, &v, nullptr);
                         if (SUCCEEDED(hr)) level_ = v.lVal;
                         return hr;
                       },
                       DISPATCH_PROPERTYPUT});
    // An exception must not cross a COM call, so Invoke has to turn this one into DISP_E_EXCEPTION
    // and pass its text on in EXCEPINFO.
    entries.push_back({"Throws", [](const DISPPARAMS&, VARIANT*) -> HRESULT { throw std::runtime_error("boom"); }});
    ASSERT_EQ(mezt48::CreateDispatchObject(std::move(entries), dispatch_.GetAddressOf()), S_OK);
  }

  DISPID IdOf(const char16_t* name) {
    std::u16string copy = name;
    LPOLESTR names[] = {copy.data()};
    DISPID id = 0;
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
  }

  ComPtr<IDispatch> dispatch_;
  std::string seen_;
  LONG level_ = 0;
};

TEST_F(TableDispatch, NamesMapToIdsInTableOrderIgnoringCase) {
  EXPECT_EQ(IdOf(u"Record"), 1);
  EXPECT_EQ(IdOf(u"LEVEL"), 2);
  std::u16string unknown = u"Nothing", param = u"arg";
  std::u16string record = u"record";
  LPOLESTR names[] = {unknown.data(), param.data()};
  // The 7s are neither an id of this table nor DISPID_UNKNOWN, so the checks below show that the
  // call wrote the slots itself.
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  names[0] = record.data();
  // The second name would be a parameter of the first. The table holds no parameter names, so the
  // call fails as a whole but still resolves ids[0] to 1.
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME) << "parameter names";
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
  UINT count = 9;
  EXPECT_EQ(dispatch_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(TableDispatch, ArgumentsArriveInReverseOrderAndConvert) {
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_BSTR;  // the first parameter, given as text
  args[1].bstrVal = mezt48::BstrFromUtf8("41");
  args[0].vt = VT_I2;  // the second parameter, given as a number
  args[0].iVal = 7;
  DISPPARAMS params{args, nullptr, 2, 0};
  mezt48::Variant result;
  // Arguments are stored last first, so args[1] is parameter 0: the text 41 becomes a number, the
  // number 7 becomes text, and Record returns the argument count, 2.
  ASSERT_EQ(dispatch_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(seen_, "41:7");
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 2);
  // A first argument that is not a number names itself in argError.
  SysFreeString(args[1].bstrVal);
  args[1].bstrVal = mezt48::BstrFromUtf8("forty");
  UINT argError = 99;
  mezt48::Variant converted;
  EXPECT_EQ(mezt48::GetDispatchArgument(params, 0, VT_I4, &converted, &argError), DISP_E_TYPEMISMATCH);
  // argError is an index into the args array, not a parameter position: with two arguments,
  // parameter 0 sits at 2 - 1 - 0 = 1.
  EXPECT_EQ(argError, 1u);
  EXPECT_EQ(mezt48::GetDispatchArgument(params, 2, VT_I4, &converted, &argError), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(dispatch_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_TYPEMISMATCH);
  VariantClear(&args[1]);
}

struct InvokeCase {
  const char* name;
  DISPID id;
  WORD flags;
  bool named;
  HRESULT expected;
  friend std::ostream& operator<<(std::ostream& o, const InvokeCase& c) { return o << c.name; }
};
class TableDispatchInvoke : public TableDispatch, public ::testing::WithParamInterface<InvokeCase> {};
TEST_P(TableDispatchInvoke, Answers) {
  const InvokeCase& c = GetParam();
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 5;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, c.named ? &put : nullptr, 1, c.named ? 1u : 0u};
  EXCEPINFO info{};
  EXPECT_EQ(dispatch_->Invoke(c.id, IID_NULL, 0, c.flags, &params, nullptr, &info, nullptr), c.expected);
  if (c.expected == DISP_E_EXCEPTION) {
    EXPECT_EQ(mezt48::BstrToUtf8(info.bstrDescription), "boom");
    // The caller owns the strings that Invoke puts into EXCEPINFO and has to free them.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
  }
  // The rows that expect S_OK both put to Level, so the argument 5 must have reached level_.
  if (c.expected == S_OK) {
    EXPECT_EQ(level_, 5);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, TableDispatchInvoke,
    ::testing::Values(InvokeCase{"PropertyPut", 2, DISPATCH_PROPERTYPUT, true, S_OK},
                      InvokeCase{"PutWithoutNamedArgument", 2, DISPATCH_PROPERTYPUT, false, S_OK},
                      InvokeCase{"WrongKind", 2, DISPATCH_METHOD, false, DISP_E_MEMBERNOTFOUND},
                      InvokeCase{"UnknownId", 9, DISPATCH_METHOD, false, DISP_E_MEMBERNOTFOUND},
                      InvokeCase{"IdZero", 0, DISPATCH_METHOD, false, DISP_E_MEMBERNOTFOUND},
                      InvokeCase{"NamedArgumentsToAMethod", 1, DISPATCH_METHOD, true, DISP_E_NONAMEDARGS},
                      InvokeCase{"HandlerThrows", 3, DISPATCH_METHOD, false, DISP_E_EXCEPTION}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableDispatch, RefusesOtherInterfaceIdsAndBadTables) {
  // The interface id is checked before the arguments: the same null params give
  // DISP_E_PARAMNOTFOUND once the id is IID_NULL.
  EXPECT_EQ(dispatch_->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(dispatch_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND)
      << "no arguments at all";
  // A non-null start value, never dereferenced, so that the null check below proves the failed
  // call cleared the pointer.
  IDispatch* out = reinterpret_cast<IDispatch*>(this);
  EXPECT_EQ(mezt48::CreateDispatchObject({{"", [](const DISPPARAMS&, VARIANT*) { return S_OK; }}}, &out),
            E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(mezt48::CreateDispatchObject({{"NoHandler", nullptr}}, &out), E_INVALIDARG);
}

}  // namespace
