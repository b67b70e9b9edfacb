// The child of fork() in a test: it makes only the calls under test and
// _exit()s, having written what it found wrong into a pipe; the parent
// reads that and learns how the child ended. Also what a call on the copy
// of a session that fork() made fails with.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace mezt48::test {

// Whether a child of fork() may allocate whatever the parent's other threads
// were doing at the fork: not under the sanitizers of g++ 12, whose
// allocators take none of their locks around fork(), so that a child waits
// for good on one that another thread of the parent held (glibc's malloc
// takes its own). Tests that fork while other threads allocate run where it
// may: in a build without sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kChildAllocatesAfterAnyFork = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kChildAllocatesAfterAnyFork = false;
#else
inline constexpr bool kChildAllocatesAfterAnyFork = true;
#endif
#else
inline constexpr bool kChildAllocatesAfterAnyFork = true;
#endif

// In the child: writes `wrong` (empty: nothing was wrong) into `fd`, the
// write end of the pipe, and _exit()s.
[[noreturn]] inline void ExitReporting(int fd, const std::string& wrong) {
  _exit(write(fd, wrong.data(), wrong.size()) == static_cast<ssize_t>(wrong.size()) ? 0 : 3);
}

// In the parent: what the child `pid` wrote into the pipe whose read end
// is `fd` (closed here), and a sentence more where it did not exit with 0:
// `alarmSeconds` is the bound of an alarm() in the child, which stops a
// child that hangs.
inline std::string ChildsReport(pid_t pid, int fd, unsigned alarmSeconds = 0) {
  std::string wrong;
  char piece[256];
  for (ssize_t n; (n = read(fd, piece, sizeof piece)) > 0;) wrong.append(piece, static_cast<std::size_t>(n));
  close(fd);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return wrong + " There was no child.";
  if (alarmSeconds > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return wrong + " The child hung: it had not ended after " + std::to_string(alarmSeconds) + " s.";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) wrong += " The child did not exit as it should.";
  return wrong;
}

// What a call on fork()'s copy of a session, opened by process `opener`,
// fails with, `text` its error text, which ends with `then`: one line of
// what was wrong, or nothing.
inline std::string CopyCallWrong(bool failedAsACopy, const std::string& text, int opener,
                                 const std::string& then = ": open the resource again in this process.") {
  if (!failedAsACopy) return "A call on the copy did not fail as the copy's calls fail: " + text + "\n";
  const std::string says = "The session was opened by process " + std::to_string(opener) + "; this process (" +
                           std::to_string(getpid()) + ") has only the copy that fork() made of it, which talks to no "
                           "instrument" + then;
  if (!text.ends_with(says)) return "The copy's text does not say whose the session is and what to do: " + text + "\n";
  return {};
}

}  // namespace mezt48::test
