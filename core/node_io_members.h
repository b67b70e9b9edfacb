// Members of CNode (included inside its class body by core/node.h): the
// send and query operations behind the default hooks, which use the
// pending command and reply format of the member call in progress, and the
// forwarders of session operations (core/node_io.def and the ones below
// that do more than pass their arguments on). Every operation addresses
// the node's instrument session (GetIoSession); without one (a Step
// detached from its driver) it fails with message 12.
//
// Typical hooks:
//   return node->SendPendingCommand();                   // "VOLT 1.5"
//   return node->QueryPendingCommand(-2, &voltage);      // reply format "%lf"
//   return node->PrintfPendingCommand(step, value);      // command text as a format
// (This file has no include guard: it is part of node.h.)

 public:
  // Runs `op` on the node's session; message 12 without one.
  template <class Op>
  HRESULT WithIoSession(Op&& op) {
    IIoSession* session = GetIoSession();
    return session ? op(*session) : ReportError(msg::NotInitialized);
  }

  // --- The pending command and reply format ---
  // (SendPendingCommand and QueryPendingCommandV, the exchanges of the
  // default hooks, are declared with the pending lists below.)
  // The pending command as a printf format for `args`; the polled form
  // flushes with END and polls. For custom hooks whose command text is a
  // format of their own.
  template <class... A>
  HRESULT PrintfPendingCommand(A&&... args) {
    return Printf(std::string_view(PendingCommand()), std::forward<A>(args)...);
  }
  template <class... A>
  HRESULT PrintfPendingCommandNoPoll(A&&... args) {
    return PrintfNoPoll(std::string_view(PendingCommand()), std::forward<A>(args)...);
  }
  // QueryPendingCommandV, QueryPendingCommandNoPollV and
  // QueryCommandNoPollV with the arguments packed.
  template <class... A>
  HRESULT QueryPendingCommand(LONG timeout, A&&... args) {
    auto packed = PackFormatArgs(std::forward<A>(args)...);
    ArgCursor cursor(packed.data(), packed.size());
    return QueryPendingCommandV(timeout, cursor);
  }
  template <class... A>
  HRESULT QueryPendingCommandNoPoll(LONG timeout, A&&... args) {
    return QueryCommandNoPoll(PendingCommand(), timeout, std::forward<A>(args)...);
  }
  template <class... A>
  HRESULT QueryCommandNoPoll(const std::string& command, LONG timeout, A&&... args) {
    auto packed = PackFormatArgs(std::forward<A>(args)...);
    ArgCursor cursor(packed.data(), packed.size());
    return QueryCommandNoPollV(command, timeout, cursor);
  }

  // --- Forwarders that pass their arguments on ---
#define MEZT48_NODE_IO(head, Name, Params, Call) \
  head HRESULT Name Params {                     \
    return WithIoSession([&](IIoSession& s) { return s.Call; }); \
  }
