// What Python passes, as the library takes it: a number of threads, paths and
// names as the file system's bytes, and those bytes back as text.
#include <filesystem>
#include <string>

#include "core.hpp"

namespace tovrik::python {

// Turns Python arguments into the library's types, checking the type first so that a wrong one
// raises a TypeError naming what was given. Python's C calls answer null with an exception already
// set, which is thrown on as error_already_set. path_from and name_from encode str as text_of
// decodes it, so a name shown to Python comes back as the same bytes. The functions keep no state
// between calls, and need the GIL.
unsigned threads_from(const py::handle& threads) {
  if (threads.is_none()) {
    return 0;  // the library's default
  }
  // bool is a subclass of int: without the first test True would pass as 1 thread.
  if (PyBool_Check(threads.ptr()) != 0 || PyLong_Check(threads.ptr()) == 0) {
    throw py::type_error(
        "threads is an int or None, not " +
        py::str(py::type::handle_of(threads).attr("__name__")).cast<std::string>());
  }
  const auto count = py::reinterpret_borrow<py::int_>(threads);
  // Compared as Python ints, before the cast: -1 or 2**80 does not fit unsigned, and gets this
  // message with the range instead of a failed cast.
  if (count < py::int_(0) || count > py::int_(Archive::most_threads)) {
    throw py::value_error("threads is 0 to " + std::to_string(Archive::most_threads) + ", not " +
                          py::repr(threads).cast<std::string>());
  }
  return count.cast<unsigned>();
}

namespace {

std::string type_name_of(const py::handle& given) {
  return py::str(py::type::handle_of(given).attr("__name__")).cast<std::string>();
}

}  // namespace

std::int64_t integer_from(const py::handle& given, const char* what) {
  if (PyBool_Check(given.ptr()) != 0 || PyIndex_Check(given.ptr()) == 0) {
    throw py::type_error(std::string(what) + " is an int, not " + type_name_of(given));
  }
  // Returns a new reference, hence the steal, or null with what __index__ raised.
  const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(given.ptr()));
  if (!number) {
    throw py::error_already_set();
  }
  return number.cast<std::int64_t>();
}

bool flag_from(const py::handle& given, const char* what) {
  if (PyBool_Check(given.ptr()) == 0) {
    throw py::type_error(std::string(what) + " is True or False, not " + type_name_of(given));
  }
  // True is a single object and bool cannot be subclassed, so identity decides.
  return given.ptr() == Py_True;
}

py::iterable many_from(const py::handle& given, const char* what, const char* one) {
  // str and bytes are iterable, so the test below would let them through: "ab" would become the
  // paths "a" and "b".
  if (PyUnicode_Check(given.ptr()) != 0 || PyBytes_Check(given.ptr()) != 0 ||
      PyObject_HasAttrString(given.ptr(), "__fspath__") != 0) {
    throw py::type_error(std::string(what) + " is a list, not one " + type_name_of(given) + " (" +
                         one + ")");
  }
  if (!py::isinstance<py::iterable>(given)) {
    throw py::type_error(std::string(what) + " is an iterable (a list), not " +
                         type_name_of(given));
  }
  // No item is taken here, so a generator reaches the caller whole.
  return py::reinterpret_borrow<py::iterable>(given);
}

std::filesystem::path path_from(const py::handle& path) {
  // Gives str or bytes as they are, else what __fspath__ returns; another type is a TypeError.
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
  // The size is passed, so a zero byte does not end the text. Where the encoding is UTF-8 with
  // surrogate escapes, byte 0xFF becomes U+DCFF, which encodes back to 0xFF.
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(text);
}

std::string name_from(const py::handle& given) {
  auto name = py::reinterpret_borrow<py::object>(given);
  // Only an object with __fspath__ is converted; another type falls through to the TypeError
  // below, which words what a name may be.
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

}  // namespace tovrik::python
