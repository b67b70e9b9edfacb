// The emulator's instrument: one SCPI core (settings, error queue, status
// registers, test controls) that every front end (raw socket, pseudo-
// terminal, VXI-11) feeds with program messages, and the output it answers
// with, shaped by the fault mode in force.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace mezt48::emulator {

using Clock = std::chrono::steady_clock;

// Fault modes: NONE; SILENT (no reply); HANG (no reply, and a VXI-11 read
// waiting for it ignores its time-out until it is aborted); CLOSE (close
// instead of replying); HALF (half the reply, then close); SLOW (reply
// after MS, default 1000); SPLIT (two parts MS apart, default 50); BYTE (one
// byte every MS, default 2); BLOCK (the reply sent inside a definite-length
// block whose data end with a line feed); DISCARD (reply after MS, default
// 1000, unless a new message comes first: the reply is then dropped and
// -410 queued, as an IEEE 488.2 instrument drops its unread output).
struct Fault {
  enum Mode { NONE, SILENT, HANG, CLOSE, HALF, SLOW, SPLIT, BYTE, BLOCK, DISCARD } mode = NONE;
  int ms = 0;  // kUntilTheNextMessage: what waits, waits until a new message comes
  static constexpr int kUntilTheNextMessage = -1;
};

// "MODE[,MS]" (MS "NEXT": until the next message); false when the text is
// no fault mode.
bool ParseFault(std::string_view text, Fault* fault);

// Decimal digits alone (no sign, no blank) that read as a number from `low`
// to `high`, into `value`.
bool WholeNumber(std::string_view text, int low, int high, int* value);

// A piece of output, to be sent once due.
struct Output {
  Clock::time_point due;
  std::string bytes;
  bool end = false;         // the last piece of a reply (END)
  bool closeAfter = false;  // the connection closes after it
  bool hang = false;        // no bytes: a VXI-11 read waiting for them ignores its time-out
  bool discard = false;     // dropped when a message comes before it is due
  std::size_t sent = 0;     // of `bytes`, those served already (a long reply goes in pieces)
};

// A line feed ends a program message, outside quoted strings and
// definite-length blocks: the index of the first one that ends a complete
// message in `in`, or npos.
std::size_t MessageEnd(const std::string& in);

class Instrument {
 public:
  // `log` (may be null) receives every message and event, one per line.
  Instrument(std::string model, Fault fault, std::FILE* log);
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // Logs and executes one program message (terminator removed); its reply,
  // if it has one, goes to the end of `output` as the fault in force shapes
  // it. Pieces of `output` that a DISCARD fault shaped and that are not due
  // yet are dropped first, and those that waited for a new message are
  // due.
  void Message(std::string_view message, std::deque<Output>* output);
  // Logs an event that is no message ("[device_clear]").
  void Note(std::string_view event);
  // The status byte; `messageAvailable` sets bit 4 (MAV).
  int StatusByte(bool messageAvailable) const;
  // A new message came while a reply was still unread (-410).
  void QueryInterrupted();
  // Whether such a message interrupts the query (EMU:INTERRUPT): the
  // unread reply is then discarded, else it stays to be read first.
  bool InterruptsQueries() const;

 private:
  class Scpi;
  std::unique_ptr<Scpi> scpi_;
  Fault fault_;
  std::FILE* log_;
};

}  // namespace mezt48::emulator
