/* A process that may start only so many threads, as under a limit on a
 * user's processes (ulimit -u) that root does not feel: preloaded into a
 * program (LD_PRELOAD), pthread_create starts the first $TOVRIK_THREADS_ALLOWED
 * threads (none when it is not set) and fails with EAGAIN after them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*create_call)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_long started;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  const char* allowed = getenv("TOVRIK_THREADS_ALLOWED");
  if (atomic_fetch_add(&started, 1) >= (allowed != NULL ? atol(allowed) : 0)) {
    return EAGAIN;
  }
  const create_call next = (create_call)dlsym(RTLD_NEXT, "pthread_create");
  return next(thread, attributes, start, argument);
}
