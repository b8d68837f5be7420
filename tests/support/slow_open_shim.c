/* Long work, made so: preloaded into a program (LD_PRELOAD), it holds every
 * open of a file whose last name is one of TOVRIK_SLOW_NAME's (separated by
 * commas), and every link that gives a file made unnamed such a name, for
 * 1.2 seconds first, as a slow disk or network would; and so every pread of
 * a file whose last name is one of TOVRIK_SLOW_READ's, from the byte
 * TOVRIK_SLOW_READ_FROM on (0 when not given). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*openat_call)(int, const char*, int, ...);
typedef int (*open_call)(const char*, int, ...);

static void hold_named(const char* path, const char* slow) {
  const char* slash = strrchr(path, '/');
  const char* base = slash != NULL ? slash + 1 : path;
  const size_t length = strlen(base);
  for (const char* at = slow; at != NULL && *at != '\0';) {
    const char* end = strchr(at, ',');
    const size_t size = end != NULL ? (size_t)(end - at) : strlen(at);
    if (size == length && strncmp(at, base, size) == 0) {
      const struct timespec wait = {1, 200000000};
      nanosleep(&wait, NULL);
      return;
    }
    at = end != NULL ? end + 1 : NULL;
  }
}

static void hold(const char* path) { hold_named(path, getenv("TOVRIK_SLOW_NAME")); }

static mode_t mode_of(int flags, va_list rest) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(rest, int) : 0;
}

/* Defines a function under the call's own name. RTLD_NEXT finds the definition after this
   library's, so forwarding does not come back here. */
#define SHIM_AT(call)                                                      \
  int call(int directory, const char* path, int flags, ...) {              \
    va_list rest;                                                          \
    va_start(rest, flags);                                                 \
    const mode_t mode = mode_of(flags, rest);                              \
    va_end(rest);                                                          \
    hold(path);                                                            \
    return ((openat_call)dlsym(RTLD_NEXT, #call))(directory, path, flags, mode); \
  }

#define SHIM(call)                                                \
  int call(const char* path, int flags, ...) {                    \
    va_list rest;                                                 \
    va_start(rest, flags);                                        \
    const mode_t mode = mode_of(flags, rest);                     \
    va_end(rest);                                                 \
    hold(path);                                                   \
    return ((open_call)dlsym(RTLD_NEXT, #call))(path, flags, mode); \
  }

/* A name given to a file made unnamed is held the same way. */
int linkat(int from_directory, const char* from, int directory, const char* path, int flags) {
  typedef int (*linkat_call)(int, const char*, int, const char*, int);
  hold(path);
  return ((linkat_call)dlsym(RTLD_NEXT, "linkat"))(from_directory, from, directory, path, flags);
}

/* Preloading replaces functions by symbol name, so a program that calls open64 would slip past a
   shim for open alone. */
SHIM_AT(openat)
SHIM_AT(openat64)
SHIM(open)
SHIM(open64)

/* A read of a file held the same way, by the name its descriptor has. */
static void hold_read(int descriptor, off_t offset) {
  const char* slow = getenv("TOVRIK_SLOW_READ");
  const char* from = getenv("TOVRIK_SLOW_READ_FROM");
  if (slow == NULL || (from != NULL && offset < (off_t)strtoll(from, NULL, 10))) {
    return;
  }
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    hold_named(path, slow);
  }
}

typedef ssize_t (*pread_call)(int, void*, size_t, off_t);

ssize_t pread(int descriptor, void* into, size_t size, off_t offset) {
  hold_read(descriptor, offset);
  return ((pread_call)dlsym(RTLD_NEXT, "pread"))(descriptor, into, size, offset);
}

ssize_t pread64(int descriptor, void* into, size_t size, off_t offset) {
  hold_read(descriptor, offset);
  return ((pread_call)dlsym(RTLD_NEXT, "pread64"))(descriptor, into, size, offset);
}
