// The process generation (mezt48/platform/process.h): what a process opened
// is another's in the children of fork() and in theirs, and each child's
// own in it. The children make only the calls under test and _exit().
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mezt48/platform/process.h"

namespace {

using mezt48::CurrentProcessId;
using mezt48::OpeningProcess;

// Runs `child` in a child of fork(): its exit status (0: all was right).
template <class Child>
int InChild(Child&& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(OpeningProcess, TellsTheOpenerFromTheChildrenOfForkAndTheirs) {
  const OpeningProcess nothing;
  const OpeningProcess parent = OpeningProcess::Calling();
  EXPECT_FALSE(nothing.IsOther());
  EXPECT_FALSE(parent.IsOther());
  EXPECT_EQ(parent.Id(), getpid());
  EXPECT_EQ(InChild([&] {
              const OpeningProcess child = OpeningProcess::Calling();
              if (!parent.IsOther() || nothing.IsOther() || child.IsOther() || child.Id() != getpid() ||
                  CurrentProcessId() != getpid())
                return 1;
              const std::string text = parent.CopyText();
              if (text != "The session was opened by process " + std::to_string(parent.Id()) + "; this process (" +
                              std::to_string(getpid()) +
                              ") has only the copy that fork() made of it, which talks to no instrument: open the "
                              "resource again in this process.")
                return 2;
              // The grandchild holds copies of both.
              if (InChild([&] {
                    return parent.IsOther() && child.IsOther() && !OpeningProcess::Calling().IsOther() ? 0 : 1;
                  }) != 0)
                return 3;
              return child.IsOther() ? 4 : 0;
            }),
            0);
  EXPECT_FALSE(parent.IsOther());
}

}  // namespace
