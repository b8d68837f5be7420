/*
 * Collects what a new archive takes from a base archive and from new sources, then drives a Writer
 * through it. Each base entry has a place, and one left unset is dropped; additions follow in the
 * order they were made. The base is kept by pointer and must outlive the plan.
 */
#include "tovrik/update_plan.hpp"

#include <utility>

namespace tovrik {

UpdatePlan::UpdatePlan(const Archive& base) : base_(&base), places_(base.entries().size()) {}

// A later call for the same place overrides the earlier one; a place past the end throws.
void UpdatePlan::carry(std::uint32_t at) {
  places_.at(at) = Step{Step::Kind::carry, at, base_->entry(at).name, 0};
}

// With at 2 and entry 5, entry 5 is written in place 2 under entry 2's name.
void UpdatePlan::carry_as(std::uint32_t at, std::uint32_t entry) {
  places_.at(at) = Step{Step::Kind::carry_as, entry, base_->entry(at).name, 0};
}

void UpdatePlan::replace(std::uint32_t at, std::size_t source) {
  places_.at(at) = Step{Step::Kind::replace, at, base_->entry(at).name, source};
}

void UpdatePlan::add(std::string name, std::size_t source) {
  added_.push_back(Step{Step::Kind::add, 0, std::move(name), source});
}

void UpdatePlan::add_carried(std::string name, std::uint32_t entry) {
  added_.push_back(Step{Step::Kind::carry_as, entry, std::move(name), 0});
}

std::vector<UpdatePlan::Step> UpdatePlan::steps() const {
  std::vector<Step> all;
  all.reserve(places_.size() + added_.size());
  for (const std::optional<Step>& place : places_) {
    if (place) {
      all.push_back(*place);
    }
  }
  all.insert(all.end(), added_.begin(), added_.end());
  return all;
}

std::optional<UpdatePlan::Last> UpdatePlan::last_entry(
    bool any_added, std::uint32_t count, const std::function<bool(std::uint32_t)>& stays) {
  if (any_added) {
    return Last{true, 0};
  }
  // Counts down without wrapping: 3 tries 2, 1, 0, and 0 tries nothing.
  for (std::uint32_t at = count; at-- > 0;) {
    if (stays(at)) {
      return Last{false, at};
    }
  }
  return std::nullopt;
}

void UpdatePlan::write_to(
    Writer& writer, const std::function<void(Writer& writer, const Step& step)>& bytes) const {
  for (const Step& step : steps()) {
    switch (step.kind) {
      case Step::Kind::carry:
        writer.carry(base_->entry(step.entry));
        break;
      case Step::Kind::carry_as:
        writer.carry(base_->entry(step.entry), step.name);
        break;
      case Step::Kind::replace:
      case Step::Kind::add:
        bytes(writer, step);
        break;
    }
  }
}

}  // namespace tovrik
