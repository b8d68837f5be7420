// The archive's rules as every program asks them. The rules themselves are the
// format's (layout, safe names) and the system's (which names it holds, and
// how a path becomes an entry's bytes); this is where they are answered.
#include "tovrik/names.hpp"

#include <string>
#include <utility>

#include "format/archive_layout.hpp"
#include "format/pattern.hpp"
#include "format/safe_name.hpp"
#include "paths.hpp"
#include "platform/file.hpp"

namespace tovrik {

// The public limits are written out for callers; they are the format's.
static_assert(max_name_size == layout::name_size);
static_assert(max_entries == layout::max_entries);
static_assert(max_entry_size == layout::max_entry_size);
static_assert(max_data_size == layout::max_end_offset);

std::int32_t as_listed(std::uint32_t value) { return layout::as_signed(value); }

namespace {

Refusal refused(Problem problem, std::string reason) {
  return Refusal{.problem = problem, .reason = std::move(reason)};
}

}  // namespace

std::optional<Refusal> name_refusal(std::string_view name) {
  if (name.empty()) {
    return refused(Problem::empty, "empty name");
  }
  if (name.find('\0') != std::string_view::npos) {
    return refused(Problem::holds_nul, "the name holds a NUL byte");
  }
  const format::NameRules rules = platform::file_name_rules();
  if (!format::is_safe_name(name, rules)) {
    return refused(Problem::unsafe, "unsafe name");
  }
  if (const std::string_view why = format::unholdable_reason(name, rules); !why.empty()) {
    return refused(Problem::unholdable, std::string(why));
  }
  if (!format::names_a_file(name, rules)) {
    return refused(Problem::directory_only,
                   std::make_error_code(std::errc::is_a_directory).message());
  }
  if (name.size() > layout::name_size) {
    return refused(Problem::too_long, "name is " + std::to_string(name.size()) +
                                          " bytes; at most " + std::to_string(layout::name_size));
  }
  return std::nullopt;
}

std::optional<Refusal> size_refusal(std::uint32_t count, std::uint64_t offset, std::uint64_t size) {
  if (size > layout::max_entry_size) {
    return refused(Problem::entry_too_large, std::to_string(size) +
                                                 " bytes; an entry holds at most " +
                                                 std::to_string(layout::max_entry_size));
  }
  // Past the start limit is the only way not to fit: an entry below 2 GiB
  // that starts below 2 GiB ends within the 32-bit offsets.
  if (!layout::entry_fits(count, offset, size)) {
    return refused(Problem::archive_too_large,
                   "it would start at byte " + std::to_string(layout::data_base(count) + offset) +
                       " of the archive; an entry starts below " +
                       std::to_string(layout::start_limit) +
                       " (pack the rest into another archive)");
  }
  return std::nullopt;
}

std::optional<Refusal> count_refusal(std::uint64_t count) {
  if (count <= layout::max_entries) {
    return std::nullopt;
  }
  std::string reason = "too many entries (";
  reason += std::to_string(count);
  reason += "); an archive holds at most ";
  reason += std::to_string(layout::max_entries);
  reason += " (pack the rest into another archive)";
  return refused(Problem::too_many_entries, std::move(reason));
}

namespace {

// The separators of an entry name as extraction here takes them.
format::Separators entry_separators() {
  return platform::file_name_rules().is_windows() ? format::Separators::slash_and_backslash
                                                  : format::Separators::slash;
}

}  // namespace

bool matches_pattern(std::string_view pattern, std::string_view name) {
  return format::matches_pattern(pattern, name, entry_separators());
}

bool excluded_by(std::string_view pattern, std::string_view name) {
  return format::excludes(pattern, name, entry_separators());
}

// Throws on a NUL byte, but returns nothing for a path that cannot be spelled as an entry name;
// callers have to handle both.
std::optional<std::string> entry_name_of(const std::filesystem::path& path) {
  paths::refuse_nul(path);
  return platform::entry_name_of(path);
}

void check_openable_path(const std::filesystem::path& path) { paths::refuse_unopenable(path); }

std::string name_text(std::string_view name) { return platform::name_text(name); }

}  // namespace tovrik
