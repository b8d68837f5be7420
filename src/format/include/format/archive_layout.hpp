// The archive's layout: where every field lies, how its bytes decode, and how
// each entry's position and size follow from the table. Pure arithmetic, no I/O.
//
//   position 0             entry count N, 2 bytes
//   position 2 + 16 * k    record k (k = 0 .. N - 1): 12-byte name, 4-byte offset
//   position 2 + 16 * N    end record: its offset is where the last entry ends
//   position 2 + 16 * (N+1) data area; offsets count from here (the data base)
//
// All integers are unsigned little-endian. Every decoder below takes a pointer
// to at least as many readable bytes as it decodes and assembles the value byte
// by byte, so the host's byte order and alignment never matter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovrik::layout {

inline constexpr std::size_t count_size = 2;
inline constexpr std::size_t name_size = 12;
inline constexpr std::size_t offset_size = 4;
inline constexpr std::size_t record_size = name_size + offset_size;  // 16
inline constexpr std::uint32_t max_entries = 0xFFFF;
// The largest entry that unpacks: a size of 2^31 or more reads as negative.
inline constexpr std::uint32_t max_entry_size = 0x7FFF'FFFF;
// Every entry must start below this position of the file.
inline constexpr std::uint64_t start_limit = std::uint64_t{1} << 31U;
// Offsets are 32-bit, so no entry may end past this offset.
inline constexpr std::uint64_t max_end_offset = 0xFFFF'FFFF;

// b0 + b1 * 2^8 + b2 * 2^16 + b3 * 2^24.
constexpr std::uint32_t read_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8U |
         static_cast<std::uint32_t>(p[2]) << 16U | static_cast<std::uint32_t>(p[3]) << 24U;
}

// b0 + b1 * 2^8: 0 to 65535.
constexpr std::uint16_t read_entry_count(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8U);
}

// A record's offset field, which follows its name field.
constexpr std::uint32_t read_record_offset(const unsigned char* record) {
  return read_le32(record + name_size);
}

// Record k, for k = 0 .. N (record N is the end record).
constexpr std::uint64_t record_position(std::uint32_t k) {
  return count_size + std::uint64_t{record_size} * k;
}

// How far the file must reach for record k's offset field to be complete.
constexpr std::uint64_t offset_field_end(std::uint32_t k) {
  return record_position(k) + record_size;
}

// The first byte after the end record: where offsets count from.
constexpr std::uint64_t data_base(std::uint32_t entry_count) {
  return record_position(entry_count + 1);
}

// Where an entry's bytes begin, formed in 64 bits so that no offset wraps
// around to a position inside the table.
constexpr std::uint64_t entry_start(std::uint32_t entry_count, std::uint32_t offset) {
  return data_base(entry_count) + offset;
}

// Whether an entry of this size at this offset (an offset that may not yet
// fit in 32 bits) can be unpacked from an archive of count entries.
constexpr bool entry_fits(std::uint32_t entry_count, std::uint64_t offset, std::uint64_t size) {
  return size <= max_entry_size && data_base(entry_count) + offset < start_limit &&
         offset + size <= max_end_offset;
}

// The next record's offset minus this one's, modulo 2^32. As a count of bytes
// it is unsigned; the listing shows the same 32 bits as a signed number.
constexpr std::uint32_t entry_size(std::uint32_t offset, std::uint32_t next_offset) {
  return next_offset - offset;
}

// The listing's reading of a 32-bit field: its two's-complement value.
constexpr std::int32_t as_signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// An entry's name: the bytes of the name field before its first NUL, all 12
// when none is NUL. Kept NUL-terminated so it can name a file directly.
struct EntryName {
  std::array<char, name_size + 1> text{};
  std::size_t length = 0;

  [[nodiscard]] std::string_view view() const { return {text.data(), length}; }
  [[nodiscard]] const char* c_str() const { return text.data(); }
};

constexpr EntryName read_entry_name(const unsigned char* field) {
  EntryName name;
  while (name.length < name_size && field[name.length] != 0) {
    name.text[name.length] = static_cast<char>(field[name.length]);
    ++name.length;
  }
  return name;
}

// The encoders mirror the decoders: each writes its value byte by byte, least
// significant first, into as many bytes as the decoder reads.
constexpr void write_le32(unsigned char* p, std::uint32_t value) {
  for (std::size_t i = 0; i < offset_size; ++i) {
    p[i] = static_cast<unsigned char>(value >> (8U * i));
  }
}

constexpr void write_entry_count(unsigned char* p, std::uint16_t count) {
  p[0] = static_cast<unsigned char>(count);
  p[1] = static_cast<unsigned char>(count >> 8U);
}

// A record: the name's bytes, NUL-padded (a name of 12 bytes has no NUL), then
// the offset. A longer name is cut at 12 bytes; callers refuse such names.
constexpr void write_record(unsigned char* p, std::string_view name, std::uint32_t offset) {
  for (std::size_t i = 0; i < name_size; ++i) {
    p[i] = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
  }
  write_le32(p + name_size, offset);
}

}  // namespace tovrik::layout
