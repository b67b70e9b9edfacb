// FormattedIO488 over a scripted session.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/allocation_check.h"
#include "platform/visa/scripted_instrument.h"
#include "support/decimal_comma_locale.h"
#include "visa_test_util.h"

namespace mezt48::visa::test {
namespace {

class FormattedIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = ScriptedInstrument::Create("GPIB0::20::INSTR");
    ASSERT_EQ(OpenMessage("GPIB0::20::INSTR", &m), S_OK);
    ASSERT_EQ(VisaCom_CreateInstance(CLSID_FormattedIO488, nullptr, IFormattedIO488::iid,
                                     reinterpret_cast<void**>(io.GetAddressOf())),
              S_OK);
    ASSERT_EQ(io->putref_IO(m.Get()), S_OK);
  }
  static VARIANT R8(double d) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  }
  std::shared_ptr<ScriptedInstrument> dev;
  ComPtr<IMessage> m;
  ComPtr<IFormattedIO488> io;
};

TEST_F(FormattedIo, WritesCollectUntilFlushedWithEnd) {
  BStr volt("VOLT "), newline("\n");
  ASSERT_EQ(io->WriteString(volt.Get(), VARIANT_FALSE), S_OK);
  ASSERT_EQ(io->WriteNumber(R8(1500.25), ASCIIType_R8, VARIANT_FALSE), S_OK);
  EXPECT_TRUE(dev->Writes().empty());
  ASSERT_EQ(io->WriteString(newline.Get(), VARIANT_TRUE), S_OK);
  auto writes = dev->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, "VOLT 1500.25\n");
  EXPECT_TRUE(writes[0].end);
  // A flush without END sends the bytes and leaves SendEndEnabled as it was.
  ASSERT_EQ(io->WriteNumber(R8(7), ASCIIType_I4, VARIANT_FALSE), S_OK);
  ASSERT_EQ(io->FlushWrite(VARIANT_FALSE), S_OK);
  writes = dev->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].data, "7");
  EXPECT_FALSE(writes[1].end);
  VARIANT_BOOL end = VARIANT_FALSE;
  EXPECT_EQ(m->get_SendEndEnabled(&end), S_OK);
  EXPECT_EQ(end, VARIANT_TRUE);
}

