// libarchive's reader and writer as owned handles. Private to convert.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace tovrik::convert {

// Deleters through which unique_ptr frees libarchive objects; readers and writers are both struct
// archive, so separate deleter types keep their handles from being interchanged.
struct ReaderRelease {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
struct WriterRelease {
  // Freeing also closes a writer still open, and the result is dropped here; only an explicit
  // archive_write_close beforehand shows a failed finish.
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};
struct EntryRelease {
  void operator()(struct archive_entry* entry) const { archive_entry_free(entry); }
};
using Reader = std::unique_ptr<struct archive, ReaderRelease>;
using ArchiveWriter = std::unique_ptr<struct archive, WriterRelease>;
using ArchiveEntry = std::unique_ptr<struct archive_entry, EntryRelease>;

}  // namespace tovrik::convert
