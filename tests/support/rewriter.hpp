// A file rewritten in place at the same size, with two contents by turns, as
// fast as a second thread can until the object goes: a log or a database
// being written while a program packs it. Portable, so the same race runs on
// every system.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tovrik::testing {

class Rewriter {
 public:
  // The contents are not copied (so that the writes begin at once): they
  // must outlive the object. With settled, the constructor returns once the
  // first write is done, so that the file has changed by then.
  Rewriter(const std::filesystem::path& file, const std::string& first, const std::string& second,
           bool settled = false)
      : worker_([this, file, &first, &second](const std::stop_token& stop) {
          std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
          for (bool flip = false; !stop.stop_requested(); flip = !flip) {
            const std::string& bytes = flip ? second : first;
            out.seekp(0);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            written_.store(true);
          }
        }) {
    while (settled && !written_.load()) {
      std::this_thread::yield();
    }
  }

 private:
  std::atomic<bool> written_{false};
  std::jthread worker_;  // stopped and joined when the object goes (after written_ is made)
};

}  // namespace tovrik::testing
