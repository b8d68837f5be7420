// An archive read from a Source (bytes a program holds) is the archive its
// bytes make as a file: the same table, reads, fates and extraction; only
// what names a file differs (no entry is the archive, no path, no lock).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive_fixture.hpp"
#include "thrown.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Bytes in memory, given at most `piece` at a time (a stream that returns
// what it has), failing with `failure` for any read that reaches `fails_at`.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  MemorySource(std::string bytes, std::size_t piece, std::uint64_t fails_at)
      : bytes_(std::move(bytes)), piece_(piece), fails_at_(fails_at) {}
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;
  MemorySource(MemorySource&&) = delete;
  MemorySource& operator=(MemorySource&&) = delete;
  ~MemorySource() override { ++destroyed; }

  std::uint64_t size(std::error_code& error) override {
    error = size_error;
    return bytes_.size();
  }
  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& error) const override {
    if (position >= bytes_.size()) {
      return 0;
    }
    std::size_t count = std::min({size, piece_, bytes_.size() - position});
    if (position + count > fails_at_) {
      error = std::make_error_code(std::errc::io_error);
      count = position < fails_at_ ? fails_at_ - position : 0;
    }
    std::copy_n(bytes_.data() + position, count, into);
    return count;
  }

  std::error_code size_error;
  static inline std::atomic<int> destroyed{0};

 private:
  std::string bytes_;
  std::size_t piece_ = SIZE_MAX;
  std::uint64_t fails_at_ = UINT64_MAX;
};

// "f3", "out4093": built by appending, which GCC 12's -O3 sees no false
// overlap in (-Wrestrict), as it does in "f" + std::to_string(3).
std::string numbered(std::string_view prefix, std::size_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// Entries small and large (past one read-ahead), repeated names, an unsafe
// name, and the last one cut short by the file's end.
std::string mixed_archive() {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::uint32_t k = 0; k < 40; ++k) {
    entries.emplace_back(numbered("f", k % 13), random_bytes(k * 97 % 3001, 100 + k));
  }
  entries.emplace_back("../escape", "x");
  entries.emplace_back("large", random_bytes(600000, 7));
  entries.emplace_back("cut", random_bytes(5000, 8));
  std::string bytes = build_archive(entries);
  bytes.resize(bytes.size() - 1200);
  return bytes;
}

// Read whole, or in pieces of 1, 4093 and 65536 bytes (as a raw stream
// gives them), the archive is the one its bytes make as a file.
TEST(SourceArchive, IsTheArchiveItsBytesMakeAsAFile) {
  const ScratchDir dir;
  const std::string bytes = mixed_archive();
  write_file(dir.path() / "as.file", bytes);
  const Archive file(dir.path() / "as.file");
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{4093}, std::size_t{65536}, SIZE_MAX}) {
    SCOPED_TRACE(numbered("pieces of ", piece));
    const Archive source("memory", std::make_unique<MemorySource>(bytes, piece, UINT64_MAX));
    EXPECT_EQ(source.name(), "memory");
    EXPECT_TRUE(source.path().empty());
    EXPECT_EQ(source.file_size(), bytes.size());
    ASSERT_EQ(source.entries().size(), file.entries().size());
    if (piece == 1) {
      continue;  // the table alone: byte-at-a-time reads of 600 KiB are slow under sanitizers
    }
    for (const Entry& entry : file.entries()) {
      const Entry same = source.entry(entry.index);
      EXPECT_EQ(std::tie(same.name, same.offset, same.size, same.start, same.present),
                std::tie(entry.name, entry.offset, entry.size, entry.start, entry.present));
      EXPECT_EQ(entry_bytes(source, same), entry_bytes(file, entry)) << entry_label(entry);
    }
    const fs::path out = dir.path() / numbered("out", piece);
    fs::create_directory(out);
    std::vector<std::pair<Fate, std::string>> fates_of_file;
    std::vector<std::pair<Fate, std::string>> fates_of_source;
    for (const Classified& c : file.classify(out)) {
      fates_of_file.emplace_back(c.fate, c.reason);
    }
    for (const Classified& c : source.classify(out)) {
      fates_of_source.emplace_back(c.fate, c.reason);
    }
    EXPECT_EQ(fates_of_source, fates_of_file);
    Destination destination(out);
    for (const std::uint32_t index : source.last_of_each_name()) {
      const Entry entry = source.entry(index);
      if (entry.name == "cut" || entry.name == "../escape") {
        EXPECT_TRUE(thrown_by([&] { source.extract(entry, destination, {}); }));
        continue;
      }
      EXPECT_EQ(source.extract(entry, destination, {}), Archive::Extracted::written);
      EXPECT_EQ(read_file(out / entry.name), entry_bytes(file, entry)) << entry_label(entry);
    }
  }
}

