/*
 * Holds the one list of commands and the words that name them. Each command is reached through a
 * function that returns a reference to its entry, and commands() keeps the addresses of those
 * available here, in the order written. command_names() builds on that list, so a command this
 * system lacks is not named there either. aliases_of() goes by the entry's name alone.
 */
#include "command_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tovrik::tool {

// Each in its command's own file.
const Command& list_command();
const Command& test_command();
const Command& extract_command();
const Command& create_command();
const Command& update_command();
const Command& delete_command();
const Command& export_command();
const Command& mount_command();
const Command& unmount_command();
const Command& completion_command();

std::span<const Command* const> commands() {
  // Filled on the first call and kept for the whole run, so available() is asked once for each
  // command and the returned span stays valid.
  static const std::vector<const Command*> available = [] {
    std::vector<const Command*> all = {&list_command(),      &test_command(),   &extract_command(),
                                       &create_command(),    &update_command(), &delete_command(),
                                       &export_command(),    &mount_command(),  &unmount_command(),
                                       &completion_command()};
    std::erase_if(all, [](const Command* command) { return !command->available(); });
    return all;
  }();
  return available;
}

std::span<const std::string_view> aliases_of(const Command& command) {
  // These arrays are static because the caller gets a span into them, which would dangle if they
  // ended with the call.
  static constexpr std::array<std::string_view, 1> extract = {"x"};
  static constexpr std::array<std::string_view, 1> list = {"l"};
  static constexpr std::array<std::string_view, 1> test = {"t"};
  static constexpr std::array<std::string_view, 2> update = {"a",
                                                             "u"};  // 7-Zip's a adds, or replaces
  static constexpr std::array<std::string_view, 1> remove = {"d"};
  if (command.name == "extract") {
    return extract;
  }
  if (command.name == "list") {
    return list;
  }
  if (command.name == "test") {
    return test;
  }
  if (command.name == "update") {
    return update;
  }
  if (command.name == "delete") {
    return remove;
  }
  return {};
}

std::string command_names() {
  std::string names;
  const std::span<const Command* const> all = commands();
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k != 0) {
      // Three names read "a, b or c", two read "a or b", and one stands alone.
      names += k + 1 == all.size() ? " or " : ", ";
    }
    names += all[k]->name;
  }
  return names;
}

}  // namespace tovrik::tool
