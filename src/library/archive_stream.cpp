// An archive that comes as a stream: kept in a private temporary file as it
// comes, then read at positions like any other.
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "paths.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/error.hpp"

namespace tovrik {

namespace {

// The temporary file that holds the stream's bytes, read at positions; it
// goes when the Source does. (Declared in this order, the file goes before
// the folder it is in.)
class KeptStream final : public Source {
 public:
  KeptStream(std::unique_ptr<platform::Directory> folder, platform::NewFile kept,
             platform::File reading, std::uint64_t size)
      : folder_(std::move(folder)),
        kept_(std::move(kept)),
        reading_(std::move(reading)),
        size_(size) {}
  KeptStream(const KeptStream&) = delete;
  KeptStream& operator=(const KeptStream&) = delete;
  KeptStream(KeptStream&&) = delete;
  KeptStream& operator=(KeptStream&&) = delete;
  ~KeptStream() override = default;

  std::uint64_t size(std::error_code& /*error*/) override { return size_; }
  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& error) const override {
    const platform::File& from = reading_.is_open() ? reading_ : kept_.file();
    const platform::IoResult got = platform::read_at(from, {into, size}, position);
    error = got.error;
    return got.bytes;
  }

 private:
  std::unique_ptr<platform::Directory> folder_;  // where kept_ looks for it, so it stays put
  platform::NewFile kept_;
  platform::File reading_;  // a named temporary's second handle, which reads
  std::uint64_t size_;
};

}  // namespace

Archive Archive::from_stream(std::string name, const std::filesystem::path& stream,
                             const Options& options) {
  std::error_code error;
  platform::File input;
  if (!stream.empty()) {
    paths::refuse_unopenable(stream);
    input = platform::open_for_reading(stream, error);
    if (!input.is_open()) {
      throw Error(name, error);
    }
  }
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) {
    throw Error(name, "no temporary folder to keep it in: " + error.message(), error);
  }
  auto folder = std::make_unique<platform::Directory>(platform::Directory::open(temporary, error));
  if (!folder->is_open()) {
    throw Error(platform::display(temporary), error);
  }
  platform::NewFile kept = platform::NewFile::temporary(*folder, error);
  if (!kept.is_open()) {
    throw Error(platform::display(temporary), error);
  }
  std::vector<unsigned char> buffer(std::size_t{256} * 1024);
  std::uint64_t size = 0;
  for (;;) {
    const platform::IoResult got =
        stream.empty() ? platform::read_standard_input(buffer) : platform::read_next(input, buffer);
    if (got.error) {
      throw Error(name, got.error);
    }
    if (got.bytes == 0) {
      break;
    }
    const platform::IoResult put = platform::write_all(kept.file(), {buffer.data(), got.bytes});
    if (put.error) {  // the temporary folder is what fills
      throw Error(platform::display(temporary), put.error);
    }
    size += got.bytes;
  }
  platform::File reading;  // an unnamed file was opened to read too; a named one to write only
  if (!kept.name().empty()) {
    reading = folder->open_file(kept.name(), error);
    if (!reading.is_open()) {
      throw Error(platform::display(temporary / kept.name()), error);
    }
  }
  return {
      std::move(name),
      std::make_unique<KeptStream>(std::move(folder), std::move(kept), std::move(reading), size),
      options};
}

}  // namespace tovrik
