/* Another process that takes a temporary name first: preloaded into a
 * program (LD_PRELOAD), it makes the file of the first temporary name
 * (".tovrik-" and eight hexadecimal digits) that the program asks to create
 * exclusively, or to give an unnamed file by linkat, just before the
 * program's own call, which then finds it taken (EEXIST). With
 * $TOVRIK_NO_UNNAMED_FILES set, it is also a file system that makes no
 * unnamed files (O_TMPFILE fails with EOPNOTSUPP), and with
 * $TOVRIK_LEAVE_NAMES_FREE set only that. What the other process wrote there says "taken".
 * With $TOVRIK_SWEPT_FIRST set, another process's sweep of leftovers wins
 * the race for the first temporary the program locks: the name is removed
 * just before the program's lock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*openat_call)(int, const char*, int, ...);

static int taken = 0;

/* Whether path is the first temporary name asked for; if so, the other
 * process has just made it, and the program's call is to find it taken. */
static int taken_first(int directory, const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash != NULL ? slash + 1 : path;
  if (taken || strncmp(base, ".tovrik-", 8) != 0 || strlen(base) != 16 ||
      getenv("TOVRIK_LEAVE_NAMES_FREE") != NULL) {
    return 0;
  }
  taken = 1;
  const openat_call open_next = (openat_call)dlsym(RTLD_NEXT, "openat");
  const int other = open_next(directory, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (other >= 0) {
    (void)write(other, "taken", 5);
    close(other);
  }
  errno = EEXIST;
  return 1;
}

static int shim_openat(const char* real, int directory, const char* path, int flags, mode_t mode) {
  const openat_call next = (openat_call)dlsym(RTLD_NEXT, real);
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("TOVRIK_NO_UNNAMED_FILES") != NULL) {
    errno = EOPNOTSUPP; /* a file system that makes no unnamed files */
    return -1;
  }
  if ((flags & O_EXCL) != 0 && taken_first(directory, path)) {
    return -1;
  }
  return next(directory, path, flags, mode);
}

/* The name an unnamed file is given is taken first the same way. */
int linkat(int from_directory, const char* from, int directory, const char* path, int flags) {
  typedef int (*linkat_call)(int, const char*, int, const char*, int);
  const linkat_call next = (linkat_call)dlsym(RTLD_NEXT, "linkat");
  if (taken_first(directory, path)) {
    return -1;
  }
  return next(from_directory, from, directory, path, flags);
}

/* The open calls a program may make, each with the mode its O_CREAT brings. */
#define SHIM(call)                                             \
  int call(int directory, const char* path, int flags, ...) {  \
    mode_t mode = 0;                                           \
    if ((flags & O_CREAT) != 0) {                              \
      va_list rest;                                            \
      va_start(rest, flags);                                   \
      mode = (mode_t)va_arg(rest, int);                        \
      va_end(rest);                                            \
    }                                                          \
    return shim_openat(#call, directory, path, flags, mode);   \
  }

SHIM(openat)
SHIM(openat64)

int flock(int descriptor, int operation) {
  typedef int (*flock_call)(int, int);
  static int swept = 0;
  const flock_call next = (flock_call)dlsym(RTLD_NEXT, "flock");
  if (!swept && getenv("TOVRIK_SWEPT_FIRST") != NULL) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0) {
      path[length] = '\0';
      const char* slash = strrchr(path, '/');
      const char* base = slash != NULL ? slash + 1 : path;
      if (strncmp(base, ".tovrik-", 8) == 0 && strlen(base) == 16) {
        swept = 1;
        unlink(path);
      }
    }
  }
  return next(descriptor, operation);
}