// The table's demands hold for a Source as for a file.
TEST(SourceArchive, RefusesACutTableWhenTheWholeOneIsDemanded) {
  const std::string bytes = build_archive({{"a", "1"}, {"b", "22"}}).substr(0, 2 + 16 + 8);
  const Archive lenient("cut", std::make_unique<MemorySource>(bytes));
  EXPECT_FALSE(lenient.table_complete());
  EXPECT_EQ(lenient.entries().size(), 0U);
  const std::optional<Error> strict = thrown_by([&] {
    const Archive refused("cut", std::make_unique<MemorySource>(bytes),
                          {.table = Archive::Table::whole});
  });
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->what(), std::string("cut: the table is cut short after 0 entries"));
}

// The table is read in growing steps (4 KiB, then twice the last). A table
// of 65,535 entries cut on either side of each step's end, as a file and as
// a source that gives 1000 bytes at a time, holds every record that is
// complete and no other, each where it belongs; a read that fails inside the
// table ends it there, with the failure kept.
TEST(SourceArchive, ReadsAFullTableCutAnywhereAsFarAsItGoes) {
  const ScratchDir dir;
  constexpr std::uint32_t declared = 65535;
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::uint32_t k = 0; k < declared; ++k) {
    entries.emplace_back(numbered("e", k), k % 1000 == 0 ? "x" : "");
  }
  const std::string bytes = build_archive(entries);
  const std::uint64_t table_end = 2 + 16 * std::uint64_t{declared + 1};
  // Entry k is complete once the offset field of record k + 1 has arrived.
  const auto complete_in = [&](std::uint64_t held) -> std::uint32_t {
    return held < 34
               ? 0
               : static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, (held - 18) / 16));
  };
  for (const std::uint64_t cut :
       {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{33}, std::uint64_t{34},
        std::uint64_t{4097}, std::uint64_t{4098}, std::uint64_t{4099}, std::uint64_t{12289},
        std::uint64_t{12290}, std::uint64_t{12291}, std::uint64_t{28674}, table_end - 1, table_end,
        std::uint64_t{bytes.size()}}) {
    SCOPED_TRACE(cut);
    const std::string held = bytes.substr(0, cut);
    write_file(dir.path() / "cut.arc", held);
    const Archive file(dir.path() / "cut.arc");
    const Archive source("cut", std::make_unique<MemorySource>(held, 1000, UINT64_MAX));
    for (const Archive* archive : {&file, &source}) {
      const std::uint32_t count = complete_in(cut);
      ASSERT_EQ(archive->entries().size(), count);
      EXPECT_EQ(archive->table_complete(), cut >= table_end);
      if (count > 0) {
        EXPECT_EQ(archive->entry(count - 1).name, numbered("e", count - 1));
        EXPECT_EQ(archive->entry(count / 2).name, numbered("e", count / 2));
      }
    }
  }
  for (const std::uint64_t fails_at : {std::uint64_t{4098}, std::uint64_t{70000}}) {
    SCOPED_TRACE(fails_at);
    const Archive failing("failing", std::make_unique<MemorySource>(bytes, 1000, fails_at));
    EXPECT_EQ(failing.entries().size(), complete_in(fails_at));
    EXPECT_FALSE(failing.table_complete());
    const std::optional<Error> refused = thrown_by([&] {
      const Archive readable("failing", std::make_unique<MemorySource>(bytes, 1000, fails_at),
                             {.table = Archive::Table::readable});
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), std::errc::io_error);
  }
}

