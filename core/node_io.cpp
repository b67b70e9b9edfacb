// The node's session forwarders that do more than pass their arguments on.
#include "core/node.h"
#include "core/node_keyword_host.h"
#include "tables/keyword_formatter.h"

namespace mezt48 {
namespace {

// The element code of a VARTYPE for the session's array reads; -1 when
// the type has none.
LONG CodeOf(VARTYPE type, bool withStrings) {
  const ElementInfo* elem = ElementByVartype(type, withStrings);
  return elem ? static_cast<LONG>(elem->code) : -1;
}

}  // namespace

HRESULT CNode::SendPendingCommand() {
  return WithIoSession([&](IIoSession& s) { return s.WriteString(PendingCommand(), true, -2); });
}

// A member reads a list in its reply whole (ListEnd::kWithTheMessage): a
// reply that holds more than the list fails, so that a list the
// instrument's text cut short ("1.5V,2.5", "+101;+203") never passes for a
// short answer.
HRESULT CNode::QueryPendingCommandV(LONG timeout, ArgCursor& args) {
  // The command text goes out as it stands: a "%" that a value brought into
  // it is text, not a conversion that would take the reply's arguments.
  return WithIoSession([&](IIoSession& s) {
    HRESULT hr = s.WriteStringNoPoll(PendingCommand(), true, timeout);
    return FAILED(hr) ? hr : s.VScanf(PendingReadFormat(), args, timeout, ListEnd::kWithTheMessage);
  });
}

HRESULT CNode::QueryCommandNoPollV(const std::string& command, LONG timeout, ArgCursor& args) {
  return WithIoSession([&](IIoSession& s) {
    HRESULT hr = s.FlushRead(timeout);
    if (SUCCEEDED(hr)) hr = s.WriteStringNoPoll(command, true, timeout);
    if (SUCCEEDED(hr)) hr = s.VScanfNoPoll(PendingReadFormat(), args, timeout, ListEnd::kWithTheMessage);
    // The rest of the reply goes, so that the next exchange starts clean.
    return FAILED(hr) ? hr : s.FlushRead(timeout);
  });
}

HRESULT CNode::ReadStatusByte(LONG* status) {
  if (!status) return E_POINTER;
  return WithIoSession([&](IIoSession& s) {
    SHORT statusByte = 0;
    HRESULT hr = s.ReadStatusBte(&statusByte);
    if (SUCCEEDED(hr)) *status = statusByte;
    return hr;
  });
}

HRESULT CNode::QueryPendingString(BSTR* reply, LONG timeout) {
  return WithIoSession([&](IIoSession& s) {
    HRESULT hr = s.WriteStringNoPoll(PendingCommand(), true, -2);
    return FAILED(hr) ? hr : s.ReadString(reply, timeout);
  });
}

HRESULT CNode::QueryPendingString(std::string& reply, LONG timeout) {
  return WithIoSession([&](IIoSession& s) {
    HRESULT hr = s.WriteStringNoPoll(PendingCommand(), true, -2);
    return FAILED(hr) ? hr : s.ReadString(reply, timeout);
  });
}

namespace {

// The keyword formatter reads the reply through the node's string query.
class PendingQuery final : public IPendingStringQuery {
 public:
  explicit PendingQuery(CNode& node) : node_(node) {}
  HRESULT QueryPendingStringBuffer(std::string* reply, LONG /*sizeHint*/, LONG t) override {
    return node_.QueryPendingString(*reply, t);
  }

