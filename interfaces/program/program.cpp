// The hooks of IMelcaroZt48Program (rows in interfaces/program/program.def):
// the members that carry a program name, and the selected program read
// back. Each runs under the driver's object lock with its command pending.
#include "interfaces/program/program_names.h"

#include "base/ascii_text.h"
#include "base/call_context.h"
#include "core/melcaro_zt48.h"

namespace mezt48 {

bool AppendProgramName(std::string_view name, std::string* out) {
  for (char c : name)
    if (IsAsciiControl(c)) return false;
  out->reserve(out->size() + name.size() + 2);
  out->push_back('"');
  for (char c : name) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
  return true;
}

std::string ProgramNameOfReply(std::string_view reply) {
  if (reply.empty() || reply.front() != '"') return std::string(reply.substr(0, reply.find(',')));
  std::string name;
  for (std::size_t i = 1; i < reply.size(); ++i) {
    if (reply[i] == '"') {
      if (i + 1 >= reply.size() || reply[i + 1] != '"') break;  // the closing quote
      ++i;                                                      // a doubled quote stands for one
    }
    name.push_back(reply[i]);
  }
  return name;
}

HRESULT SendProgramName(CNode& node, BSTR name, std::string_view parameter, NullName null, IoPoll poll) {
  if (name == nullptr && null == NullName::Refused) return E_INVALIDARG;
  const std::string text = BstrToUtf8(name);
  std::string command = node.PendingCommand() + " ";
  if (!AppendProgramName(text, &command)) {
    const CCallContext* call = node.GetCallContext();
    return node.ReportInvalidValue(call ? MemberNameForCaller(call->methodName) : std::string_view(), parameter,
                                   std::string_view(text));
  }
  return poll == IoPoll::Yes ? node.WriteString(command, -2) : node.WriteStringNoPoll(command, -2);
}

HRESULT MelcaroZt48::IMelcaroZt48Program_Create(BSTR Name) {
  return SendProgramName(*this, Name, "Name", NullName::Refused, IoPoll::Yes);
}

HRESULT MelcaroZt48::IMelcaroZt48Program_Delete(BSTR Name) {
  return SendProgramName(*this, Name, "Name", NullName::Refused, IoPoll::Yes);
}

HRESULT MelcaroZt48::IMelcaroZt48Program_put_Name(BSTR Val) {
  return SendProgramName(*this, Val, "val", NullName::Refused, IoPoll::Yes);
}

HRESULT MelcaroZt48::IMelcaroZt48Program_put_Selected(BSTR Val) {
  return SendProgramName(*this, Val, "val", NullName::Empty, IoPoll::No);
}

// The query drops what an earlier exchange left unread, and the rest of the
// reply goes after the line is read, without a status poll. A failure hands
// out no text.
HRESULT MelcaroZt48::IMelcaroZt48Program_get_Selected(BSTR* Val) {
  std::string reply;
  HRESULT hr = WithIoSession([&](IIoSession& s) {
    HRESULT result = s.QueryfNoPoll(PendingCommand(), PendingReadFormat(), &reply);
    return FAILED(result) ? result : s.FlushRead(-2);
  });
  if (FAILED(hr)) return hr;
  BSTR name = BstrFromUtf8(ProgramNameOfReply(reply));
  if (name == nullptr) return E_OUTOFMEMORY;
  *Val = name;
  return S_OK;
}

}  // namespace mezt48
