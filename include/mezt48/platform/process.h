// The process that opened a session, and whether the calling process is it
// (libmezt48_com.so).
//
// fork() copies the whole memory of a process into the child, open sessions
// included, and the child shares their connections (the socket, the serial
// line) with the parent. A session belongs to the process that opened it:
// the copy in a child must neither talk over the connection that the parent
// still uses nor end it. OpeningProcess tells the two apart.
//
// It compares process generations: 0 in a process that started afresh, and
// in each child of fork() one more than in its parent, counted by a
// pthread_atfork handler, so that asking costs a load and no system call.
// The copies of a session live only in the process that opened it and in
// the processes forked from that one (and from those), whose generations are
// all greater: the generation alone tells the opening process from every
// process that holds a copy, whatever process ids the system gives again.
// A child made past fork() (the raw clone system call) is not told apart.
#pragma once

#include "mezt48/platform/cxx20.h"
#ifndef MEZT48_CXX_TOO_OLD

#include <cstdint>
#include <string>
#include <string_view>

#include "mezt48/platform/types.h"

namespace mezt48 {

// The calling process's generation (see above).
MEZT48_PLATFORM_CXX_API unsigned ProcessGeneration() noexcept;
// The calling process's id, kept as its generation is.
MEZT48_PLATFORM_CXX_API int CurrentProcessId() noexcept;

class OpeningProcess {
 public:
  // Nothing opened.
  constexpr OpeningProcess() noexcept = default;
  // The calling process.
  static OpeningProcess Calling() noexcept { return OpeningProcess(ProcessGeneration(), CurrentProcessId()); }

  // Something was opened, and by another process than the calling one:
  // what the caller holds is the copy that fork() made of it.
  bool IsOther() const noexcept { return id_ != 0 && generation_ != ProcessGeneration(); }
  int Id() const noexcept { return id_; }
  // The text of a call on such a copy: "The session was opened by process
  // 1234; this process (1240) has only the copy that fork() made of it,
  // which talks to no instrument: open the resource again in this
  // process."
  MEZT48_PLATFORM_CXX_API std::string CopyText() const;
  // The same with other words after "instrument" (`then`: ". Close ...",
  // say), for a call that needs other advice.
  MEZT48_PLATFORM_CXX_API std::string CopyText(std::string_view then) const;

  // The whole value as one number, and back, for keeping where only a
  // number fits (a session's tag).
  constexpr std::uint64_t Packed() const noexcept {
    return (std::uint64_t{generation_} << 32) | static_cast<std::uint32_t>(id_);
  }
  static constexpr OpeningProcess Unpacked(std::uint64_t packed) noexcept {
    return OpeningProcess(static_cast<std::uint32_t>(packed >> 32), static_cast<int>(static_cast<std::uint32_t>(packed)));
  }

 private:
  constexpr OpeningProcess(unsigned generation, int id) noexcept : generation_(generation), id_(id) {}
  std::uint32_t generation_ = 0;
  int id_ = 0;  // 0: nothing opened
};

}  // namespace mezt48

#endif  // MEZT48_CXX_TOO_OLD
