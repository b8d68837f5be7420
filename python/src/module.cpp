// The extension module tovrik._tovrik: the library's archive, entries, fates
// and writer for the package tovrik, which documents and completes them.
#include "core.hpp"

PYBIND11_MODULE(_tovrik, module) {
  module.doc() = "The library under the package tovrik; import tovrik instead.";
  module.attr("__version__") = TOVRIK_VERSION;  // the project's, as CMake has it
  tovrik::python::bind_errors(module);
  tovrik::python::bind_archive(module);
  tovrik::python::bind_writer(module);
  tovrik::python::bind_words(module);
}
