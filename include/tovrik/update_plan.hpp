// A change to an archive as the entries it writes, in the one order every
// change writes them: in the place of each entry of the base that stays, in
// table order, that entry as it is, another entry's bytes, or the caller's
// bytes, under that entry's name; then the new entries, in the order they
// were added. `update` and a mount's commit make one and hand it to a
// Writer; a mount asks it, as files change, which entry the archive would
// end with.
//
//   tovrik::UpdatePlan plan(base);
//   plan.carry(0);
//   plan.replace(1, 7);  // 7: the caller's number for the bytes
//   plan.add("new.txt", 8);
//   plan.write_to(writer, [&](tovrik::Writer& to, const tovrik::UpdatePlan::Step& step) {
//     ... step.source ...
//   });
//
// C++17. Not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovrik/archive.hpp"
#include "tovrik/writer.hpp"

namespace tovrik {

class UpdatePlan {
 public:
  struct Step {
    enum class Kind : std::uint8_t {
      carry,     // the base's entry `entry` as it is
      carry_as,  // the bytes of the base's entry `entry` under `name`
      replace,   // the caller's `source` under the name of the base's entry `entry`, in its place
      add,       // the caller's `source` under `name`, after the base's entries
    };
    Kind kind = Kind::carry;
    std::uint32_t entry = 0;
    std::string name;  // the name the archive gets, for every kind
    std::size_t source = 0;
  };

  // A plan on `base`, which must outlive it: every entry of the base is left
  // out until the plan says what takes its place.
  explicit UpdatePlan(const Archive& base);

  // In the place of the base's entry `at`: it as it is; the bytes of the
  // base's entry `entry` under its name; the caller's `source` under its
  // name. Said again, the last word holds.
  void carry(std::uint32_t at);
  void carry_as(std::uint32_t at, std::uint32_t entry);
  void replace(std::uint32_t at, std::size_t source);
  // After the base's entries, in the order they are added: the caller's
  // `source`, or the bytes of the base's entry `entry`, under `name`.
  void add(std::string name, std::size_t source);
  void add_carried(std::string name, std::uint32_t entry);

  // The steps in the order the archive gets them.
  [[nodiscard]] std::vector<Step> steps() const;

  // Which entry an archive written in this order ends with, asked of what
  // the caller knows without a whole plan: the last new entry when there is
  // one; else the last of the base's `count` entries whose place stays
  // (`stays` is asked from the last back). Nothing when nothing is written.
  struct Last {
    bool added = false;    // the last new entry
    std::uint32_t at = 0;  // else the place of this entry of the base
  };
  static std::optional<Last> last_entry(bool any_added, std::uint32_t count,
                                        const std::function<bool(std::uint32_t)>& stays);

  // Hands the steps to `writer` in order: carry and carry_as it makes
  // itself; `bytes` adds each replace and add (with Writer::replace,
  // add_file or add_source). Throws as the writer does.
  void write_to(Writer& writer,
                const std::function<void(Writer& writer, const Step& step)>& bytes) const;

 private:
  const Archive* base_;
  std::vector<std::optional<Step>> places_;  // by entry of the base: what takes its place
  std::vector<Step> added_;
};

}  // namespace tovrik
