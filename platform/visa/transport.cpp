#include "transport.h"

#include <algorithm>

namespace mezt48::visa {

Deadline Deadline::After(LONG timeoutMs) {
  Deadline d;
  d.timeoutMs_ = timeoutMs;
  d.infinite_ = timeoutMs == VISA_TMO_INFINITE;
  return d;
}

Clock::time_point Deadline::At() const {
  if (infinite_) return Clock::time_point::max();
  if (!fixed_) {
    at_ = Clock::now() + std::chrono::milliseconds(std::max<LONG>(timeoutMs_, 0));
    fixed_ = true;
  }
  return at_;
}

int Deadline::PollMs() const {
  if (infinite_) return -1;
  Clock::time_point now = Clock::now();
  if (!fixed_) {
    at_ = now + std::chrono::milliseconds(std::max<LONG>(timeoutMs_, 0));
    fixed_ = true;
    return std::max<LONG>(timeoutMs_, 0);
  }
  auto left = at_ - now;
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

HRESULT Transport::ReadStatusByte(const Deadline&, SHORT*, std::string* detail) {
  *detail = "Reading the status byte needs the IEEE 488.2 strings protocol (IOProtocol 4) on this resource.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::AssertTrigger(LONG, const Deadline&, std::string* detail) {
  *detail = "Asserting a trigger needs the IEEE 488.2 strings protocol (IOProtocol 4) on this resource.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::GetAttribute(LONG, VARIANT*) { return S_FALSE; }

HRESULT Transport::OnCall(std::string_view, std::string_view, std::string*) { return S_OK; }

HRESULT Transport::RegisterIn(SHORT, LONG, int, std::uint32_t*, std::string* detail) {
  *detail = "The resource offers no register access.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::RegisterOut(SHORT, LONG, int, std::uint32_t, std::string* detail) {
  *detail = "The resource offers no register access.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::AllocateShared(LONG, LONG*, std::string* detail) {
  *detail = "The resource offers no shared memory.";
  return VISA_E_NSUP_OPER;
}

HRESULT Transport::FreeShared(LONG, std::string* detail) {
  *detail = "The resource offers no shared memory.";
  return VISA_E_NSUP_OPER;
}

void Transport::SetEventSink(EventSink*) {}

namespace {

// The transport table: one row per interface and resource class. A row
// without a factory names what this build cannot open.
struct TransportRow {
  SHORT interfaceType;
  const char* resourceClass;  // null: every class of the interface
  std::unique_ptr<Transport> (*create)();
  const char* unsupported;
};

constexpr TransportRow kTransports[] = {
    {INTF_TCPIP, "SOCKET", &CreateTcpSocketTransport, nullptr},
    {INTF_TCPIP, "INSTR", nullptr, "VXI-11 and HiSLIP instrument resources (TCPIP::host::INSTR)"},
    {INTF_ASRL, nullptr, nullptr, "serial resources (ASRL)"},
    {INTF_USB, nullptr, nullptr, "USB resources"},
    {INTF_GPIB, nullptr, nullptr, "GPIB resources"},
};

}  // namespace

std::unique_ptr<Transport> CreateTransport(const ResourceName& name, HRESULT* hr, std::string* detail) {
  if (auto scripted = CreateScriptedTransport(name.canonical)) return scripted;
  for (const TransportRow& row : kTransports) {
    if (row.interfaceType != name.interfaceType) continue;
    if (row.resourceClass && name.resourceClass != row.resourceClass) continue;
    if (row.create) return row.create();
    *hr = VISA_E_NIMPL_OPER;
    *detail = "Cannot open '" + name.canonical + "': " + row.unsupported + " are not supported by this build.";
    return nullptr;
  }
  *hr = VISA_E_NIMPL_OPER;
  *detail = "Cannot open '" + name.canonical + "': " + name.resourceClass + " resources of " + name.interfaceName +
            " are not supported by this build.";
  return nullptr;
}

bool MessageHasQuery(std::string_view m) {
  std::size_t i = 0;
  while (i < m.size()) {
    char c = m[i];
    if (c == '?') return true;
    if (c == '"' || c == '\'') {
      // Quoted string; a doubled quote stands for one quote character.
      ++i;
      while (i < m.size()) {
        if (m[i] == c) {
          if (i + 1 < m.size() && m[i + 1] == c) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      ++i;
      continue;
    }
    if (c == '#' && i + 1 < m.size() && m[i + 1] >= '0' && m[i + 1] <= '9') {
      int digits = m[i + 1] - '0';
      if (digits == 0) return false;  // indefinite block: data up to the end
      std::size_t length = 0;
      std::size_t p = i + 2;
      for (int k = 0; k < digits && p < m.size(); ++k, ++p) {
        if (m[p] < '0' || m[p] > '9') break;
        length = length * 10 + static_cast<std::size_t>(m[p] - '0');
      }
      i = p + length;
      continue;
    }
    ++i;
  }
  return false;
}

}  // namespace mezt48::visa
