// State of each thread that a call may first touch while memory runs out.
//
// A C++ `thread_local` object with a destructor is registered for its
// destruction when a thread first touches it, and that registration takes
// memory: where there is none, glibc ends the process ("failed to register
// TLS destructor: out of memory"). A call that fails for memory must return
// a status instead, whatever it touches first. ThreadOwned keeps the object
// in trivially destructible thread storage, which needs no registration,
// and has it destroyed at the thread's end through a process-wide pthread
// key, whose value per thread takes no memory.
#pragma once

#include <pthread.h>

#include <new>
#include <type_traits>
#include <utility>

namespace mezt48 {

// The calling thread's T (default-constructed on its first use). T is a
// type of the file that uses it (in its unnamed namespace), so that each
// kind of state has storage of its own; its move constructor must not
// throw.
template <class T>
class ThreadOwned {
  static_assert(std::is_nothrow_move_constructible_v<T>, "the thread's end moves the state out, and may not throw");

 public:
  // The calling thread's T, made now when the thread has none; throws what
  // T's constructor throws, and std::bad_alloc when the thread's end could
  // not be told to destroy it.
  static T& Get() {
    if (mine_) return *mine_;
    T* made = new (storage_) T();
    const Key& key = TheKey();
    if (!key.ok || pthread_setspecific(key.key, made) != 0) {
      made->~T();
      throw std::bad_alloc();
    }
    mine_ = made;
    return *made;
  }
  // The calling thread's T, or null when it has none yet.
  static T* Find() noexcept { return mine_; }

 private:
  struct Key {
    pthread_key_t key{};
    bool ok = false;
    Key() noexcept { ok = pthread_key_create(&key, &Destroy) == 0; }
  };
  // Made once, at the first use by any thread; never deleted (a trivially
  // destructible static registers nothing at exit either).
  static const Key& TheKey() noexcept {
    static const Key key;
    return key;
  }
  // At the thread's end. The object moves out of the storage first, so
  // that what its destructor does with the thread's state (an error object
  // released that sets the thread's error object, say) makes a new one in
  // free storage, which the key's destructor then ends in its next round.
  static void Destroy(void* object) noexcept {
    T& dying = *static_cast<T*>(object);
    T last(std::move(dying));
    dying.~T();
    mine_ = nullptr;
  }

  alignas(T) static inline thread_local unsigned char storage_[sizeof(T)];
  static inline thread_local T* mine_ = nullptr;
};

}  // namespace mezt48
