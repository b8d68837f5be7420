/* A file system that reports a write error only when a file is closed, as
 * network file systems do: preloaded into a program (LD_PRELOAD), close()
 * of a file whose name is $TOVRIK_FAIL_CLOSE_OF (or begins with it, where it
 * ends in '*') closes it and then fails with EIO. Every other close is the
 * system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*close_call)(int);

int close(int descriptor) {
  const close_call next = (close_call)dlsym(RTLD_NEXT, "close");
  const char* victim = getenv("TOVRIK_FAIL_CLOSE_OF");
  char link[64];
  char target[PATH_MAX];
  ssize_t length = -1;
  if (victim != NULL) {
    (void)snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    length = readlink(link, target, sizeof target - 1);
  }
  const int result = next(descriptor);
  if (length > 0) {
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    const char* name = slash != NULL ? slash + 1 : target;
    const size_t length_of_victim = strlen(victim);
    const int prefix = length_of_victim > 0 && victim[length_of_victim - 1] == '*';
    if (result == 0 &&
        (prefix ? strncmp(name, victim, length_of_victim - 1) == 0 : strcmp(name, victim) == 0)) {
      errno = EIO;
      return -1;
    }
  }
  return result;
}
