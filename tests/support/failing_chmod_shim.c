/* A file system that refuses to change a file's mode: preloaded into a
 * program (LD_PRELOAD), every fchmod fails with EPERM, as it does on mounts
 * that keep no permissions of their own. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/stat.h>

int fchmod(int descriptor, mode_t mode) {
  (void)descriptor;
  (void)mode;
  errno = EPERM;
  return -1;
}
