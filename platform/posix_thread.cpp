// Threads with a chosen stack size on POSIX systems (Linux and macOS alike);
// std::thread has no way to ask for one.
#include <pthread.h>

#include "platform/thread.h"

namespace sorrelvane::platform {

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* job) -> void* {
        (*static_cast<const std::function<void()>*>(job))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attributes);
  if (failed) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace sorrelvane::platform
