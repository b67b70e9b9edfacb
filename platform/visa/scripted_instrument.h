// Scripted instruments for tests: an in-process stand-in for a device that
// a test registers under a resource name. While it lives, opening that
// name through the resource manager connects to it instead of a real
// transport, so code under test runs its usual VISA COM calls.
//
// The test scripts what reads return (bytes in chunks with the status of
// each), records every write with its END flag and every session member
// call with its arguments, makes members fail, time out or lose the
// connection on cue, and chooses which optional interfaces (IAsyncMessage,
// IRegister, ISharedRegister) sessions offer.
//
//   auto dev = mezt48::visa::ScriptedInstrument::Create("GPIB0::5::INSTR");
//   dev->OnMessage([](auto& d, const std::string& m) {
//     if (m == "*IDN?\n") d.QueueReply("MELCARO,ZT4800,1,1.0");
//   });
//   ... open "GPIB0::5::INSTR", write "*IDN?\n", read ...
//   EXPECT_EQ(dev->Written(), "*IDN?\n");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mezt48/platform/visacom.h"

namespace mezt48::visa {

struct ScriptedWrite {
  std::string data;
  bool end = false;  // the write ended a message (SendEndEnabled)
};

class MEZT48_PLATFORM_CXX_API ScriptedInstrument {
 public:
  // Registers an instrument under the resource name (any spelling that
  // parses; sessions report its canonical form). Throws
  // std::invalid_argument for a malformed name or one already registered.
  static std::shared_ptr<ScriptedInstrument> Create(std::string_view resourceName);
  ~ScriptedInstrument();
  ScriptedInstrument(const ScriptedInstrument&) = delete;
  ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

  // Canonical resource name, such as "GPIB0::5::INSTR".
  const std::string& ResourceName() const;

  // Optional interfaces of the sessions opened from now on (none at first).
  void Offer(bool asyncMessage, bool registers, bool sharedRegisters);
  // The next open fails with `failure` (once).
  void FailOpen(HRESULT failure, std::string detail = {});
  // Sessions open on the instrument now.
  int OpenSessions() const;

  // Reads. Each queued chunk is served by one read with its status; a read
  // asking for fewer bytes takes the first `count` with VISA_S_MAX_CNT and
  // leaves the rest queued. A read with nothing queued fails at once with
  // VISA_E_TMO.
  void QueueRead(std::string_view bytes, HRESULT status = S_OK);
  // `text` and a line feed, read with VISA_S_TERM_CHAR when the session's
  // termination character is an enabled line feed, else with S_OK (END).
  void QueueReply(std::string_view text);
  // The next read fails (after the chunks queued before it).
  void QueueReadFailure(HRESULT failure, std::string detail = {});
  std::size_t QueuedReads() const;

  // Called with every complete message (the bytes of the writes up to one
  // with END, terminator included); it may queue replies.
  using Responder = std::function<void(ScriptedInstrument&, const std::string& message)>;
  void OnMessage(Responder responder);

  // Writes, in order, and all bytes written.
  std::vector<ScriptedWrite> Writes() const;
  std::string Written() const;
  // The next write takes the first `accepted` bytes and fails.
  void FailNextWrite(HRESULT failure, std::size_t accepted = 0, std::string detail = {});

  // The next `times` calls of a session member ("Read", "get_Timeout",
  // "In8", ...; -1: every call) fail with `failure` before doing anything.
  void FailCall(std::string_view member, HRESULT failure, int times = 1, std::string detail = {});
  // Every later operation of the open sessions fails with VISA_E_CONN_LOST;
  // sessions opened afterwards work again.
  void LoseConnection();

  // Member calls of the sessions with their arguments, such as "Read 4096",
  // "SetAttribute 0x3FFF001A I4:-1" or "EnableEvent 0x3FFF200B 1 0"
  // (integers in decimal; event types and attribute ids in hexadecimal;
  // strings in quotes; variants as TYPE:value).
  std::vector<std::string> Calls() const;
  // Forgets the recorded writes and calls.
  void ClearLog();

  // Attribute values the sessions report instead of their own; they also
  // answer the properties read through them (VI_ATTR_INTF_TYPE for
  // HardwareInterfaceType, VI_ATTR_RSRC_NAME for ResourceName, ...).
  void SetAttribute(LONG attribute, const VARIANT& value);
  void SetAttributeNumber(LONG attribute, LONG value);
  void SetAttributeText(LONG attribute, std::string_view value);
  // Reading the attribute (or its property) fails with `failure`.
  void FailAttribute(LONG attribute, HRESULT failure);

  // Status byte of ReadSTB when the session does not use the IEEE 488.2
  // strings protocol.
  void SetStatusByte(SHORT statusByte);
  int Triggers() const;  // native triggers asserted
  int Clears() const;    // device clears (a clear drops the queued reads)

  // Register memory (keyed by space and offset) and shared-memory blocks.
  void SetRegister(SHORT space, LONG offset, std::uint32_t value);
  std::uint32_t Register(SHORT space, LONG offset) const;

  // Raises an event on every open session.
  void RaiseEvent(EventType type, LONG customType = 0);

  struct State;

 private:
  explicit ScriptedInstrument(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace mezt48::visa
