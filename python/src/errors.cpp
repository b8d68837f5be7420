// The library's Error as a Python exception, and the conversions of paths and
// names between Python and the file system's bytes.
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "core.hpp"
#include "tovrik/interruptions.hpp"

namespace tovrik::python {

unsigned threads_from(const py::handle& threads) {
  if (threads.is_none()) {
    return 0;  // the library's default
  }
  if (PyBool_Check(threads.ptr()) != 0 || PyLong_Check(threads.ptr()) == 0) {
    throw py::type_error(
        "threads is an int or None, not " +
        py::str(py::type::handle_of(threads).attr("__name__")).cast<std::string>());
  }
  const auto count = py::reinterpret_borrow<py::int_>(threads);
  if (count < py::int_(0) || count > py::int_(Archive::most_threads)) {
    throw py::value_error("threads is 0 to " + std::to_string(Archive::most_threads) + ", not " +
                          py::repr(threads).cast<std::string>());
  }
  return count.cast<unsigned>();
}

std::filesystem::path path_from(const py::handle& path) {
  const auto spelled = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!spelled) {
    throw py::error_already_set();
  }
  if (PyBytes_Check(spelled.ptr()) != 0) {
    return {std::string(spelled.cast<py::bytes>())};
  }
  const auto bytes = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(spelled.ptr()));
  if (!bytes) {
    throw py::error_already_set();
  }
  return {std::string(bytes.cast<py::bytes>())};
}

py::str text_of(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(text);
}

std::string name_from(const py::handle& given) {
  auto name = py::reinterpret_borrow<py::object>(given);
  if (PyBytes_Check(name.ptr()) == 0 && PyUnicode_Check(name.ptr()) == 0 &&
      py::hasattr(name, "__fspath__")) {
    name = py::reinterpret_steal<py::object>(PyOS_FSPath(name.ptr()));
    if (!name) {
      throw py::error_already_set();
    }
  }
  if (PyBytes_Check(name.ptr()) != 0) {
    return name.cast<std::string>();
  }
  if (PyUnicode_Check(name.ptr()) == 0) {
    throw py::type_error("a name is bytes, str or os.PathLike, not " +
                         std::string(py::str(py::type::handle_of(name).attr("__name__"))));
  }
  const auto bytes = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(name.ptr()));
  if (!bytes) {
    throw py::error_already_set();
  }
  return bytes.cast<std::string>();
}

namespace {

// The code of a failure that a file object raised as a Python exception.
class RaisedCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "tovrik.python"; }
  [[nodiscard]] std::string message(int /*value*/) const override {
    return "the file object raised an exception";
  }
};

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

void refuse_reentry(const Core& core) {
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
