// The archive's rules as every program asks them: which names may be entries
// and why not, how large an archive and its entries may grow, how a path is
// spelled as an entry's name, and how a name reads as text.
//
//   if (auto refused = tovrik::name_refusal("t/")) { ... refused->reason ... }
//
// A rule that says no answers as a Refusal (see Problem); a path that cannot
// be opened as given is thrown as tovrik::Error, as every failure to act is.
//
// Every call here may be made from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

// The format's limits (the library checks them against the format's own).
inline constexpr std::size_t max_name_size = 12;      // a name holds at most 12 bytes
inline constexpr std::uint32_t max_entries = 0xFFFF;  // an archive holds at most 65,535 entries
inline constexpr std::uint32_t max_entry_size =
    0x7FFF'FFFF;  // 2^31 - 1: a larger entry is not unpacked
inline constexpr std::uint64_t max_data_size =
    0xFFFF'FFFF;  // 2^32 - 1: entries' bytes end within 32-bit offsets

// How the listing shows a 32-bit field (an offset, a size): as its
// two's-complement value, so that a size of 2^31 or more reads as negative.
std::int32_t as_listed(std::uint32_t value);

// Every question here whose answer may be "no" answers as a Refusal: nothing
// when the rule allows it, otherwise which rule says no and its words, the
// words tovrik-tool and the classification use. (A failure of something done,
// with its subject and the system's code, is an Error: see error.hpp.)
enum class Problem {
  // Of a name, in the order name_refusal() judges them:
  empty,           // "empty name": it names no file
  holds_nul,       // "the name holds a NUL byte", where a stored name ends
  unsafe,          // "unsafe name": it could reach outside the directory, a device or a stream
  unholdable,      // this system cannot hold it as given (on Windows: a final '.', a '?', ...)
  directory_only,  // "Is a directory": only a directory can have it ("t/", "u/.", ".")
  too_long,        // "name is 15 bytes; at most 12"
  // Of an entry's size and place, as size_refusal() judges them:
  entry_too_large,    // "2147483648 bytes; an entry holds at most 2147483647"
  archive_too_large,  // "it would start at byte 2147483648 of the archive; ..."
  // Of an archive's count, as count_refusal() judges it:
  // "too many entries (70000); an archive holds at most 65535 (pack the rest
  // into another archive)"
  too_many_entries,
};

struct Refusal {
  Problem problem;
  std::string reason;
};

// The names these had when only names were refused; kept for callers.
using NameProblem [[deprecated("use tovrik::Problem")]] = Problem;
using NameRefusal [[deprecated("use tovrik::Refusal")]] = Refusal;

// Nothing when `name` (an entry name's bytes) may be an entry that tovrik
// writes to a file; otherwise the first problem it has, in the order above.
std::optional<Refusal> name_refusal(std::string_view name);

// Nothing when an entry of `size` bytes may begin at `offset` of the data in
// an archive of `count` entries (its size must be below 2 GiB; its bytes must
// start below 2 GiB of the file and end within the 32-bit offsets); otherwise
// why not.
std::optional<Refusal> size_refusal(std::uint32_t count, std::uint64_t offset, std::uint64_t size);

// Nothing when an archive may hold `count` entries; otherwise why not, with
// the count.
std::optional<Refusal> count_refusal(std::uint64_t count);

// Whether an entry name matches a shell pattern, byte for byte and whole:
// '*' is any run of bytes and '?' any one byte, neither of them a separator;
// "[a-z]" and "[!a]" (or "[^a]") one byte of a set, never a separator; every
// other byte is itself, so "[*]" names a '*' and "[[]" a '['. The separator
// is '/'; on Windows, where extraction takes '\' as one too, either is a
// separator and matches the other ("m/*" and "m\*" both match "m\e").
bool matches_pattern(std::string_view pattern, std::string_view name);
// Whether a pattern given to leave names out leaves out `name`: it matches
// the whole name or any run of whole parts between separators ("*.tmp"
// leaves out "maps/a.tmp", and "maps" everything below "maps/").
bool excluded_by(std::string_view pattern, std::string_view name);

// The entry name that a path spells: its bytes as tovrik stores and opens
// them (on Windows, in the ANSI code page, with '\' stored as '/'); nothing
// when the code page cannot spell it. A NUL in the path is refused as
// tovrik::Error.
std::optional<std::string> entry_name_of(const std::filesystem::path& path);

// Throws tovrik::Error naming `path` when this system would open something
// else than the file it spells: on Windows a reserved device name ("a
// reserved device name", EINVAL), a stream, a part whose final dots or
// spaces it drops ("Windows would open it as NAME"), a character no name may
// hold ("not a valid file name"). A NUL in the path is refused too. Every
// path a program is given to open (an archive, a directory, a list of names)
// is judged so before it is opened.
void check_openable_path(const std::filesystem::path& path);

// A name as the characters its file gets, in UTF-8: on Windows as the code
// page decodes it; elsewhere its bytes, with U+FFFD for each byte that is not
// UTF-8.
std::string name_text(std::string_view name);

}  // namespace tovrik