// A read that fails is an Error naming the source and carrying its code;
// extraction leaves nothing of the entry; so does a size it cannot tell.
TEST(SourceArchive, ReportsWhatTheSourceFailsWith) {
  const ScratchDir dir;
  const std::string data = random_bytes(300000, 31);
  const std::string bytes = build_archive({{"small", "abc"}, {"big", data}});
  const std::uint64_t fails_at = bytes.size() - 1000;
  const Archive archive("stream", std::make_unique<MemorySource>(bytes, 65536, fails_at));
  const Entry big = archive.entry(1);
  std::vector<unsigned char> into(big.size);
  const std::optional<Error> read =
      thrown_by([&] { archive.read(big, 0, into.data(), into.size()); });
  ASSERT_TRUE(read);
  EXPECT_EQ(read->what(), std::string("stream: Input/output error"));
  EXPECT_EQ(read->code(), std::errc::io_error);

  Destination destination(dir.path());
  EXPECT_EQ(archive.extract(archive.entry(0), destination, {}), Archive::Extracted::written);
  const std::optional<Error> extracted = thrown_by([&] { archive.extract(big, destination, {}); });
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->code(), std::errc::io_error);
  EXPECT_EQ(snapshot(dir.path()), (Files{{"small", "abc"}}));

  // A failure further on, inside the read-ahead that holds a whole entry
  // (a bad block in the next one), loses only the entry it reaches.
  const std::string near = build_archive({{"near", "whole"}, {"next", random_bytes(9000, 32)}});
  const Archive failing("near", std::make_unique<MemorySource>(near, SIZE_MAX, near.size() - 4000));
  const ScratchDir there;
  Destination into_there(there.path());
  EXPECT_EQ(failing.extract(failing.entry(0), into_there, {}), Archive::Extracted::written);
  EXPECT_TRUE(thrown_by([&] { failing.extract(failing.entry(1), into_there, {}); }));
  EXPECT_EQ(snapshot(there.path()), (Files{{"near", "whole"}}));

  auto unsized = std::make_unique<MemorySource>(bytes);
  unsized->size_error = std::make_error_code(std::errc::illegal_byte_sequence);
  const std::optional<Error> opened =
      thrown_by([&] { const Archive never("unsized", std::move(unsized)); });
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->subject(), "unsized");
  EXPECT_EQ(opened->code(), std::errc::illegal_byte_sequence);
}

// No file is the archive: an entry of the name of a file that holds the same
// bytes is written there, and close() lets the source go.
TEST(SourceArchive, IsNoFileAndLetsItsSourceGoAtClose) {
  const ScratchDir dir;
  const std::string bytes = build_archive({{"self.arc", "new"}});
  write_file(dir.path() / "self.arc", bytes);
  Archive archive("self.arc", std::make_unique<MemorySource>(bytes));
  EXPECT_EQ(archive.classify(dir.path()).at(0).fate, Fate::written);
  const int before = MemorySource::destroyed;
  archive.close();
  EXPECT_EQ(MemorySource::destroyed, before + 1);
  unsigned char byte = 0;
  EXPECT_TRUE(thrown_by([&] { archive.read(archive.entry(0), 0, &byte, 1); }));
  EXPECT_EQ(read_file(dir.path() / "self.arc"), bytes);
}

// A writer carries a Source's entries into a file; the Source holds no lock,
// even when its name is the new archive's path.
TEST(SourceArchive, IsCarriedIntoAFileByAWriter) {
  const ScratchDir dir;
  const std::string large = random_bytes(400000, 41);
  const std::string bytes = build_archive({{"a", "first"}, {"large", large}});
  const fs::path path = dir.path() / "copy.arc";
  Writer writer(path,
                Archive(path.string(), std::make_unique<MemorySource>(bytes, 4093, UINT64_MAX)));
  for (const Entry& entry : writer.base()->entries()) {
    writer.carry(entry);
  }
  writer.add_bytes("b", {'x'});
  writer.commit();
  EXPECT_EQ(read_file(path), build_archive({{"a", "first"}, {"large", large}, {"b", "x"}}));
}

}  // namespace
}  // namespace tovrik::testing
