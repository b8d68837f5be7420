// A program that uses the installed library: lists each entry and its fate.
#include <iostream>
#include <tovrik/archive.hpp>

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  const tovrik::Archive archive(argv[1]);
  for (const tovrik::Classified& c : archive.classify(".")) {
    std::cout << c.entry.name << ' ' << tovrik::fate_word(c.fate) << '\n';
  }
  return archive.table_complete() ? 0 : 1;
}
