#include <gtest/gtest.h>

#include <thread>

#include "mezt48/platform/oleauto.h"
#include "platform/test_objects.h"

namespace {

using mezt48::BStr;
using mezt48::ComPtr;
using mezt48::test::Counted;

ComPtr<IErrorInfo> MakeError(const char16_t* description) {
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  ComPtr<IErrorInfo> info;
  EXPECT_EQ(mezt48::QueryInterfaceTo(create.Get(), &info), S_OK);
  return info;
}

TEST(ErrorInfo, ObjectKeepsWhatWasSet) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(mezt48::QueryInterfaceTo(create.Get(), &info), S_OK);

  // Nothing set yet: null texts, GUID_NULL, context 0.
  BStr text;
  ASSERT_EQ(info->GetDescription(text.Out()), S_OK);
  EXPECT_EQ(text.Get(), nullptr);
  GUID guid = IID_IDispatch;
  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, GUID_NULL);

  EXPECT_EQ(create->SetGUID(IID_IDispatch), S_OK);
  EXPECT_EQ(create->SetSource(const_cast<LPOLESTR>(u"MelcaroZt48.MelcaroZt48")), S_OK);
  EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"MelcaroZt48: failed.\r\ndetail")), S_OK);
  EXPECT_EQ(create->SetHelpFile(const_cast<LPOLESTR>(u"MelcaroZt48.chm")), S_OK);
  EXPECT_EQ(create->SetHelpContext(338), S_OK);

  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, IID_IDispatch);
  ASSERT_EQ(info->GetSource(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "MelcaroZt48.MelcaroZt48");
  ASSERT_EQ(info->GetDescription(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "MelcaroZt48: failed.\r\ndetail");
  ASSERT_EQ(info->GetHelpFile(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "MelcaroZt48.chm");
  DWORD context = 0;
  ASSERT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 338u);

  // Null unsets a text; null out-pointers are refused.
  EXPECT_EQ(create->SetHelpFile(nullptr), S_OK);
  ASSERT_EQ(info->GetHelpFile(text.Out()), S_OK);
  EXPECT_EQ(text.Get(), nullptr);
  EXPECT_EQ(info->GetSource(nullptr), E_INVALIDARG);
  EXPECT_EQ(info->GetGUID(nullptr), E_INVALIDARG);
  EXPECT_EQ(info->GetHelpContext(nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);

  // Both interfaces are one object.
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(mezt48::QueryInterfaceTo(create.Get(), &a), S_OK);
  ASSERT_EQ(mezt48::QueryInterfaceTo(info.Get(), &b), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
}

TEST(ErrorInfo, GetHandsOverAndClears) {
  IErrorInfo* none = reinterpret_cast<IErrorInfo*>(0x1);
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
  EXPECT_EQ(none, nullptr);

  ComPtr<IErrorInfo> info = MakeError(u"first");
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  ComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, got.GetAddressOf()), S_OK);
  EXPECT_EQ(got.Get(), info.Get());
  BStr text;
  got->GetDescription(text.Out());
  EXPECT_EQ(text.Utf8(), "first");
  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.GetAddressOf()), S_FALSE) << "the first Get cleared it";
  EXPECT_EQ(again.Get(), nullptr);

  // Setting null clears; setting again replaces.
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(GetErrorInfo(0, again.ReleaseAndGetAddressOf()), S_FALSE);
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  ComPtr<IErrorInfo> second = MakeError(u"second");
  ASSERT_EQ(SetErrorInfo(0, second.Get()), S_OK);
  ASSERT_EQ(GetErrorInfo(0, again.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(again.Get(), second.Get());

  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, ThreadOwnsItsReference) {
  ComPtr<IErrorInfo> info = MakeError(u"x");
  auto* object = static_cast<IUnknown*>(info.Get());
  object->AddRef();
  ULONG base = object->Release();
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  object->AddRef();
  EXPECT_EQ(object->Release(), base + 1) << "the thread holds one reference";
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  object->AddRef();
  EXPECT_EQ(object->Release(), base);
}

TEST(ErrorInfo, EachThreadHasItsOwnAndReleasesItAtExit) {
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"main").Get()), S_OK);
  ComPtr<IErrorInfo> shared = MakeError(u"worker");
  HRESULT seenByWorker = E_FAIL;
  std::thread worker([&] {
    ComPtr<IErrorInfo> got;
    seenByWorker = GetErrorInfo(0, got.GetAddressOf());  // the main thread's is not visible
    SetErrorInfo(0, shared.Get());                      // left set when the thread ends
  });
  worker.join();
  EXPECT_EQ(seenByWorker, S_FALSE);
  // The worker's reference went with the thread: only ours is left.
  shared->AddRef();
  EXPECT_EQ(shared->Release(), 1u);
  ComPtr<IErrorInfo> mine;
  ASSERT_EQ(GetErrorInfo(0, mine.GetAddressOf()), S_OK);
  BStr text;
  mine->GetDescription(text.Out());
  EXPECT_EQ(text.Utf8(), "main");
}

// The error object that says memory ran out, which takes no memory: a
// client reads it as any other, through IErrorInfo (also asked for
// through QueryInterface) and IUnknown, and it is no ICreateErrorInfo.
TEST(ErrorInfo, TheOutOfMemoryObjectAnswersAsAnErrorObject) {
  SetOutOfMemoryErrorInfo();
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
  ASSERT_TRUE(info);
  void* asked = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IErrorInfo, &asked), S_OK);
  EXPECT_EQ(asked, static_cast<void*>(info.Get()));
  static_cast<IUnknown*>(asked)->Release();
  asked = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, &asked), S_OK);
  EXPECT_NE(asked, nullptr);
  static_cast<IUnknown*>(asked)->Release();
  asked = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(info->QueryInterface(IID_ICreateErrorInfo, &asked), E_NOINTERFACE);
  EXPECT_EQ(asked, nullptr);
  EXPECT_EQ(info->QueryInterface(IID_IErrorInfo, nullptr), E_POINTER);
  BStr text;
  ASSERT_EQ(info->GetDescription(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "Memory ran out, and the call could not be completed.");
  ASSERT_EQ(info->GetSource(text.Out()), S_OK);
  EXPECT_EQ(text.Get(), nullptr);
}

// An error object whose destructor sets the thread's error object again,
// as a client's object may: replacing it must not re-enter the slot badly.
class ReentrantError : public mezt48::ComObject<ReentrantError, IErrorInfo> {
 public:
  ~ReentrantError() override { SetErrorInfo(0, nullptr); }
  HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
};

TEST(ErrorInfo, ReleasingTheOldObjectMayUseTheSlot) {
  ReentrantError* object = nullptr;
  ASSERT_EQ(mezt48::CreateComObject(&object), S_OK);
  ASSERT_EQ(SetErrorInfo(0, object), S_OK);
  object->Release();  // now only the thread holds it
  ComPtr<IErrorInfo> next = MakeError(u"next");
  ASSERT_EQ(SetErrorInfo(0, next.Get()), S_OK);
  // The destructor's SetErrorInfo ran last, so the slot is empty again and
  // its reference to `next` was released (no double release, no leak).
  ComPtr<IErrorInfo> got;
  EXPECT_EQ(GetErrorInfo(0, got.GetAddressOf()), S_FALSE);
  next->AddRef();
  EXPECT_EQ(next->Release(), 1u);
}

}  // namespace
