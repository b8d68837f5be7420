// What an Archive holds: the open file (or the Source in its place), its
// identity and size, its table as
// read (the count and every complete record, 16 bytes each, decoded only when
// an entry is asked for), and the index of its names, made once when first
// asked. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "format/safe_name.hpp"
#include "platform/copy.hpp"
#include "platform/file.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

// It is also the Reader that copies of entry data read the archive through.
struct Archive::State final : platform::Reader {
  State(platform::Path path, const Options& options);
  State(std::string name, std::unique_ptr<Source> given, const Options& options);

  // The archive's bytes at a position, from its file or its Source.
  [[nodiscard]] platform::IoResult read_bytes(std::span<unsigned char> into,
                                              std::uint64_t position) const;
  [[nodiscard]] platform::IoResult read_at(std::span<unsigned char> into,
                                           std::uint64_t position) const override {
    return read_bytes(into, position);
  }

  [[nodiscard]] Entry entry(std::uint32_t index) const;
  [[nodiscard]] std::string_view name_of(std::uint32_t index) const;
  // Every entry's index, in the order of their names as the file system
  // compares them (then in table order); made on the first call.
  [[nodiscard]] const std::vector<std::uint32_t>& by_name() const;
  [[nodiscard]] std::string name_key(std::string_view name) const {
    return format::compared_name_key(name, rules);
  }
  // Whether the count and every record it promises were read; what is wrong
  // with the table otherwise, as the Error that names the archive.
  [[nodiscard]] bool complete() const { return !table.empty() && count == declared; }
  [[nodiscard]] std::optional<Error> problem() const;
  // Copies an entry's bytes to output through a read-ahead, which then
  // holds this archive's bytes.
  platform::CopyResult copy_through(ReadAhead::State& buffer, const Entry& entry,
                                    const platform::File& output) const;

  platform::Path path;  // empty for a Source
  std::string subject;  // the archive as messages name it
  platform::File file;  // closed for a Source
  std::unique_ptr<Source> source;
  std::optional<platform::FileIdentity> identity;  // none for a Source: no file is the archive
  std::uint64_t size = 0;
  format::NameRules rules;
  std::uint16_t declared = 0;  // the entry count the table gives
  std::uint32_t count = 0;     // the entries whose records are complete
  // The records as read, at their positions in the file (record_position);
  // the count's place before them is left zero, as nothing reads it there.
  std::vector<unsigned char> table;
  std::error_code table_error;  // why reading the table failed, if it did
  // Tells one archive's bytes from another's in a ReadAhead that serves both.
  std::uint64_t serial = 0;
  // The index by_name() makes once, on the first call, from any thread.
  mutable std::once_flag indexed;
  mutable std::vector<std::uint32_t> names_in_order;

  void read_table();
  void check_table(const Options& options) const;
};

struct ReadAhead::State {
  explicit State(std::size_t size, std::size_t window = platform::ReadAhead::whole_buffer)
      : buffer(size), data(buffer.span(), window) {}
  platform::CopyBuffer buffer;
  platform::ReadAhead data;
  std::uint64_t serving = 0;  // the serial of the archive whose bytes the buffer holds
};

}  // namespace tovrik
