// A file is packed only as one version of itself: one written to while the
// writer reads it, even at the same size and with its bytes unchanged, is
// refused ("changed while being packed") or, with a leave-out handler, left
// out and named; it is never packed half old and half new. The same holds
// for the archive that carried entries are read from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "rewriter.hpp"
#include "thrown.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

// Writes bytes over the start of a file in place, without truncating it.
void write_in_place(const fs::path& file, const std::string& bytes) {
  if (!fs::exists(file)) {
    write_file(file, "");
  }
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr std::size_t read_ahead_size = std::size_t{64} << 10U;  // read whole, maybe ahead
constexpr std::size_t in_pieces_size = std::size_t{3} << 20U;    // copied a piece at a time

// A second thread rewrites the file all through the commit: a commit that
// meets a write refuses the file, whichever way it is read, and writes
// nothing; a leave-out handler hears of it, and the archive holds the other
// files. No commit packs the file torn between two versions.
TEST(Writer, RefusesAFileRewrittenWhileItIsRead) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const std::string before = random_bytes(5000, 1);
  const std::string after = random_bytes(70000, 2);
  write_file(dir.path() / "before", before);
  write_file(dir.path() / "after", after);
  const fs::path busy = dir.path() / "busy";
  const struct {
    const char* what;
    std::size_t size;
    unsigned threads;
  } cases[] = {
      {"read whole on one thread", read_ahead_size, 1},
      {"read ahead on eight", read_ahead_size, 8},
      {"copied in pieces on one thread", in_pieces_size, 1},
      {"copied in pieces on eight", in_pieces_size, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = random_bytes(c.size, 3);
    const std::string second = random_bytes(c.size, 4);
    int refusals = 0;
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      for (const bool leave_out : {false, true}) {
        write_in_place(busy, first);  // (the first round makes it)
        write_file(archive, "old");
        Writer writer(archive);
        Writer::CommitOptions options{.threads = c.threads};
        std::vector<std::string> heard;
        if (leave_out) {
          options.leave_out = [&](const Error& refused) { heard.emplace_back(refused.what()); };
        }
        writer.add_file("before", dir.path() / "before");
        writer.add_file("busy", busy);
        writer.add_file("after", dir.path() / "after");
        // Every write begins after the file was first looked at. (A write
        // already under way then, and still when the file has been read, is
        // one its times cannot show.) Every other round, the first write is
        // done before the commit begins.
        std::optional<Rewriter> rewriter(std::in_place, busy, first, second, round % 2 == 1);
        const std::optional<Error> refused = thrown_by([&] { writer.commit(options); });
        rewriter.reset();
        const std::string words = busy.string() + ": changed while being packed";
        const std::string written = read_file(archive);
        // Where no write fell between the looks (the other thread was not
        // run meanwhile), the file is packed: as one version, never torn.
        const bool packed_whole =
            written == build_archive({{"before", before}, {"busy", first}, {"after", after}}) ||
            written == build_archive({{"before", before}, {"busy", second}, {"after", after}});
        if (leave_out) {
          EXPECT_FALSE(refused) << refused->what();
          if (!packed_whole) {
            EXPECT_EQ(heard, std::vector<std::string>{words});
            EXPECT_TRUE(written == build_archive({{"before", before}, {"after", after}}));
          }
        } else if (refused) {
          EXPECT_EQ(refused->what(), words);
          EXPECT_EQ(written, "old");
        } else {
          EXPECT_TRUE(packed_whole) << "packed a file torn between two versions";
        }
        refusals += refused || !heard.empty() ? 1 : 0;
        EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
      }
    }
    // Under load the other thread may not run before a small file is read,
    // but a commit that begins after a write always meets it.
    EXPECT_GE(refusals, 20);
  }
}

