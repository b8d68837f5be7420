// A Python binary file object (an io.BytesIO, an opened file) as the source
// an archive is read from, through its seek() and readinto().
#include <cstring>
#include <mutex>
#include <utility>

#include "core.hpp"

namespace tovrik::python {

namespace {

// The file object source whose method this thread is calling now, if any.
thread_local const Source* calling_now = nullptr;  // NOLINT(*-avoid-non-const-global-variables)

// Marks a call into the file object's methods for as long as it runs.
class Calling {
 public:
  explicit Calling(const Source* source) : before_(std::exchange(calling_now, source)) {}
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;
  Calling(Calling&&) = delete;
  Calling& operator=(Calling&&) = delete;
  ~Calling() { calling_now = before_; }

 private:
  const Source* before_;
};

class FileObjectSource final : public Source {
 public:
  explicit FileObjectSource(py::object file) : file_(std::move(file)) {}
  FileObjectSource(const FileObjectSource&) = delete;
  FileObjectSource& operator=(const FileObjectSource&) = delete;
  FileObjectSource(FileObjectSource&&) = delete;
  FileObjectSource& operator=(FileObjectSource&&) = delete;
  ~FileObjectSource() override {
    // The library may let go of it without the GIL.
    const PyGILState_STATE gil = PyGILState_Ensure();
    file_.dec_ref();
    file_.release();
    PyGILState_Release(gil);
  }

  std::uint64_t size(std::error_code& error) override {
    const std::unique_lock turn = take_turn();
    const py::gil_scoped_acquire gil;
    const Calling calling(this);
    try {
      return file_.attr("seek")(0, 2).cast<std::uint64_t>();
    } catch (py::error_already_set& raised) {
      error = keep_raised(raised);
    } catch (const py::cast_error&) {
      error = std::make_error_code(std::errc::invalid_seek);
    }
    return 0;
  }

  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& error) const override {
    const std::unique_lock turn = take_turn();
    const py::gil_scoped_acquire gil;
    const Calling calling(this);
    try {
      file_.attr("seek")(position);
      // A buffer of Python's own, whose bytes are copied out once readinto()
      // returns: a file object that keeps it (or a slice of a view of it)
      // keeps memory Python owns, which the module never reads again.
      const auto buffer = py::reinterpret_steal<py::object>(
          PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
      if (!buffer) {
        throw py::error_already_set();
      }
      const py::object got = file_.attr("readinto")(buffer);
      if (got.is_none()) {  // a non-blocking stream with nothing to give now
        error = std::make_error_code(std::errc::resource_unavailable_try_again);
        return 0;
      }
      const auto count = got.cast<std::size_t>();
      if (count > size || count > static_cast<std::size_t>(PyByteArray_Size(buffer.ptr()))) {
        error = std::make_error_code(std::errc::value_too_large);
        return 0;
      }
      std::memcpy(into, PyByteArray_AsString(buffer.ptr()), count);
      return count;
    } catch (py::error_already_set& raised) {
      error = keep_raised(raised);
    } catch (const py::cast_error&) {
      error = std::make_error_code(std::errc::invalid_argument);
    }
    return 0;
  }

 private:
  // Seeking and reading move one position: one caller at a time. The turn is
  // taken without the GIL, so that the caller that has it can take the GIL.
  std::unique_lock<std::mutex> take_turn() const {
    if (PyGILState_Check() != 0) {
      const py::gil_scoped_release released;
      return std::unique_lock(turn_);
    }
    return std::unique_lock(turn_);
  }

  py::object file_;
  mutable std::mutex turn_;
};

}  // namespace

bool inside_calls_of(const Source* source) { return source != nullptr && calling_now == source; }

std::unique_ptr<Source> source_of(py::object file) {
  return std::make_unique<FileObjectSource>(std::move(file));
}

}  // namespace tovrik::python
