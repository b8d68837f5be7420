// The FUSE low-level operations over a FileSystem (the session's user data):
// each takes the request in, asks the file system, and replies. Inodes are
// node numbers plus one, so the root is FUSE_ROOT_ID; a removed node keeps
// its number, which is never given out again, so lookups need not be counted.
#pragma once

#include <fuse_lowlevel.h>

namespace tovrik::mount {

fuse_lowlevel_ops fuse_operations();
// The session the operations serve, which they tell of files the kernel is
// to keep (a process serves one): set once made, before it serves.
void serve_in(fuse_session* session);

}  // namespace tovrik::mount
