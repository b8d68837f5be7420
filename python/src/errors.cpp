// The library's Error as a Python exception, and the exceptions that file
// objects raise kept for the calls they stopped.
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "core.hpp"
#include "tovrik/interruptions.hpp"

namespace tovrik::python {

namespace {

// The code of a failure that a file object raised as a Python exception.
class RaisedCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "tovrik.python"; }
  [[nodiscard]] std::string message(int /*value*/) const override {
    return "the file object raised an exception";
  }
};

// Categories compare by address, so this one object is what marks a code as coming from
// keep_raised().
const RaisedCategory raised_category;

// The exceptions a file object raised in this thread, each waiting to be
// raised in place of the library's Error that carries its number as its code
// (strong references). An exception that stopped a blocking call for a
// signal's handler waits beside them for the Error of the interrupted call.
struct Kept {
  PyObject* exception = nullptr;
  bool fatal = false;  // no error but a stop: KeyboardInterrupt, SystemExit, MemoryError...
};
thread_local std::map<int, Kept> kept_here;           // NOLINT(*-avoid-non-const-global-variables)
thread_local int last_kept = 0;                       // NOLINT(*-avoid-non-const-global-variables)
thread_local PyObject* signal_raised_here = nullptr;  // NOLINT(*-avoid-non-const-global-variables)

// The exception raised, with its traceback, as a strong reference.
PyObject* exception_of(py::error_already_set& raised) {
  PyObject* value = raised.value().inc_ref().ptr();
  if (raised.trace()) {
    PyException_SetTraceback(value, raised.trace().ptr());
  }
  return value;
}

// The errno of a failure the system reported, or None.
py::object errno_of(std::error_code code) {
  if (!code) {
    return py::none();
  }
  // System codes with a portable meaning map to the generic category, whose values are errno
  // numbers. A category that does not map its codes, such as the one above, gives None.
  const std::error_condition condition = code.default_error_condition();
  if (condition.category() != std::generic_category()) {
    return py::none();
  }
  return py::int_(condition.value());
}

}  // namespace

std::error_code keep_raised(py::error_already_set& raised) {
  PyObject* value = exception_of(raised);
  // What is no Exception (KeyboardInterrupt, SystemExit, GeneratorExit), and
  // MemoryError, stops the whole call whatever it was asked to go on past.
  const bool fatal = PyErr_GivenExceptionMatches(value, PyExc_Exception) == 0 ||
                     PyErr_GivenExceptionMatches(value, PyExc_MemoryError) != 0;
  last_kept = last_kept == std::numeric_limits<int>::max() ? 1 : last_kept + 1;
  const auto [place, fresh] = kept_here.try_emplace(last_kept, Kept{value, fatal});
  if (!fresh) {  // one left from long ago, never raised
    Py_XDECREF(place->second.exception);
    place->second = Kept{value, fatal};
  }
  return {last_kept, raised_category};
}

bool is_fatal(const Error& error) {
  if (error.code().category() != raised_category) {
    return false;
  }
  const auto found = kept_here.find(error.code().value());
  return found != kept_here.end() && found->second.fatal;
}

bool stop_for_signals() {
  const PyGILState_STATE gil = PyGILState_Ensure();
  const bool stop = PyErr_CheckSignals() != 0;
  if (stop) {
    py::error_already_set raised;
    Py_XDECREF(signal_raised_here);
    signal_raised_here = exception_of(raised);
  }
  PyGILState_Release(gil);
  return stop;
}

py::object python_error(const Error& error) {
  if (error.code().category() == raised_category) {
    const auto found = kept_here.find(error.code().value());
    if (found != kept_here.end()) {
      PyObject* exception = found->second.exception;
      kept_here.erase(found);
      return py::reinterpret_steal<py::object>(exception);
    }
  }
  if (error.code() == std::errc::interrupted && signal_raised_here != nullptr) {
    return py::reinterpret_steal<py::object>(std::exchange(signal_raised_here, nullptr));
  }
  return py::module_::import("tovrik").attr("_error")(
      text_of(error.subject()), text_of(error.reason()), errno_of(error.code()));
}

namespace {

// The lock a commit on this thread holds while it hands the archive to a file
// object's write(), if one does.
// NOLINTNEXTLINE(*-avoid-non-const-global-variables): one per thread, by design
thread_local const std::shared_mutex* writing_under = nullptr;

}  // namespace

WritingUnder::WritingUnder(const std::shared_mutex& lock)
    : before_(std::exchange(writing_under, &lock)) {}

WritingUnder::~WritingUnder() { writing_under = before_; }

void refuse_reentry(const std::shared_mutex& lock) {
  if (writing_under == &lock) {
    PyErr_SetString(PyExc_RuntimeError,
                    "reentrant call: the writer is handing the archive to its file object, "
                    "whose write() cannot use the writer or its base meanwhile");
    throw py::error_already_set();
  }
}

void refuse_reentry(const Core& core) {
  refuse_reentry(core.lock);
  if (inside_calls_of(core.source)) {
    PyErr_SetString(PyExc_RuntimeError,
                    "reentrant call: the archive is reading its file object, whose methods "
                    "cannot use the archive meanwhile");
    throw py::error_already_set();
  }
}

void bind_errors(py::module_& /*module*/) {
  // A blocking open or read (a FIFO's open waits for a writer) lets Python
  // run its signal handlers: Ctrl-C stops it as KeyboardInterrupt.
  set_interrupted_call_check(stop_for_signals);
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      std::rethrow_exception(std::move(thrown));
    } catch (const Error& error) {
      const py::object made = python_error(error);
      PyErr_SetObject(py::type::handle_of(made).ptr(), made.ptr());
    }
  });
}

}  // namespace tovrik::python
