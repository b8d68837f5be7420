// A program that uses the installed library: lists each entry and its fate.
// It includes every public header and opens the archive as archive.hpp's
// example does, so that building it as C++17 (pkg-config's flags, pedantic)
// shows the headers are the C++ they say.
#include <iostream>
#include <tovrik/archive.hpp>
#include <tovrik/error.hpp>
#include <tovrik/gather.hpp>
#include <tovrik/interruptions.hpp>
#include <tovrik/listing.hpp>  // the old name of words.hpp, still there
#include <tovrik/names.hpp>
#include <tovrik/private_folder.hpp>
#include <tovrik/progress.hpp>
#include <tovrik/tree.hpp>
#include <tovrik/update_plan.hpp>
#include <tovrik/words.hpp>
#include <tovrik/writer.hpp>

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  tovrik::Archive::Options options;
  options.table = tovrik::Archive::Table::whole;  // a cut table is thrown
  const tovrik::Archive archive(argv[1], options);
  for (const tovrik::Classified& c : archive.classify(".")) {
    std::cout << c.entry.name << ' ' << tovrik::fate_word(c.fate) << '\n';
  }
  return archive.table_complete() ? 0 : 1;
}