#include "core/node_io.def"

  // --- Forwarders that do more ---
  // The status byte widened with its sign; E_POINTER for a null output.
  HRESULT ReadStatusByte(LONG* status);
  // The pending command with END (no poll), then the whole reply (polled
  // read) or one number of it with the rest dropped.
  HRESULT QueryPendingString(BSTR* reply, LONG timeout);
  HRESULT QueryPendingString(std::string& reply, LONG timeout);
  template <IoElement T>
  HRESULT QueryPendingNumber(T* value, LONG timeout) {
    return WithIoSession([&](IIoSession& s) {
      HRESULT hr = s.WriteStringNoPoll(PendingCommand(), true, -2);
      return FAILED(hr) ? hr : s.ReadNumber(value, true, timeout);
    });
  }
  // The reply to the pending command read through the current member's
  // Boolean keyword table; `value` is VARIANT_FALSE unless it matched.
  HRESULT QueryPendingBool(VARIANT_BOOL* value, LONG timeout);
  // The same without the null check and the clearing: `value` is written
  // only when the reply matched.
  HRESULT ParseEnumString(VARIANT_BOOL* value, LONG timeout);
  // Formats and sends a complete message (END), the polled form then polls.
  template <class... A>
  HRESULT Printf(std::string_view format, A&&... args) {
    return PrintfThenFlush(IoPoll::Yes, format, std::forward<A>(args)...);
  }
  template <class... A>
  HRESULT PrintfNoPoll(std::string_view format, A&&... args) {
    return PrintfThenFlush(IoPoll::No, format, std::forward<A>(args)...);
  }
  // The command (used as a format) and up to maxLength characters of the
  // reply ("%#$Cs"), under the per-call time-out, then the poll.
  HRESULT QueryString(const std::string& command, std::string& reply, LONG maxLength, LONG timeout);
  // Writes the format with the arguments after `out`, then reads the whole
  // reply or one number of it (rest dropped) and polls.
  template <class... A>
  HRESULT QueryfString(std::string_view format, std::string& out, A&&... args) {
    return QueryfThenRead(format, [&](IIoSession& s) { return s.ReadString(out, -2); },
                          std::forward<A>(args)...);
  }
  template <IoElement T, class... A>
  HRESULT QueryfNumber(std::string_view format, T* out, A&&... args) {
    return QueryfThenRead(format, [&](IIoSession& s) { return s.ReadNumber(out, true, -2); },
                          std::forward<A>(args)...);
  }
  // `stripTerminator` false keeps the read terminator in the text.
  HRESULT ReadString(std::string& text, LONG timeout, bool stripTerminator);
  // VT_UI1, VT_I2, VT_I4, VT_R4 and VT_R8 values; other types E_INVALIDARG.
  HRESULT WriteNumber(const VARIANT& value, bool sendEnd, LONG timeout);
  // The array of the VARIANT (followed through one reference), of its own
  // element type; E_INVALIDARG, nothing sent, where the VARIANT's tag names
  // another.
  HRESULT WriteList(const VARIANT& values, const std::string& separator, bool sendEnd, LONG timeout);
  HRESULT WriteCommandIEEEBlock(const std::string& command, const VARIANT& data, bool sendEnd, LONG timeout);
  // A double as VT_R8; E_POINTER for a null output.
  HRESULT ReadNumber(VARIANT* value, bool flushRead, LONG timeout);
  // The element VARTYPE becomes the session's element code (VT_BSTR for
  // lists only); other types E_INVALIDARG. The VARIANT forms hand out the
  // array as VT_ARRAY | its element type.
  HRESULT ReadList(VARTYPE type, SAFEARRAY** values, const std::string& separators, LONG timeout);
  HRESULT ReadList(VARTYPE type, VARIANT* values, const std::string& separators, LONG timeout);
  HRESULT ReadIEEEBlock(VARTYPE type, SAFEARRAY** data, bool skipToHeader, bool discardRest, LONG timeout);
  HRESULT ReadIEEEBlock(VARTYPE type, VARIANT* data, bool skipToHeader, bool discardRest, LONG timeout);

 private:
  template <class... A>
  HRESULT PrintfThenFlush(IoPoll poll, std::string_view format, A&&... args) {
    return WithIoSession([&](IIoSession& s) {
      auto packed = PackFormatArgs(std::forward<A>(args)...);
      ArgCursor cursor(packed.data(), packed.size());
      HRESULT hr = s.RunPrintf(poll, format, cursor, -2);
      return FAILED(hr) ? hr : s.FlushWrite(true, -2);
    });
  }
  template <class Read, class... A>
  HRESULT QueryfThenRead(std::string_view format, Read&& read, A&&... args) {
    return WithIoSession([&](IIoSession& s) {
      auto packed = PackFormatArgs(std::forward<A>(args)...);
      ArgCursor cursor(packed.data(), packed.size());
      HRESULT hr = s.VPrintfNoPoll(format, cursor, -2);
      if (SUCCEEDED(hr)) hr = s.FlushWrite(true, -2);
      return FAILED(hr) ? hr : read(s);
    });
  }

 public:
