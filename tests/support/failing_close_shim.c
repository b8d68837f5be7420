/* A file system that reports a write error only when a file is closed, as
 * network file systems do: preloaded into a program (LD_PRELOAD), close()
 * of a file whose name is one of $TOVRIK_FAIL_CLOSE_OF's (names separated by
 * ':'; one that ends in '*' is a prefix; one that holds a '/' is a path,
 * relative to the current directory, that leads to the same file) closes it
 * and then fails with EIO.
 * An unnamed file's name, as /proc shows it, is "#INODE (deleted)", even
 * once it has been given a name. Every other close is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*close_call)(int);

int close(int descriptor) {
  const close_call next = (close_call)dlsym(RTLD_NEXT, "close");
  const char* victim = getenv("TOVRIK_FAIL_CLOSE_OF");
  char link[64];
  char target[PATH_MAX];
  ssize_t length = -1;
  struct stat closed;
  int have_status = 0;
  if (victim != NULL) {
    (void)snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    length = readlink(link, target, sizeof target - 1);
    have_status = fstat(descriptor, &closed) == 0;
  }
  const int result = next(descriptor);
  if (length > 0) {
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    const char* name = slash != NULL ? slash + 1 : target;
    /* Several names may be given, separated by ':'. */
    for (const char* each = victim; result == 0 && *each != '\0';) {
      const char* end = strchr(each, ':');
      const size_t length_of_victim = end != NULL ? (size_t)(end - each) : strlen(each);
      const int prefix = length_of_victim > 0 && each[length_of_victim - 1] == '*';
      char path[PATH_MAX];
      const int as_path = memchr(each, '/', length_of_victim) != NULL &&
                          length_of_victim < sizeof path;
      struct stat there;
      if (as_path) {
        memcpy(path, each, length_of_victim);
        path[length_of_victim] = '\0';
      }
      if (as_path ? have_status && stat(path, &there) == 0 && there.st_dev == closed.st_dev &&
                        there.st_ino == closed.st_ino
          : prefix ? strncmp(name, each, length_of_victim - 1) == 0
                   : strlen(name) == length_of_victim &&
                         strncmp(name, each, length_of_victim) == 0) {
        errno = EIO;
        return -1;
      }
      each += length_of_victim + (end != NULL ? 1 : 0);
    }
  }
  return result;
}
