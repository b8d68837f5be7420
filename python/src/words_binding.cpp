// The listing's words, for `python3 -m tovrik`: the library's, so that the
// module says what tovrik-tool says.
#include <pybind11/stl.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core.hpp"
#include "tovrik/words.hpp"

namespace tovrik::python {

namespace {

// Gives Python the library's wording functions under underscored names, doing only the conversions
// between the two. A PyFate becomes the library's Classified on each call, its entry looked up
// again through the archive it shares, so an archive that was never opened raises ValueError here
// too. The functions hold the GIL throughout.
std::vector<Classified> classified(const std::vector<PyFate>& fates) {
  std::vector<Classified> all;
  all.reserve(fates.size());
  std::transform(fates.begin(), fates.end(), std::back_inserter(all),
                 [](const PyFate& fate) { return fate.classified(); });
  return all;
}

}  // namespace

void bind_words(py::module_& module) {
  module.def("_fate_words", [] {  // every fate's word, in the library's order
    py::list words;
    // Counts up from 0 until the library has no word for the number, so a word's place in the list
    // is its fate's value. This needs fates numbered without gaps and none whose own word is
    // "unknown": a gap would cut the list short.
    for (int k = 0;; ++k) {
      const std::string_view word = fate_word(static_cast<Fate>(k));
      if (word == "unknown") {
        return words;
      }
      words.append(py::str(std::string(word)));
    }
  });
  module.def("_describe", [](const PyFate& fate) { return text_of(describe(fate.classified())); });
  module.def("_listing_heading", [](bool extracting, bool into_directory) {
    using Judged = Archive::ClassifyOptions::Run;
    return listing_heading({.run = extracting ? Judged::extract : Judged::unpack,
                            .directory = into_directory ? "DIR" : "",
                            .keep_existing = false});
  });
  // Bytes in and out: a std::string returned as it is would be decoded as UTF-8, and raise for a
  // row that is not.
  module.def("_listing_row", [](const PyFate& fate, const py::bytes& shown) {
    return py::bytes(listing_row(fate.classified(), std::string(shown)));
  });
  module.def("_listing_summary",
             [](const std::vector<PyFate>& fates) { return listing_summary(classified(fates)); });
  // None when there is nothing to report, else the pair (words, problem).
  module.def("_test_finding", [](const PyFate& fate) -> py::object {
    const std::optional<Finding> finding = test_finding(fate.classified());
    if (!finding) {
      return py::none();
    }
    return py::make_tuple(text_of(finding->words), finding->problem);
  });
  // Made only for its effect and its errors, and let go on return; path_from runs first, so a
  // wrong type raises before a directory is made.
  module.def("_check_destination", [](const py::handle& directory) {
    // made if missing, or an Error as extraction would raise
    const Destination opened(path_from(directory), Destination::Missing::make);
  });
  module.def("_left_out_words", [](const LeftOut& out, bool skipping) {
    return text_of(left_out_words(out, skipping));
  });
  module.def("_masked", [](const py::bytes& text) {
    return py::bytes(masked_for_terminal(std::string(text)));
  });
}

}  // namespace tovrik::python
