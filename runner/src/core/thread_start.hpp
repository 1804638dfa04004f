#pragma once
// Thread creation as the runner sees it. The runner defines pthread_create
// itself (forwarding to the next definition: the C library's, or that of a
// sanitizer or preloaded library), so that every thread a scenario starts,
// through std::thread, std::jthread, std::async or any library, begins with
// the scenario's context before it runs any code of its own, and a failure
// that escapes it fails the scenario instead of ending the process. Threads
// started outside any scenario are created untouched.

#include <pthread.h>

namespace scenario {

using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The definition pthread_create forwards to; null if none could be found.
ThreadCreateFn next_thread_create();

}  // namespace scenario
