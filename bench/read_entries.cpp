// Opens an archive and reads every entry's bytes, each into a buffer of its
// own, as a program on the library does; prints the seconds that took and the
// bytes read. The C++ side of bench/python.
#include <chrono>
#include <cstdio>
#include <vector>

#include "tovrik/archive.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    static_cast<void>(std::fputs("usage: tovrik_read_entries ARCHIVE\n", stderr));
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const tovrik::Archive archive(argv[1]);
  std::uint64_t total = 0;
  for (const tovrik::Entry& entry : archive.entries()) {
    std::vector<unsigned char> bytes(entry.present);
    total += archive.read(entry, 0, bytes.data(), bytes.size());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  static_cast<void>(
      std::printf("%.6f %llu\n", took.count(), static_cast<unsigned long long>(total)));
  return 0;
}