// The formatted I/O's buffer holds the last bytes of a message until it
// ends, also where the message fills whole buffers exactly: END goes with
// them, and the full buffers in front of them go without. Where a flush
// without END sent all of it, the flush with END sends END alone, in a
// write of no bytes; after the end, a flush sends nothing.
class FormattedIoBoundary : public FormattedIo, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FormattedIoBoundary, EndGoesWithTheLastBytes) {
  const std::size_t n = GetParam();
  const std::string data(n, 'd');
  BStr text(data);
  enum Way { kFlushAndEnd, kFlushWrite, kFlushedThenEnded };
  for (Way way : {kFlushAndEnd, kFlushWrite, kFlushedThenEnded}) {
    SCOPED_TRACE(way == kFlushAndEnd  ? "flushAndEND"
                 : way == kFlushWrite ? "FlushWrite"
                                      : "FlushWrite without END first");
    dev->ClearLog();
    ASSERT_EQ(io->WriteString(text.Get(), way == kFlushAndEnd ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    if (way == kFlushedThenEnded) {
      ASSERT_EQ(io->FlushWrite(VARIANT_FALSE), S_OK);
    }
    if (way != kFlushAndEnd) {
      ASSERT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
    }
    const auto writes = dev->Writes();
    ASSERT_FALSE(writes.empty());
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_FALSE(writes[i].end);
    EXPECT_TRUE(writes.back().end);
    EXPECT_EQ(writes.back().data.empty(), way == kFlushedThenEnded);
    EXPECT_EQ(dev->Written(), data);
    ASSERT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
    EXPECT_EQ(dev->Writes().size(), writes.size()) << "after its end, a flush sends nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FormattedIoBoundary, ::testing::Values(4095, 4096, 4097, 8192, 12288));

TEST_F(FormattedIo, NumbersIgnoreTheCLocale) {
  mezt48::test::DecimalCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  ASSERT_EQ(io->WriteNumber(R8(0.5), ASCIIType_R8, VARIANT_TRUE), S_OK);
  dev->QueueRead("2.25\n", S_OK);
  Variant v;
  EXPECT_EQ(io->ReadNumber(ASCIIType_R8, VARIANT_TRUE, v.Out()), S_OK);
  EXPECT_EQ(dev->Written(), "0.5");
  EXPECT_EQ(v.dblVal, 2.25);
}

TEST_F(FormattedIo, ListsAndValuesOfEachType) {
  SafeArrayPtr values(SafeArrayCreateVector(VT_I4, 0, 3));
  for (LONG i = 0; i < 3; ++i) {
    LONG x = (i + 1) * 10;
    SafeArrayPutElement(values.Get(), &i, &x);
  }
  Variant list;
  list.vt = VT_ARRAY | VT_I4;
  list.parray = values.Detach();
  BStr separator(";");
  ASSERT_EQ(io->WriteList(&list, ASCIIType_I4, separator.Get(), VARIANT_TRUE), S_OK);
  EXPECT_EQ(dev->Written(), "10;20;30");

  dev->QueueRead("+12, 1.5E3,#H1F,-7 ;abc\n", S_OK);
  Variant v;
  ASSERT_EQ(io->ReadNumber(ASCIIType_I2, VARIANT_FALSE, v.Out()), S_OK);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 12);
  ASSERT_EQ(io->ReadNumber(ASCIIType_Any, VARIANT_FALSE, v.Out()), S_OK);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 1500.0);
  ASSERT_EQ(io->ReadNumber(ASCIIType_UI1, VARIANT_FALSE, v.Out()), S_OK);
  EXPECT_EQ(v.bVal, 31);
  ASSERT_EQ(io->ReadNumber(ASCIIType_Any, VARIANT_FALSE, v.Out()), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, -7);
  EXPECT_EQ(io->ReadNumber(ASCIIType_R8, VARIANT_FALSE, v.Out()), DISP_E_TYPEMISMATCH);
  EXPECT_NE(ErrorDescription().find("'abc'"), std::string::npos);

  dev->QueueRead("1,2.5,-3\n", S_OK);
  Variant read;
  ASSERT_EQ(io->ReadList(ASCIIType_R8, nullptr, read.Out()), S_OK);
  ASSERT_EQ(read.vt, VT_ARRAY | VT_R8);
  LONG upper = -1;
  SafeArrayGetUBound(read.parray, 1, &upper);
  EXPECT_EQ(upper, 2);
  LONG i = 1;
  double x = 0;
  SafeArrayGetElement(read.parray, &i, &x);
  EXPECT_EQ(x, 2.5);
  // Blanks around the elements are no part of them.
  dev->QueueRead(" 1.5 ,\t2.5\n", S_OK);
  Variant padded;
  ASSERT_EQ(io->ReadList(ASCIIType_R8, nullptr, padded.Out()), S_OK) << ErrorDescription();
  i = 0;
  SafeArrayGetElement(padded.parray, &i, &x);
  EXPECT_EQ(x, 1.5);
  i = 1;
  SafeArrayGetElement(padded.parray, &i, &x);
  EXPECT_EQ(x, 2.5);

  dev->QueueRead("300\n", S_OK);
  EXPECT_EQ(io->ReadNumber(ASCIIType_UI1, VARIANT_TRUE, v.Out()), DISP_E_OVERFLOW);
}

TEST_F(FormattedIo, ReadStringTakesTheWholeMessageAcrossChunks) {
  ASSERT_EQ(io->SetBufferSize(IO_IN_BUF, 4), S_OK);
  dev->QueueRead("MELCARO,ZT4800\n", S_OK);
  BStr text;
  ASSERT_EQ(io->ReadString(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "MELCARO,ZT4800\n");
  EXPECT_EQ(dev->QueuedReads(), 0u);
}

TEST_F(FormattedIo, NumberWithFlushDiscardsTheRestOfTheResponse) {
  ASSERT_EQ(io->SetBufferSize(IO_IN_BUF, 3), S_OK);
  dev->QueueRead("1,2,3,4,5\n", S_OK);
  dev->QueueRead("9\n", S_OK);
  Variant v;
  ASSERT_EQ(io->ReadNumber(ASCIIType_I4, VARIANT_TRUE, v.Out()), S_OK);
  EXPECT_EQ(v.lVal, 1);
  ASSERT_EQ(io->ReadNumber(ASCIIType_I4, VARIANT_TRUE, v.Out()), S_OK);
  EXPECT_EQ(v.lVal, 9);
}

TEST_F(FormattedIo, BlocksKeepTheirLineFeedsAndByteOrder) {
  // Big-endian 16-bit values 0x0A01 and 0x0203; the first byte is a line
  // feed that ends a read when the termination character is on.
  ASSERT_EQ(m->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  dev->QueueRead(std::string("#14\x0A", 4), VISA_S_TERM_CHAR);
  dev->QueueRead(std::string("\x01\x02\x03\n", 4), VISA_S_TERM_CHAR);
  Variant v;
  ASSERT_EQ(io->ReadIEEEBlock(BinaryType_I2, VARIANT_FALSE, VARIANT_TRUE, v.Out()), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_I2);
  LONG i = 0;
  SHORT s = 0;
  SafeArrayGetElement(v.parray, &i, &s);
  EXPECT_EQ(s, 0x0A01);
  i = 1;
  SafeArrayGetElement(v.parray, &i, &s);
  EXPECT_EQ(s, 0x0203);

  BStr command("DATA ");
  ASSERT_EQ(io->WriteIEEEBlock(command.Get(), v, VARIANT_TRUE), S_OK);
  EXPECT_EQ(dev->Written(), std::string("DATA #14\x0A\x01\x02\x03", 12));

  dev->QueueRead("#15ab", S_OK);
  EXPECT_EQ(io->ReadIEEEBlock(BinaryType_UI1, VARIANT_FALSE, VARIANT_TRUE, v.Out()), VISA_E_IO);
}

// A VARIANT of an array, tagged VT_ARRAY | `tag`, over `n` elements of
// `elements` (element i holds the byte i + 'a' at each of its bytes).
Variant ArrayVariant(VARTYPE tag, VARTYPE elements, ULONG n, bool byRef = false, SAFEARRAY** held = nullptr) {
  SAFEARRAY* a = SafeArrayCreateVector(elements, 0, n);
  void* data = nullptr;
  SafeArrayAccessData(a, &data);
  const UINT size = SafeArrayGetElemsize(a);
  for (ULONG i = 0; i < n; ++i) std::memset(static_cast<char*>(data) + i * size, 'a' + static_cast<int>(i), size);
  SafeArrayUnaccessData(a);
  Variant v;
  if (byRef) {
    *held = a;
    v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BYREF | tag);
    v.pparray = held;
  } else {
    v.vt = static_cast<VARTYPE>(VT_ARRAY | tag);
    v.parray = a;
  }
  return v;
}

// A block or a list takes its elements' type and size from the array, not
// from the VARIANT's tag: a tag that names another type is refused before
// anything is written or buffered (VT_ARRAY | VT_R8 over 3 bytes read 24
// bytes of a 3-byte region, VT_ARRAY | VT_I4 over doubles sent their low
// halves); a tag that agrees still goes out.
TEST_F(FormattedIo, ArraysAreWrittenByTheirOwnElementType) {
  BStr command("DATA ");
  struct Mismatch {
    VARTYPE tag, elements;
  };
  for (Mismatch m : {Mismatch{VT_R8, VT_UI1}, Mismatch{VT_I4, VT_R8}, Mismatch{VT_UI1, VT_I2}}) {
    SCOPED_TRACE(m.tag);
    Variant v = ArrayVariant(m.tag, m.elements, 3);
    EXPECT_EQ(io->WriteIEEEBlock(command.Get(), v, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_NE(ErrorDescription().find("does not name the element type of the array it holds"), std::string::npos);
    EXPECT_EQ(io->WriteList(&v, ASCIIType_Any, nullptr, VARIANT_TRUE), E_INVALIDARG);
    SAFEARRAY* held = nullptr;
    Variant byRef = ArrayVariant(m.tag, m.elements, 3, true, &held);
    EXPECT_EQ(io->WriteIEEEBlock(command.Get(), byRef, VARIANT_TRUE), E_INVALIDARG);
    SafeArrayDestroy(held);
  }
  EXPECT_TRUE(dev->Writes().empty());
  ASSERT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
  EXPECT_EQ(dev->Written(), "") << "nothing was buffered";

  Variant bytes = ArrayVariant(VT_UI1, VT_UI1, 3);
  ASSERT_EQ(io->WriteIEEEBlock(command.Get(), bytes, VARIANT_TRUE), S_OK);
  EXPECT_EQ(dev->Written(), "DATA #13abc");
  SAFEARRAY* held = nullptr;
  Variant shorts = ArrayVariant(VT_I2, VT_I2, 2, true, &held);
  ASSERT_EQ(io->WriteIEEEBlock(command.Get(), shorts, VARIANT_TRUE), S_OK);
  SafeArrayDestroy(held);
  EXPECT_EQ(dev->Written(), "DATA #13abcDATA #14aabb");
  Variant longs = ArrayVariant(VT_I4, VT_I4, 1);
  ASSERT_EQ(io->WriteList(&longs, ASCIIType_I4, nullptr, VARIANT_TRUE), S_OK);
  EXPECT_EQ(dev->Written(), "DATA #13abcDATA #14aabb1633771873");
}

// A message that a failed write dropped, or that went with the session
// it was written to, is not ended by a later flush.
TEST_F(FormattedIo, WhatDropsAMessageDropsItsEnd) {
  BStr part("VOLT");
  for (bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "a failed write" : "the session attached again");
    dev->ClearLog();
    ASSERT_EQ(io->WriteString(part.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(io->FlushWrite(VARIANT_FALSE), S_OK);
    ASSERT_EQ(io->WriteString(part.Get(), VARIANT_FALSE), S_OK);
    if (failed) {
      dev->FailNextWrite(VISA_E_IO);
      EXPECT_EQ(io->FlushWrite(VARIANT_FALSE), VISA_E_IO);
    } else {
      ASSERT_EQ(io->putref_IO(m.Get()), S_OK);
    }
    ASSERT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
    EXPECT_EQ(dev->Written(), "VOLT");
    EXPECT_FALSE(dev->Writes().back().end);
  }
}

// A write that memory runs out for (the array of its bytes) fails as any
// failed write does: its text is dropped, never to go out in front of the
// next message, and SendEndEnabled is as it was. Whether it was to end
// the message or to send a full buffer of it.
std::atomic<bool> g_refuseArrays{false};

bool ArraysMayBeMade(std::size_t) noexcept { return !g_refuseArrays.load(); }

TEST_F(FormattedIo, AWriteThatMemoryRanOutForDropsItsText) {
  const std::string parts[] = {"VOLT 5", std::string(4097, 'd')};
  for (const std::string& part : parts) {
    const bool ends = part.size() < 4096;
    SCOPED_TRACE(ends ? "ending the message" : "sending a full buffer");
    dev->ClearLog();
    BStr text(part);
    const AllocationCheck before = SetAllocationCheck(ArraysMayBeMade);
    g_refuseArrays = true;
    const HRESULT hr = io->WriteString(text.Get(), ends ? VARIANT_TRUE : VARIANT_FALSE);
    g_refuseArrays = false;
    SetAllocationCheck(before);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    VARIANT_BOOL end = VARIANT_FALSE;
    EXPECT_EQ(m->get_SendEndEnabled(&end), S_OK);
    EXPECT_EQ(end, VARIANT_TRUE);
    BStr reset("*RST\n");
    ASSERT_EQ(io->WriteString(reset.Get(), VARIANT_TRUE), S_OK);
    EXPECT_EQ(dev->Written(), "*RST\n");
    ASSERT_FALSE(dev->Writes().empty());
    EXPECT_TRUE(dev->Writes().back().end);
  }
}

TEST_F(FormattedIo, FailuresOfTheSessionPassThrough) {
  dev->QueueReadFailure(VISA_E_TMO, "Nothing within 2000 ms.");
  BStr text;
  EXPECT_EQ(io->ReadString(text.Out()), VISA_E_TMO);
  EXPECT_EQ(ErrorDescription(), "Nothing within 2000 ms.");
  ASSERT_EQ(io->putref_IO(nullptr), S_OK);
  EXPECT_EQ(io->ReadString(text.Out()), VISA_E_INV_OBJECT);
  ComPtr<IMessage> none;
  EXPECT_EQ(io->get_IO(none.GetAddressOf()), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(io->SetBufferSize(static_cast<BufferMask>(1), 10), E_INVALIDARG);
}

}  // namespace
}  // namespace mezt48::visa::test
