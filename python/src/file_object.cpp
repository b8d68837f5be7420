// A Python binary file object (an io.BytesIO, an opened file) as the source
// an archive is read from, through its seek() and readinto().
#include <mutex>

#include "core.hpp"

namespace tovrik::python {

namespace {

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
    try {
      file_.attr("seek")(position);
      // A view of the library's buffer for as long as readinto() runs: it is
      // released after, so the file object cannot keep it.
      const auto view = py::reinterpret_steal<py::object>(PyMemoryView_FromMemory(
          reinterpret_cast<char*>(into), static_cast<Py_ssize_t>(size), PyBUF_WRITE));
      if (!view) {
        throw py::error_already_set();
      }
      const py::object got = file_.attr("readinto")(view);
      view.attr("release")();
      if (got.is_none()) {  // a non-blocking stream with nothing to give now
        error = std::make_error_code(std::errc::resource_unavailable_try_again);
        return 0;
      }
      const auto count = got.cast<std::size_t>();
      if (count > size) {
        error = std::make_error_code(std::errc::value_too_large);
        return 0;
      }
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

std::unique_ptr<Source> source_of(py::object file) {
  return std::make_unique<FileObjectSource>(std::move(file));
}

}  // namespace tovrik::python
