// The simplest extraction there is, the limit the tools are measured against:
// every entry's bytes read with pread and written through a 256 KiB buffer,
// one open, write and close per entry, into the current directory, on N
// threads (entry k on thread k mod N). No checks, no safety: a benchmark's
// yardstick only, for archives of flat, plain names.
//
//   tovrik_probe ARCHIVE THREADS
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tovrik/archive.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    static_cast<void>(std::fputs("usage: tovrik_probe ARCHIVE THREADS\n", stderr));
    return 2;
  }
  const tovrik::Archive archive(argv[1]);
  const std::vector<tovrik::Entry> entries(archive.entries().begin(), archive.entries().end());
  const auto threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const int input = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (input < 0 || threads == 0) {
    return 1;
  }
  std::vector<std::jthread> workers;
  for (unsigned first = 0; first < threads; ++first) {
    workers.emplace_back([&, first] {
      constexpr std::size_t piece = std::size_t{256} * 1024;
      std::vector<char> buffer(piece);
      for (std::size_t k = first; k < entries.size(); k += threads) {
        const tovrik::Entry& entry = entries[k];
        const int output =
            ::open(entry.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (output < 0) {
          std::abort();
        }
        for (std::uint64_t done = 0; done < entry.size;) {
          const std::size_t wanted = std::min<std::uint64_t>(piece, entry.size - done);
          const ssize_t got =
              ::pread(input, buffer.data(), wanted, static_cast<off_t>(entry.start + done));
          if (got <= 0 || ::write(output, buffer.data(), static_cast<std::size_t>(got)) != got) {
            std::abort();
          }
          done += static_cast<std::uint64_t>(got);
        }
        ::close(output);
      }
    });
  }
  return 0;
}
