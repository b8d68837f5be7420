// What the bindings share: an archive as Python holds it, its entries as
// Python sees them, and the translation of the library's Error.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "tovrik/archive.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::python {

namespace py = pybind11;

// An open archive, shared by the Python Archive and its entries: made empty
// (closed, holding no archive) and then opened, so that an Archive whose
// open failed holds nothing a later call could reach. It is owned
// here until a Writer takes it as its base; from then on the writer owns it
// and closes it at commit, and this reads through the writer. Calls into the
// library run without the GIL: reads, fates and extraction may run from many
// threads at once, as the library allows, and each holds `lock` shared;
// closing and the writer's calls, which may close the file, hold it alone.
struct Core {
  std::optional<Archive> own;
  std::shared_ptr<Writer> writer;  // the writer that took it as its base
  bool closed = true;              // read and written only with the GIL held
  std::shared_mutex lock;
  std::atomic<bool> file_closed{false};  // set under `lock` alone, as the file is closed
  const Source* source = nullptr;        // the file object it is read through, if one

  // The archive; ValueError when there never was one (its open failed), as a
  // file object that was never opened would say.
  [[nodiscard]] const Archive& archive() const {
    if (writer) {
      return *writer->base();
    }
    if (!own) {
      throw py::value_error("the archive was never opened");
    }
    return *own;
  }
};

// An entry as Python sees it: its index in the table of its archive.
struct PyEntry {
  std::shared_ptr<Core> core;
  std::uint32_t index = 0;

  [[nodiscard]] Entry entry() const { return core->archive().entry(index); }
};

// What unpacking in a directory would do with an entry, as `list --json` words it.
struct PyFate {
  PyEntry entry;
  Fate fate = Fate::written;
  std::optional<std::uint32_t> replaced_by;
  std::string reason;

  [[nodiscard]] Classified classified() const {
    return {.entry = entry.entry(), .fate = fate, .replaced_by = replaced_by, .reason = reason};
  }
};

// A path from Python (str, bytes or os.PathLike), as the file system's bytes.
std::filesystem::path path_from(const py::handle& path);
// A count of threads from Python, as the library reads one
// (Archive::threads_for): None or 0 for its default, or an int up to
// Archive::most_threads (ValueError otherwise; TypeError for another type,
// bool among them).
unsigned threads_from(const py::handle& threads);
// An int argument (anything with __index__, never a bool), or TypeError
// "WHAT is an int, not TYPE".
std::int64_t integer_from(const py::handle& given, const char* what);
// A bool argument, or TypeError "WHAT is True or False, not TYPE".
bool flag_from(const py::handle& given, const char* what);
// An iterable argument of several things (paths, patterns): TypeError for a
// lone str, bytes or path, whose letters would be taken one by one ("WHAT is
// a list, not one str (ONE)"), and for what is no iterable.
py::iterable many_from(const py::handle& given, const char* what, const char* one);
// Bytes as Python shows a file name: decoded as the file system's encoding,
// with undecodable bytes as surrogate escapes.
py::str text_of(const std::string& bytes);
// An entry name from Python: bytes as they are, str encoded back as text_of
// decodes it, an os.PathLike as what it spells.
std::string name_from(const py::handle& given);

// Registers the translation of the library's Error for every binding: a
// tovrik.Error, as the OSError subclass of its errno where it has one, or as
// tovrik.RefusedError (a ValueError too) where the library refused what it was
// given. The exception classes live in the package's Python part.
void bind_errors(py::module_& module);
// The Python exception for a library Error, made but not raised: for an
// Error that carries keep_raised()'s code, the exception kept.
py::object python_error(const Error& error);
// Keeps the exception a file object raised in this thread and returns the
// code a Source gives for it, so that the library's Error, when it reaches
// Python, raises that exception instead.
std::error_code keep_raised(py::error_already_set& raised);
// Whether the Error carries an exception kept that is no error but a stop
// (KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError): a call that
// goes on past failing entries stops at it, and it comes out as it is.
bool is_fatal(const Error& error);
// For a blocking call that a signal interrupted: runs Python's signal
// handlers (with the GIL); true, keeping what a handler raised for the
// interrupted call's Error to raise, when one did.
bool stop_for_signals();

// A binary file object as the source an archive is read from, through its
// seek() and readinto(), one call at a time.
std::unique_ptr<Source> source_of(py::object file);
// Whether this thread is inside a call to that source's file object now.
bool inside_calls_of(const Source* source);
// RuntimeError for a call made on an archive from inside its own file
// object's seek() or readinto(), or from inside the write() of a file object
// a writer that holds its lock writes to, which would wait for itself for
// ever.
void refuse_reentry(const Core& core);
// The same for a call that takes `lock`: a writer's (or its base's).
void refuse_reentry(const std::shared_mutex& lock);
// Marks, for as long as it lives, that this thread holds `lock` while a file
// object's write() runs, so that a call back in that takes it is refused.
class WritingUnder {
 public:
  explicit WritingUnder(const std::shared_mutex& lock);
  WritingUnder(const WritingUnder&) = delete;
  WritingUnder& operator=(const WritingUnder&) = delete;
  WritingUnder(WritingUnder&&) = delete;
  WritingUnder& operator=(WritingUnder&&) = delete;
  ~WritingUnder();

 private:
  const std::shared_mutex* before_;
};

void bind_archive(py::module_& module);
void bind_words(py::module_& module);
void bind_writer(py::module_& module);

// Runs body without the GIL, holding the core's lock shared (a read) or
// alone. (A library Error it throws reaches Python through the translation
// bind_errors registers.)
template <typename Body>
auto unlocked(Core& core, Body&& body) {
  refuse_reentry(core);
  const py::gil_scoped_release released;
  const std::shared_lock held(core.lock);
  return body();
}

// As unlocked, for a call that reads the archive's file: one that finds the
// file closed meanwhile (a close() from another thread) raises ValueError, as
// a closed file does.
template <typename Body>
auto unlocked_reading(Core& core, Body&& body) {
  refuse_reentry(core);
  const py::gil_scoped_release released;
  const std::shared_lock held(core.lock);
  if (core.file_closed) {
    throw py::value_error("I/O operation on a closed archive");
  }
  return body();
}

template <typename Body>
auto unlocked_alone(Core& core, Body&& body) {
  refuse_reentry(core);
  const py::gil_scoped_release released;
  const std::lock_guard held(core.lock);
  return body();
}

}  // namespace tovrik::python
