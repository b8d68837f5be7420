// The one order of a change's entries: each place of the base that stays, in
// table order, whatever order the plan was told in, then the new entries in
// the order added; and which entry such an archive ends with.

#include "tovrik/update_plan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Kind = UpdatePlan::Step::Kind;

std::string described(const std::vector<UpdatePlan::Step>& steps) {
  std::string all;
  const char* kinds[] = {"carry", "carry_as", "replace", "add"};
  for (const UpdatePlan::Step& step : steps) {
    all += std::string(kinds[static_cast<int>(step.kind)]) + " " + std::to_string(step.entry) +
           " " + step.name + " " + std::to_string(step.source) + "; ";
  }
  return all;
}

TEST(UpdatePlan, WritesThePlacesInTableOrderThenWhatWasAdded) {
  const ScratchDir dir;
  write_file(dir.path() / "base.arc",
             build_archive({{"a", "1"}, {"b", "22"}, {"a", "333"}, {"c", "4444"}}));
  const Archive base(dir.path() / "base.arc");
  UpdatePlan plan(base);
  plan.add("new", 7);          // added before any place is said: still after them all
  plan.replace(3, 5);          // c
  plan.carry(0);               // a
  plan.carry(2);               // the other a, first carried ...
  plan.carry_as(2, 1);         // ... then given b's bytes: the last word holds
  plan.add_carried("old", 3);  // c's bytes again, under a new name
  // b (1) is said nothing of: it goes.
  EXPECT_EQ(described(plan.steps()),
            "carry 0 a 0; carry_as 1 a 0; replace 3 c 5; add 0 new 7; carry_as 3 old 0; ");

  Writer writer(dir.path() / "out.arc", Archive(dir.path() / "base.arc"));
  std::vector<std::size_t> asked;
  plan.write_to(writer, [&](Writer& to, const UpdatePlan::Step& step) {
    asked.push_back(step.source);
    const std::string bytes = step.kind == Kind::replace ? "replaced" : "added";
    to.add_source(step.name, bytes.size(),
                  [bytes](std::uint64_t offset, unsigned char* into, std::size_t size) {
                    bytes.copy(reinterpret_cast<char*>(into), size, offset);
                    return std::error_code{};
                  });
  });
  writer.commit();
  EXPECT_EQ(asked, (std::vector<std::size_t>{5, 7}));
  EXPECT_EQ(read_file(dir.path() / "out.arc"),
            build_archive(
                {{"a", "1"}, {"a", "22"}, {"c", "replaced"}, {"new", "added"}, {"old", "4444"}}));
}

TEST(UpdatePlan, SaysWhichEntryTheArchiveEndsWith) {
  const struct {
    const char* what;
    bool added;
    std::vector<bool> stays;
    std::optional<UpdatePlan::Last> last;
  } cases[] = {
      {"a new entry", true, {true, true}, UpdatePlan::Last{true, 0}},
      {"the last place", false, {true, true}, UpdatePlan::Last{false, 1}},
      {"the last place that stays", false, {true, false, true, false}, UpdatePlan::Last{false, 2}},
      {"the first", false, {true, false}, UpdatePlan::Last{false, 0}},
      {"nothing", false, {false, false}, std::nullopt},
      {"no base, a new entry", true, {}, UpdatePlan::Last{true, 0}},
      {"no base, nothing", false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<UpdatePlan::Last> last =
        UpdatePlan::last_entry(c.added, static_cast<std::uint32_t>(c.stays.size()),
                               [&](std::uint32_t at) { return static_cast<bool>(c.stays.at(at)); });
    ASSERT_EQ(last.has_value(), c.last.has_value());
    if (last) {
      EXPECT_EQ(last->added, c.last->added);
      EXPECT_EQ(last->at, c.last->at);
    }
  }
}

}  // namespace
}  // namespace tovrik::testing