// Written to between two pieces of its copy, with the same bytes and its
// modification time set back: only the change time tells, and it is enough.
// The progress handler runs between the pieces, so the write lands there
// every time. The same for the archive carried entries are read from, as
// another archive and as the archive being rewritten.
TEST(Writer, RefusesAFileWrittenBetweenTwoPiecesOfItsCopy) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const std::string big = random_bytes(in_pieces_size, 5);
  const std::string archived = build_archive({{"big", big}, {"small", "s"}});
  const fs::path file = dir.path() / "big";
  const fs::path other = dir.path() / "other.arc";
  const struct {
    const char* what;
    fs::path written;  // the file written to between pieces
    std::string refusal;
    std::function<Writer()> writer;
  } cases[] = {
      {"a file", file, file.string() + ": changed while being packed",
       [&] {
         Writer writer(archive);
         writer.add_file("big", file);
         return writer;
       }},
      {"another archive carried from", other, "entry 0 (big): changed while being packed",
       [&] {
         Writer writer(archive, Archive(other));
         writer.carry(writer.base()->entry(0));
         return writer;
       }},
      {"the archive being rewritten", archive,
       archive.string() + ": changed since it was read; it is left as it is now",
       [&] {
         Writer writer(archive, Archive(archive));
         writer.carry(writer.base()->entry(0));
         return writer;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, big);
    write_file(other, archived);
    write_file(archive, archived);
    Writer writer = c.writer();
    const std::string unchanged = read_file(c.written);
    const fs::file_time_type written_at = fs::last_write_time(c.written);
    bool wrote = false;
    const std::optional<Error> refused = thrown_by([&] {
      writer.commit([&](const Progress& done, const Progress&) {
        if (!wrote && done.bytes > 0) {
          wrote = true;
          write_in_place(c.written, unchanged.substr(0, 4096));
          fs::last_write_time(c.written, written_at);
        }
      });
    });
    EXPECT_TRUE(wrote);
    ASSERT_TRUE(refused) << "packed a file that was written to between two pieces";
    EXPECT_EQ(refused->what(), c.refusal);
    EXPECT_EQ(read_file(archive), archived);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

// A file left out is left out of the table too: the archive reads back as
// the rest, in order, for any mix of files read whole and copied in pieces,
// and every other refusal is still thrown with a handler set. The names the
// commit says it packed are the files' that are in it, once it is there.
TEST(Writer, LeavesOutOnlyTheFilesThatCannotBePacked) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  std::vector<std::pair<std::string, std::string>> kept;
  Writer writer(archive);
  std::vector<std::string> heard;
  std::vector<std::string> packed;
  std::vector<std::string> expected_packed;
  const Writer::CommitOptions options{
      .threads = 4,
      .leave_out = [&](const Error& refused) { heard.push_back(refused.subject()); },
      .packed =
          [&](std::string_view name) {
            EXPECT_TRUE(fs::exists(archive)) << "named before the archive was in place";
            packed.emplace_back(name);
          }};
  std::vector<std::string> expected_heard;
  for (unsigned k = 0; k < 12; ++k) {
    const std::string number = std::to_string(k);
    std::string name = "f";  // appended: GCC 12 warns falsely of "f" + string at -O3
    name += number;
    const std::string bytes =
        random_bytes(k % 3 == 0 ? in_pieces_size / 2 : 1000 + std::size_t{97} * k, 10 + k);
    write_file(dir.path() / name, bytes);
    writer.add_file(name, dir.path() / name);
    if (k % 5 == 2) {  // removed after it was added: it cannot be opened
      fs::remove(dir.path() / name);
      expected_heard.push_back((dir.path() / name).string());
    } else {
      kept.emplace_back(name, bytes);
      expected_packed.push_back(name);
    }
    if (k % 4 == 1) {
      std::string bytes_name = "b";
      bytes_name += number;
      writer.add_bytes(bytes_name, {'b'});
      kept.emplace_back(bytes_name, "b");
    }
  }
  writer.commit(options);
  EXPECT_EQ(heard, expected_heard);
  EXPECT_EQ(packed, expected_packed);  // the bytes are no file's
  EXPECT_TRUE(read_file(archive) == build_archive(kept));

  // A failing caller's source is no file to leave out.
  Writer sourced(dir.path() / "sourced.arc");
  sourced.add_source("s", 4, [](std::uint64_t, unsigned char*, std::size_t) {
    return std::make_error_code(std::errc::io_error);
  });
  const std::optional<Error> refused = thrown_by([&] {
    sourced.commit(
        {.threads = 0, .leave_out = [](const Error& left) { ADD_FAILURE() << left.what(); }});
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->subject(), "s");
  EXPECT_FALSE(fs::exists(dir.path() / "sourced.arc"));
}

// The setters that gave the commit options before CommitOptions did still
// reach commit(), so that a program written against them packs the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(Writer, TakesTheOptionsItsSettersGive) {
  const ScratchDir dir;
  write_file(dir.path() / "kept", "kept");
  write_file(dir.path() / "gone", "gone");
  Writer writer(dir.path() / "set.arc");
  writer.set_threads(1);
  std::vector<std::string> heard;
  writer.set_leave_out([&](const Error& refused) { heard.push_back(refused.subject()); });
  writer.add_file("kept", dir.path() / "kept");
  writer.add_file("gone", dir.path() / "gone");
  fs::remove(dir.path() / "gone");
  writer.commit();
  EXPECT_EQ(heard, std::vector<std::string>{(dir.path() / "gone").string()});
  EXPECT_TRUE(read_file(dir.path() / "set.arc") == build_archive({{"kept", "kept"}}));

  // And the form of extract_all that took the threads apart.
  const Archive archive(dir.path() / "set.arc");
  Destination destination(dir.path() / "out", Destination::Missing::make);
  std::vector<std::string> done;
  archive.extract_all({0}, destination, {}, 2,
                      [&](const Entry& entry, const Archive::Outcome& outcome) {
                        EXPECT_FALSE(outcome.error);
                        done.push_back(entry.name);
                      });
  EXPECT_EQ(done, std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(dir.path() / "out" / "kept"), "kept");
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace tovrik::testing