 private:
  CNode& node_;
};

}  // namespace

HRESULT CNode::QueryPendingBool(VARIANT_BOOL* value, LONG timeout) {
  PendingQuery query(*this);
  CNodeKeywordHost host(*this);
  return mezt48::QueryPendingBool(host, query, value, timeout);
}

HRESULT CNode::ParseEnumString(VARIANT_BOOL* value, LONG timeout) {
  PendingQuery query(*this);
  CNodeKeywordHost host(*this);
  return mezt48::ParseEnumString(host, query, value, timeout);
}

HRESULT CNode::QueryString(const std::string& command, std::string& reply, LONG maxLength, LONG timeout) {
  return WithIoSession([&](IIoSession& s) { return s.QueryfWithTimeout(command, "%#$Cs", timeout, &maxLength, &reply); });
}

HRESULT CNode::ReadString(std::string& text, LONG timeout, bool stripTerminator) {
  return WithIoSession([&](IIoSession& s) {
    if (stripTerminator) return s.ReadString(text, timeout);
    // The terminator stays in the text: terminator handling is off for this read.
    const std::string terminator = s.GetReadTerminator();
    s.SetReadTerminator(std::string());
    HRESULT hr = s.ReadString(text, timeout);
    s.SetReadTerminator(terminator);
    return hr;
  });
}

HRESULT CNode::WriteNumber(const VARIANT& value, bool sendEnd, LONG timeout) {
  switch (value.vt) {
    case VT_UI1: return WriteNumber(value.bVal, sendEnd, timeout);
    case VT_I2: return WriteNumber(value.iVal, sendEnd, timeout);
    case VT_I4: return WriteNumber(value.lVal, sendEnd, timeout);
    case VT_R4: return WriteNumber(value.fltVal, sendEnd, timeout);
    case VT_R8: return WriteNumber(value.dblVal, sendEnd, timeout);
    default: return E_INVALIDARG;
  }
}

// The VARIANT forms write the array the VARIANT holds (followed through one
// reference), whose own element type the session reads it by; a VARIANT
// whose tag names another type is refused (E_INVALIDARG), nothing sent.
HRESULT CNode::WriteList(const VARIANT& values, const std::string& separator, bool sendEnd, LONG timeout) {
  SAFEARRAY* array = nullptr;
  HRESULT hr = VariantArray(values, &array);
  return FAILED(hr) ? hr : WriteList(array, separator, sendEnd, timeout);
}

HRESULT CNode::WriteCommandIEEEBlock(const std::string& command, const VARIANT& data, bool sendEnd, LONG timeout) {
  SAFEARRAY* array = nullptr;
  HRESULT hr = VariantArray(data, &array);
  return FAILED(hr) ? hr : WriteCommandIEEEBlock(command, array, sendEnd, timeout);
}

HRESULT CNode::ReadNumber(VARIANT* value, bool flushRead, LONG timeout) {
  if (!value) return E_POINTER;
  double number = 0;
  HRESULT hr = ReadNumber(&number, flushRead, timeout);
  if (FAILED(hr)) return hr;
  VariantClear(value);
  value->vt = VT_R8;
  value->dblVal = number;
  return hr;
}

HRESULT CNode::ReadList(VARTYPE type, SAFEARRAY** values, const std::string& separators, LONG timeout) {
  const LONG code = CodeOf(type, true);
  if (code < 0) return E_INVALIDARG;
  return WithIoSession([&](IIoSession& s) { return s.ReadList(values, code, separators, timeout); });
}

HRESULT CNode::ReadIEEEBlock(VARTYPE type, SAFEARRAY** data, bool skipToHeader, bool discardRest, LONG timeout) {
  const LONG code = CodeOf(type, false);
  if (code < 0) return E_INVALIDARG;
  return WithIoSession(
      [&](IIoSession& s) { return s.ReadIEEEBlock(data, code, skipToHeader, discardRest, timeout); });
}

namespace {

// Hands a new array out in a VARIANT (cleared first) typed VT_ARRAY and the
// array's element type.
template <class Read>
HRESULT ArrayIntoVariant(VARIANT* out, VARTYPE type, Read&& read) {
  if (!out) return E_POINTER;
  SAFEARRAY* array = nullptr;
  HRESULT hr = read(&array);
  if (FAILED(hr)) return hr;
  VariantClear(out);
  out->vt = static_cast<VARTYPE>(VT_ARRAY | type);
  out->parray = array;
  return hr;
}

}  // namespace

HRESULT CNode::ReadList(VARTYPE type, VARIANT* values, const std::string& separators, LONG timeout) {
  if (CodeOf(type, true) < 0) return E_INVALIDARG;
  return ArrayIntoVariant(values, type, [&](SAFEARRAY** a) { return ReadList(type, a, separators, timeout); });
}

HRESULT CNode::ReadIEEEBlock(VARTYPE type, VARIANT* data, bool skipToHeader, bool discardRest, LONG timeout) {
  if (CodeOf(type, false) < 0) return E_INVALIDARG;
  return ArrayIntoVariant(
      data, type, [&](SAFEARRAY** a) { return ReadIEEEBlock(type, a, skipToHeader, discardRest, timeout); });
}

}  // namespace mezt48
