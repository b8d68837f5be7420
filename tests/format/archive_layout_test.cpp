/*
 * Checks the archive layout arithmetic and the reading and writing of its fields against fixed
 * numbers, with no file involved. Integer cases run both ways: bytes are decoded to a value, and
 * that value must encode to the same bytes. Offsets are tested at the edges of 32 bits, where
 * sizes wrap but start positions must not.
 */
#include "format/archive_layout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tovrik::layout {
namespace {

TEST(ArchiveLayout, RecordArithmetic) {
  static_assert(record_size == 16);
  EXPECT_EQ(record_position(0), 2U);
  EXPECT_EQ(record_position(3), 50U);
  EXPECT_EQ(offset_field_end(0), 18U);
  // Even an empty table has room for its end record: 2 + 16 = 18. At the largest 16-bit count,
  // 65535, that makes 65536 records.
  EXPECT_EQ(data_base(0), 18U);
  EXPECT_EQ(data_base(3), 66U);
  EXPECT_EQ(data_base(65535), 2U + 16U * 65536U);
}

// A byte of 0x80 or more must be widened as unsigned: sign extension would turn the low byte 0x80
// into 0xFFFFFF80.
TEST(ArchiveLayout, DecodesLittleEndianWithoutSignExtension) {
  struct Case {
    std::array<unsigned char, 4> bytes;
    std::uint32_t value;
  };
  const Case cases[] = {
      {{0x10, 0x00, 0x00, 0x00}, 16},          {{0x01, 0x02, 0x03, 0x04}, 0x04030201},
      {{0x80, 0x00, 0x00, 0x00}, 0x80},        {{0x00, 0x80, 0x00, 0x00}, 0x8000},
      {{0x00, 0x00, 0x00, 0x80}, 0x80000000},  {{0xFF, 0x00, 0xFF, 0x00}, 0x00FF00FF},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4294967295U},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_le32(c.bytes.data()), c.value) << std::hex << c.value;
    std::array<unsigned char, 4> encoded{};
    write_le32(encoded.data(), c.value);
    EXPECT_EQ(encoded, c.bytes) << std::hex << c.value;
  }
}

TEST(ArchiveLayout, DecodesEntryCount) {
  struct Case {
    std::array<unsigned char, 2> bytes;
    std::uint16_t count;
  };
  const Case cases[] = {
      {{0x00, 0x00}, 0},     {{0x03, 0x01}, 259},   {{0x80, 0x00}, 128},
      {{0x00, 0x80}, 32768}, {{0xFF, 0xFF}, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_entry_count(c.bytes.data()), c.count);
    std::array<unsigned char, 2> encoded{};
    write_entry_count(encoded.data(), c.count);
    EXPECT_EQ(encoded, c.bytes);
  }
}

// The size is next_offset - offset modulo 2^32: from 4294967280 to 16 is 32, and from 100 to 40 is
// 4294967236, shown as -60.
TEST(ArchiveLayout, EntrySizeWrapsModulo32Bits) {
  struct Case {
    std::uint32_t offset, next_offset, size;
    std::int32_t shown;
  };
  const Case cases[] = {
      {0, 100, 100, 100},
      {100, 100, 0, 0},
      {100, 40, 4294967236U, -60},
      {4294967280U, 16, 32, 32},
      {0, 0x80000000U, 0x80000000U, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_size(c.offset, c.next_offset), c.size);
    EXPECT_EQ(as_signed(entry_size(c.offset, c.next_offset)), c.shown);
  }
  EXPECT_EQ(as_signed(4294967280U), -16);
}

TEST(ArchiveLayout, EntryStartDoesNotWrap) {
  EXPECT_EQ(entry_start(1, 100), 134U);
  // The sum needs 64 bits: 34 + 4294967280 exceeds 2^32 and would wrap to 18, inside the table.
  EXPECT_EQ(entry_start(1, 4294967280U), 34ULL + 4294967280ULL);
  EXPECT_EQ(entry_start(65535, 0xFFFFFFFFU), data_base(65535) + 0xFFFFFFFFU);
}

TEST(ArchiveLayout, NameEndsAtFirstNulOrAfterTwelveBytes) {
  struct Case {
    std::string field;  // 12 bytes, followed in memory by a non-NUL guard
    std::string name;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
      {std::string("\0BCDEFGHIJKL", 12), ""},
      {std::string("AB\0DEFGHIJKL", 12), "AB"},
      {std::string("A.BIN\0\0\0\0\0\0\0", 12), "A.BIN"},
      {"\x80\xFFz.txt\x01xxxx", "\x80\xFFz.txt\x01xxxx"},
  };
  for (const Case& c : cases) {
    std::array<unsigned char, 16> record{};
    // The '#' after the field exposes a read past twelve bytes, which would lengthen a full name.
    record.fill('#');
    std::copy(c.field.begin(), c.field.end(), record.begin());
    const EntryName name = read_entry_name(record.data());
    EXPECT_EQ(name.view(), c.name);
    EXPECT_EQ(std::string(name.c_str()), c.name);
  }
}

TEST(ArchiveLayout, WritesRecordsThatReadBack) {
  std::array<unsigned char, record_size> record{};
  // Nonzero bytes beforehand prove that the padding is written, not left over from initialisation.
  record.fill(0xEE);
  write_record(record.data(), "AB", 0x80FF0001U);
  EXPECT_EQ(read_entry_name(record.data()).view(), "AB");
  EXPECT_EQ(record[2], 0);
  EXPECT_EQ(record[11], 0);  // padded with NUL to the end of the field
  EXPECT_EQ(read_le32(record.data() + name_size), 0x80FF0001U);

  // A full name leaves no NUL in the field, and the shorter offset must clear the old high bytes.
  write_record(record.data(), "ABCDEFGHIJKL", 7);
  EXPECT_EQ(read_entry_name(record.data()).view(), "ABCDEFGHIJKL");
  EXPECT_EQ(read_le32(record.data() + name_size), 7U);
}

}  // namespace
}  // namespace tovrik::layout
