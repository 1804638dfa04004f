// Preloaded into a scenario program: refuses, as a resource shortage, every
// thread created with the runner's default worker stack size (2 MiB), or,
// with EAGAIN_SHIM_PLAIN_THREADS set, every other thread instead (the
// runner's own helper threads). Other threads are created as usual.

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const bool plain = std::getenv("EAGAIN_SHIM_PLAIN_THREADS") != nullptr;
  if (plain) {
    std::size_t size = 0;
    if (attr == nullptr || pthread_attr_getstacksize(attr, &size) != 0 || size != kWorkerStack) return EAGAIN;
    static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, start, arg);
  }
  std::size_t stack = 0;
  if (attr != nullptr && pthread_attr_getstacksize(attr, &stack) == 0 && stack == kWorkerStack) return EAGAIN;
  static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}
