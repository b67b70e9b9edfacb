/* Counts the calls of the process to the functions through which the
   sessions and the plain clients of the benchmarks talk to their peer:
   each one defined here stands in front of the C library's (the program's
   own definitions come first for every library it loads), counts the call
   while counting is on and passes it on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

/* Each stands in front of the C library's for the whole process: seen
   from every library, whatever visibility the build gives by default. */
#define VISIBLE __attribute__((visibility("default")))

static atomic_int counting;
static atomic_uint_fast64_t calls;

VISIBLE void mezt48_bench_CountSystemCalls(int on) {
  atomic_store(&calls, 0);
  atomic_store(&counting, on);
}

VISIBLE uint64_t mezt48_bench_SystemCalls(void) { return atomic_load(&calls); }

static void Count(void) {
  if (atomic_load_explicit(&counting, memory_order_relaxed)) atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
}

/* The C library's function of that name as next_, looked up once (by
   whichever thread calls first; each finds the same). */
#define NEXT(name)                                                  \
  static __typeof__(&name) found_;                                  \
  __typeof__(&name) next_ = __atomic_load_n(&found_, __ATOMIC_RELAXED); \
  if (!next_) {                                                     \
    next_ = (__typeof__(&name))dlsym(RTLD_NEXT, #name);             \
    __atomic_store_n(&found_, next_, __ATOMIC_RELAXED);             \
  }                                                                 \
  Count()

VISIBLE int poll(struct pollfd* fds, nfds_t n, int timeout) {
  NEXT(poll);
  return next_(fds, n, timeout);
}

VISIBLE int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  NEXT(ppoll);
  return next_(fds, n, timeout, mask);
}

VISIBLE ssize_t send(int fd, const void* data, size_t size, int flags) {
  NEXT(send);
  return next_(fd, data, size, flags);
}

VISIBLE ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t length) {
  NEXT(sendto);
  return next_(fd, data, size, flags, to, length);
}

VISIBLE ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  NEXT(sendmsg);
  return next_(fd, message, flags);
}

VISIBLE ssize_t recv(int fd, void* data, size_t size, int flags) {
  NEXT(recv);
  return next_(fd, data, size, flags);
}

VISIBLE ssize_t recvfrom(int fd, void* data, size_t size, int flags, struct sockaddr* from, socklen_t* length) {
  NEXT(recvfrom);
  return next_(fd, data, size, flags, from, length);
}

VISIBLE ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
  NEXT(recvmsg);
  return next_(fd, message, flags);
}

VISIBLE ssize_t read(int fd, void* data, size_t size) {
  NEXT(read);
  return next_(fd, data, size);
}

VISIBLE ssize_t write(int fd, const void* data, size_t size) {
  NEXT(write);
  return next_(fd, data, size);
}

VISIBLE ssize_t readv(int fd, const struct iovec* pieces, int count) {
  NEXT(readv);
  return next_(fd, pieces, count);
}

VISIBLE ssize_t writev(int fd, const struct iovec* pieces, int count) {
  NEXT(writev);
  return next_(fd, pieces, count);
}

VISIBLE int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  NEXT(getsockopt);
  return next_(fd, level, name, value, length);
}

VISIBLE int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  NEXT(setsockopt);
  return next_(fd, level, name, value, length);
}
