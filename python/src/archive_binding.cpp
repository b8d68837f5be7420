// tovrik._Archive (the package's Archive builds on it), Entry and Fate.
#include <pybind11/stl.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core.hpp"

namespace tovrik::python {

namespace {

// Exposes an archive, its entries and their fates to Python, turning arguments into C++ values and
// results back into Python objects. The archive sits in a Core shared by pointer; an entry handed
// to Python is that pointer and a table index, so it stays usable after its _Archive object is
// gone. A new Core holds no archive until _open or _open_file puts one there. Calls that read
// bytes first check the closed flag, then read through read_entry or unlocked_reading, while
// close() sets file_closed first and closed after it.
struct EntryIterator {
  std::shared_ptr<Core> core;
  // Index of the entry the next step hands out. With 2 entries the steps give 0 and 1, then it
  // stays at 2 and each further step stops again.
  std::uint32_t next = 0;
};

// The entry, which must be one of this archive's.
Entry own_entry(const Core& core, const PyEntry& entry) {
  // Compares the Cores by address, not the files: two archives opened on one path have two Cores,
  // and each refuses the other's entries. An index means something only in its own table, so
  // without this test a foreign entry would quietly pick whatever sits at that index here.
  if (entry.core.get() != &core) {
    throw py::value_error("the entry is not one of this archive's");
  }
  return entry.entry();
}

// Below this many bytes a read keeps the GIL: it takes a few microseconds
// from the page cache, less than letting the GIL go and taking it back, which
// makes threads that read small entries wait on each other.
constexpr std::size_t small_read = std::size_t{64} * 1024;

// Reads up to size bytes of an entry from position `from`, as many as arrive.
std::size_t read_entry(Core& core, const Entry& entry, std::uint64_t from, unsigned char* into,
                       std::size_t size) {
  // Shared by both ways of reading below. A short read is not taken as the end: for size 10, a
  // read that gives 6 bytes is followed by one for 4 at from + 6, stored at into + 6. For size 0
  // the loop never runs and the result is 0.
  const auto body = [&] {
    std::size_t done = 0;
    while (done < size) {
      const std::size_t got = core.archive().read(entry, from + done, into + done, size - done);
      // Zero bytes means nothing more will come. Without this exit the loop would ask for the same
      // position forever; the caller learns of it from a count below size.
      if (got == 0) {
        break;
      }
      done += got;
    }
    return done;
  };
  // The limit is included: a read of exactly 65536 bytes still tries the short way, one of 65537
  // does not.
  if (size <= small_read) {
    // With the GIL, but never waiting for the lock with it (a commit holds
    // the lock for long): then as any read.
    const std::shared_lock held(core.lock, std::try_to_lock);
    if (held.owns_lock()) {
      // close() sets file_closed before it sets closed, so a reader that passed check_open in
      // between still finds the file closed here. It has to be looked at with the lock held, or it
      // could change before body() runs.
      if (core.file_closed) {
        throw py::value_error("I/O operation on a closed archive");
      }
      return body();
    }
  }
  // Reached by large reads and by small ones that did not get the lock at once.
  return unlocked_reading(core, body);
}

// Reading needs an open archive, as a Python file does.
void check_open(const Core& core) {
  if (core.closed) {
    throw py::value_error("I/O operation on a closed archive");
  }
}

// The bytes of an entry from position on: size of them, or all the file holds
// when size is negative; fewer where the file holds fewer.
PyEntry entry_named(const std::shared_ptr<Core>& core, const py::handle& name);

// The entry `what` stands for: an Entry, which must be one of this archive's,
// or the last entry of a name.
Entry entry_of(const std::shared_ptr<Core>& core, const py::handle& what) {
  // An Entry is tested first, since anything else is treated as a name. An Entry of another
  // archive gives ValueError, a name the table lacks KeyError.
  if (py::isinstance<PyEntry>(what)) {
    return own_entry(*core, what.cast<const PyEntry&>());
  }
  return entry_named(core, what).entry();
}

// Fills a new bytes object in place, so the data is not copied a second time. Either the whole
// count arrives or an exception is raised; a partly filled object never reaches Python.
py::bytes read(const std::shared_ptr<Core>& shared, const py::handle& what,
               const py::handle& position_given, const py::handle& size_given) {
  const std::int64_t from = integer_from(position_given, "position");
  const std::int64_t size = integer_from(size_given, "size");
  // A negative position is refused and not counted from the end; a negative size, in contrast,
  // means up to the end. The test comes before the cast, which would turn -1 into a huge offset.
  if (from < 0) {
    throw py::value_error("position is 0 or more, not " + std::to_string(from));
  }
  const auto position = static_cast<std::uint64_t>(from);
  // The entry is settled before the open check, so an Entry of another archive is reported as such
  // even when this archive is closed.
  const Entry entry = entry_of(shared, what);
  Core& core = *shared;
  check_open(core);
  // Bounded by present, the bytes the file really holds, and not by size, so an entry that is cut
  // short reads up to its cut. The comparison guards the unsigned subtraction: with present 100,
  // position 40 leaves 60, while position 120 gives 0 and does not wrap round.
  const std::uint64_t left = position < entry.present ? entry.present - position : 0;
  // With 60 bytes left, size -1 gives 60, size 25 gives 25 and size 500 gives 60. Memory is
  // therefore taken for what is there, however large a size was asked for.
  const auto count =
      static_cast<std::size_t>(size < 0 ? left : std::min(left, static_cast<std::uint64_t>(size)));
  // Given no source, Python leaves the contents of the new object unset, so the count bytes must
  // all be written before it is returned.
  auto bytes = py::reinterpret_steal<py::bytes>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count)));
  if (!bytes) {
    throw py::error_already_set();
  }
  auto* into = reinterpret_cast<unsigned char*>(PyBytes_AsString(bytes.ptr()));
  // For a count of 0 the comparison is false, so reading at or past the end returns empty bytes
  // and no error.
  if (read_entry(core, entry, position, into, count) < count) {
    // EIO, as extraction says it: the file no longer holds what its table says.
    throw Error(entry.name, "the archive changed while being read",
                std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

// The form for a buffer the caller owns. Unlike read(), it does not raise when fewer bytes arrive:
// it returns how many were stored, 0 at or past the end, and the caller must look at that number.
std::size_t read_into(Core& core, const PyEntry& wanted, std::uint64_t position,
                      const py::buffer& buffer) {
  const Entry entry = own_entry(core, wanted);
  check_open(core);
  // Asks for a writable view, so a read-only object such as bytes is refused here. The view is
  // held until the function returns, which keeps a bytearray from being resized while it is
  // filled.
  const py::buffer_info into = buffer.request(true);
  // The buffer's size counts items, not bytes: 10 items of 4 bytes make room for 40. With 25 bytes
  // left in the entry, 25 are asked for and the rest of the buffer is not touched.
  const auto room =
      static_cast<std::uint64_t>(into.size) * static_cast<std::uint64_t>(into.itemsize);
  const std::uint64_t left = position < entry.present ? entry.present - position : 0;
  return read_entry(core, entry, position, static_cast<unsigned char*>(into.ptr),
                    static_cast<std::size_t>(std::min(room, left)));
}

// The index is signed so that it can count from the end as a Python list's does.
PyEntry entry_at(const std::shared_ptr<Core>& core, std::int64_t index) {
  const auto count = static_cast<std::int64_t>(core->archive().entries().size());
  // With 3 entries, -1 becomes 2 and -3 becomes 0; -4 becomes -1 and is refused, as 3 is. In an
  // empty table every index is refused. The message quotes the index as it was given, not the
  // shifted one.
  const std::int64_t at = index < 0 ? index + count : index;
  if (at < 0 || at >= count) {
    throw py::index_error("no entry " + std::to_string(index) + " in the table");
  }
  return {core, static_cast<std::uint32_t>(at)};
}

PyEntry entry_named(const std::shared_ptr<Core>& core, const py::handle& name) {
  // Turned into a C++ string first, so that the lookup below touches no Python object.
  const std::string wanted = name_from(name);
  const std::optional<std::uint32_t> found =
      unlocked(*core, [&] { return core->archive().last_named(wanted); });
  if (!found) {
    PyErr_SetObject(PyExc_KeyError, name.ptr());  // KeyError(name), as a dict says it
    throw py::error_already_set();
  }
  return {core, *found};
}

// The run a fates() call asks of: "unpack" (tovrik in directory) or
// "extract" (below directory, or into an empty one for None).
Archive::ClassifyOptions judged_run(const py::handle& directory, const std::string& run,
                                    bool keep) {
  using Judged = Archive::ClassifyOptions::Run;
  // Compared exactly, so "Unpack" is refused too. Both checks come before the directory is
  // converted.
  if (run != "unpack" && run != "extract") {
    throw py::value_error(R"(run is "unpack" or "extract", not ")" + run + "\"");
  }
  if (run == "unpack" && (directory.is_none() || keep)) {
    throw py::value_error("unpacking is asked of a directory, and keeps nothing");
  }
  // None becomes an empty path, which stands for an empty directory. So "extract", None and keep
  // give the extract run, an empty path and keep_existing true.
  return {.run = run == "unpack" ? Judged::unpack : Judged::extract,
          .directory = directory.is_none() ? std::filesystem::path() : path_from(directory),
          .keep_existing = keep};
}

// Gives one Fate for each entry classified, in the order classify() returns them; the "fate"
// method counts on that order when it picks by table index.
std::vector<PyFate> fates(const std::shared_ptr<Core>& core, const py::handle& directory,
                          const std::string& run, bool keep) {
  const Archive::ClassifyOptions judged = judged_run(directory, run, keep);
  const std::vector<Classified> classified =
      unlocked(*core, [&] { return core->archive().classify(judged); });
  std::vector<PyFate> fates;
  fates.reserve(classified.size());
  std::transform(classified.begin(), classified.end(), std::back_inserter(fates),
                 [&](const Classified& c) {
                   return PyFate{{core, c.entry.index}, c.fate, c.replaced_by, c.reason};
                 });
  return fates;
}

// The entries that `what` (an Entry, a name, or an iterable of them) names, in
// table order, each once; a name stands for its last entry.
std::vector<std::uint32_t> chosen(const std::shared_ptr<Core>& core, const py::handle& what) {
  // This list is passed on as it comes, without the sorting and removal of duplicates that the
  // other way ends with.
  if (what.is_none()) {
    return unlocked(*core, [&] { return core->archive().last_of_each_name(); });
  }
  std::vector<std::uint32_t> chosen;
  // Throws at the first thing that is no entry of this archive. Callers finish choosing before
  // they write, so one bad name in a list means that nothing is extracted.
  const auto add = [&](const py::handle& one) {
    if (py::isinstance<PyEntry>(one)) {
      chosen.push_back(own_entry(*core, one.cast<const PyEntry&>()).index);
    } else {
      chosen.push_back(entry_named(core, one).index);
    }
  };
  // These must be tested before iterables, because str and bytes are iterable themselves: "abc"
  // would otherwise be taken as the three names "a", "b" and "c".
  if (py::isinstance<PyEntry>(what) || py::isinstance<py::str>(what) ||
      py::isinstance<py::bytes>(what) || py::hasattr(what, "__fspath__")) {
    add(what);
  } else if (!py::isinstance<py::iterable>(what)) {
    throw py::type_error(
        "an entry is an Entry, a name (bytes, str or os.PathLike) or an "
        "iterable of them, not " +
        std::string(Py_TYPE(what.ptr())->tp_name));
  } else {
    // An empty iterable is no error: it chooses nothing, and the callers then extract nothing.
    for (const py::handle one : py::iter(what)) {
      add(one);
    }
  }
  // std::unique drops only neighbours that are equal, so sorting has to come first: 4, 1, 4
  // becomes 1, 4, 4 and then 1, 4. An Entry and a name that lead to the same record fall together
  // here too.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

// Stops at the first entry that fails: the exception leaves the loop and the list of those already
// written is lost with it, though the loop does not take their files back. extract_each is the
// form that goes on.
std::vector<PyEntry> extract(const std::shared_ptr<Core>& core, const py::handle& what,
                             const py::handle& directory, bool keep) {
  check_open(*core);
  // Names are resolved, and the directory converted, before the Destination below is made, so an
  // unknown name raises before a missing directory is created.
  const std::vector<std::uint32_t> indices = chosen(core, what);
  const std::filesystem::path where = path_from(directory);
  const std::vector<std::uint32_t> written = unlocked_reading(*core, [&] {
    Destination destination(where, Destination::Missing::make);
    std::vector<std::uint32_t> made;
    for (const std::uint32_t index : indices) {
      const Entry entry = core->archive().entry(index);
      // An existing file that was kept is not an error, but it is left out of the list returned.
      if (core->archive().extract(entry, destination, {.keep_existing = keep}) ==
          Archive::Extracted::written) {
        made.push_back(index);
      }
    }
    return made;
  });
  std::vector<PyEntry> entries;
  entries.reserve(written.size());
  std::transform(written.begin(), written.end(), std::back_inserter(entries),
                 [&](std::uint32_t index) {
                   return PyEntry{core, index};
                 });
  return entries;
}

// Extracts every chosen entry, going on past those that are not written:
// the entries written, and (entry, the exception it raised) for the others.
py::tuple extract_each(const std::shared_ptr<Core>& core, const py::handle& what,
                       const py::handle& directory, bool keep, const py::handle& threads_asked) {
  const unsigned asked = threads_from(threads_asked);
  check_open(*core);
  const std::vector<std::uint32_t> indices = chosen(core, what);
  const std::filesystem::path where = path_from(directory);
  // Filled by the callback below, which takes no lock of its own and so relies on extract_all
  // calling it one at a time.
  std::vector<std::uint32_t> written;
  // Kept as C++ errors while the extraction runs; they become Python exceptions at the end, when
  // Python objects may be made again.
  std::vector<std::pair<std::uint32_t, Error>> refused;
  unlocked_reading(*core, [&] {
    Destination destination(where, Destination::Missing::make);
    // A file object is read on this thread alone: its exceptions come back
    // through this thread's Python state.
    const unsigned threads = core->archive().path().empty() ? 1 : asked;
    core->archive().extract_all(indices, destination, {.keep_existing = keep, .threads = threads},
                                [&](const Entry& entry, const Archive::Outcome& outcome) {
                                  // Throwing from the callback leaves extract_each altogether, so
                                  // neither list is returned, not even for the entries done
                                  // before.
                                  if (outcome.error && is_fatal(*outcome.error)) {
                                    // A stop, not a refusal: it comes out as it is.
                                    throw Error(outcome.error->subject(), outcome.error->reason(),
                                                outcome.error->code());
                                  }
                                  // There are three ends: an error goes to refused, a written file
                                  // to written, and a file that was kept appears in neither list.
                                  if (outcome.error) {
                                    refused.emplace_back(entry.index, *outcome.error);
                                  } else if (outcome.extracted == Archive::Extracted::written) {
                                    written.push_back(entry.index);
                                  }
                                });
    // The value is dropped; the results come out through the two captured vectors.
    return 0;
  });
  py::list entries;
  for (const std::uint32_t index : written) {
    entries.append(PyEntry{core, index});
  }
  py::list failures;
  // The exceptions are returned as objects beside their entries and not raised, so one call can
  // report many failures.
  for (const auto& [index, error] : refused) {
    failures.append(py::make_tuple(PyEntry{core, index}, python_error(error)));
  }
  return py::make_tuple(entries, failures);
}

// Closes the file, also when a writer took the archive as its base (which
// then commits nothing it would read from it).
void close(Core& core) {
  // The archive is in one of two places: owned by this Core, or taken by a writer as its base.
  // When it is in neither, just the flags are set. file_closed is set in the same step as the
  // closing, so that small reads, which look at it under the lock, do not go on to a closed file.
  unlocked_alone(core, [&] {
    if (core.own) {
      core.own->close();
    } else if (core.writer && core.writer->base() != nullptr) {
      core.writer->base()->close();
    }
    core.file_closed = true;
  });
  core.closed = true;  // with the GIL, as every reader of it holds it
}

// Shows the name as Python writes bytes, with escapes, so a name that cannot be decoded still
// prints: <tovrik.Entry 3 b'notes.txt' size 42>.
std::string entry_repr(const PyEntry& e) {
  const Entry entry = e.entry();
  return "<tovrik.Entry " + std::to_string(entry.index) + " " +
         std::string(py::repr(py::bytes(entry.name))) + " size " + std::to_string(entry.size) + ">";
}

// Each property looks the record up again through the Core, as the Python object holds no copy of
// it. No constructor is bound, so Python code gets entries from an archive alone. Equality and
// hash use the same two things, Core and index, and must keep doing so: entries that compare equal
// need equal hashes to work in sets and dicts.
void bind_entry(py::module_& module) {
  py::class_<PyEntry>(module, "Entry", R"(One record of an archive's table.

Entries come from an Archive: iterating it, archive[i] or archive.entry(name).)")
      .def_property_readonly(
          "index", [](const PyEntry& e) { return e.entry().index; },
          "Its place in the table, from 0.")
      .def_property_readonly(
          "name", [](const PyEntry& e) { return py::bytes(e.entry().name); },
          "The name's bytes as the table stores them (at most 12).")
      .def_property_readonly(
          "name_text", [](const PyEntry& e) { return text_of(e.entry().name); },
          "The name as text: decoded as the file system's names are, with "
          "undecodable bytes as surrogate escapes (os.fsdecode).")
      .def_property_readonly(
          "filename", [](const PyEntry& e) { return text_of(e.entry().name); },
          "name_text, by zipfile's name for it (ZipInfo.filename).")
      .def_property_readonly(
          "file_size", [](const PyEntry& e) { return e.entry().size; },
          "size, by zipfile's name for it (ZipInfo.file_size).")
      .def_property_readonly(
          "offset", [](const PyEntry& e) { return e.entry().offset; },
          "The offset the table records, from the end of the table.")
      .def_property_readonly(
          "size", [](const PyEntry& e) { return e.entry().size; },
          "Its size: the next record's offset minus this one's, modulo 2**32.")
      .def_property_readonly(
          "start", [](const PyEntry& e) { return e.entry().start; },
          "Where its bytes begin in the file.")
      .def_property_readonly(
          "present", [](const PyEntry& e) { return e.entry().present; },
          "How many of its bytes the file holds (less than size when the "
          "entry is cut short).")
      .def_property_readonly(
          "label", [](const PyEntry& e) { return text_of(entry_label(e.entry())); },
          "How messages name it: \"entry 3 (NAME)\".")
      .def("__repr__", entry_repr)
      .def(
          "__eq__",
          [](const PyEntry& a, const PyEntry& b) { return a.core == b.core && a.index == b.index; },
          py::is_operator())  // NotImplemented for anything but an Entry
      .def("__hash__",
           [](const PyEntry& e) { return std::hash<const Core*>{}(e.core.get()) ^ e.index; });
}

// A Fate is a snapshot: its properties read what classify() found at the time and do not ask the
// file system again. Of the yes-or-no properties, written and replaced each match a single fate,
// while skipped and lost stand for groups of them.
void bind_fate(py::module_& module) {
  py::class_<PyFate>(module, "Fate",
                     R"(What unpacking the archive in a directory would do with an entry.

outcome is the word `tovrik-tool list --json` gives; reason says why an entry
is skipped or lost ("" otherwise).)")
      .def_readonly("entry", &PyFate::entry, "The entry.")
      .def_property_readonly(
          "outcome", [](const PyFate& f) { return std::string(fate_word(f.fate)); },
          "written, replaced, empty-name, unsafe-name, the-archive, "
          "unholdable-name, no-directory, is-directory, cannot-open, "
          "too-large, beyond-end, cut-short or write-failed.")
      .def_property_readonly(
          "reason", [](const PyFate& f) { return text_of(f.reason); },
          "Why it is skipped or lost; empty when it is written.")
      .def_readonly("replaced_by", &PyFate::replaced_by,
                    "The index of the later entry that rewrites the same file, or None.")
      .def_property_readonly(
          "written", [](const PyFate& f) { return f.fate == Fate::written; },
          "Written in full, and left so.")
      .def_property_readonly(
          "replaced", [](const PyFate& f) { return f.fate == Fate::replaced; },
          "Written in full, then replaced by a later entry.")
      .def_property_readonly(
          "skipped", [](const PyFate& f) { return is_skipped(f.fate); },
          "Not written, by a rule (an empty or unsafe name, the archive itself).")
      .def_property_readonly(
          "lost", [](const PyFate& f) { return is_lost(f.fate); },
          "Meant to be written, but it cannot be (see reason).")
      .def("__repr__", [](const PyFate& f) {
        // Gives the index and the outcome word without the reason, as in <tovrik.Fate 3 written>.
        return "<tovrik.Fate " + std::to_string(f.entry.index) + " " +
               std::string(fate_word(f.fate)) + ">";
      });
}

}  // namespace

// Entry and Fate are registered before the archive class because pybind11 composes a method's
// signature text when the method is defined; a type it does not know yet would show there under
// its C++ name.
void bind_archive(py::module_& module) {
  bind_entry(module);
  bind_fate(module);
  py::class_<EntryIterator>(module, "_EntryIterator")
      .def("__iter__", [](const py::object& self) { return self; })
      .def("__next__", [](EntryIterator& it) {
        // The table is asked at each step, and an empty one ends the iteration at the first.
        if (it.next >= it.core->archive().entries().size()) {
          throw py::stop_iteration();
        }
        return PyEntry{it.core, it.next++};
      });
  // The shared_ptr holder lets methods such as entry_at receive the same shared Core that the
  // Python object owns, and put it in the entries they return.
  py::class_<Core, std::shared_ptr<Core>>(module, "_Archive")
      .def(py::init([] { return std::make_shared<Core>(); }))
      .def(
          "_open",
          [](Core& core, const py::handle& path, const py::handle& partial_given) {
            // Both arguments are converted while the GIL is still held, since that touches Python
            // objects.
            const bool partial = flag_from(partial_given, "partial");
            const std::filesystem::path where = path_from(path);
            {
              // Other Python threads can run while the file is opened and its table read. The
              // inner braces end the release before closed is written, which is done with the GIL.
              const py::gil_scoped_release released;
              // Never a directory or a pipe (no table at all); a table cut
              // short only when asked for.
              core.own.emplace(where, Archive::Options{.table = partial ? Archive::Table::readable
                                                                        : Archive::Table::whole});
            }
            // Reached only when the archive opened; if opening throws, the flag stays as it was.
            core.closed = false;
          },
          py::arg("path"), py::arg("partial"))
      .def(
          "_open_file",
          [](Core& core, py::object file, const py::handle& name, const py::handle& partial_given) {
            const bool partial = flag_from(partial_given, "partial");
            const std::string named = name_from(name);
            std::unique_ptr<Source> source = source_of(std::move(file));
            // Taken before the move below, which leaves the unique_ptr empty. The archive in
            // core.own owns the Source; this pointer just looks at it and must not be used once
            // that archive is gone.
            const Source* reading = source.get();
            {
              const py::gil_scoped_release released;
              core.own.emplace(named, std::move(source),
                               Archive::Options{.table = partial ? Archive::Table::readable
                                                                 : Archive::Table::whole});
            }
            // Set after the opening has succeeded, so a failed one does not leave core.source
            // pointing at a Source already destroyed.
            core.source = reading;
            core.closed = false;
          },
          py::arg("file"), py::arg("name"), py::arg("partial"))
      .def_property_readonly(
          "path",
          [](const Core& c) -> py::object {
            // An empty path is the mark of an archive read from a file object; extract_each tests
            // the same thing to stay on one thread.
            if (c.archive().path().empty()) {
              return py::none();
            }
            return text_of(c.archive().path().native());
          },
          "The archive's path, as it was given; None for a file object.")
      .def_property_readonly(
          "name", [](const Core& c) { return text_of(c.archive().name()); },
          "The archive as messages name it: its path, or a file object's name.")
      .def_property_readonly(
          "file_size", [](const Core& c) { return c.archive().file_size(); },
          "The archive's size in bytes when it was opened.")
      .def_property_readonly(
          "table_complete", [](const Core& c) { return c.archive().table_complete(); },
          "False when the file ends inside the entry count or the table.")
      .def_property_readonly(
          "table_problem",
          [](const Core& c) {
            // Gives the reason alone, without the archive's name that an Error also carries, and
            // an empty text when there is no problem.
            const std::optional<Error> problem = c.archive().table_problem();
            return text_of(problem ? problem->reason() : std::string());
          },
          "What is wrong with the table, in words; empty when it is complete.")
      .def_property_readonly(
          "closed", [](const Core& c) { return c.closed; },
          "True once the archive is closed (or a Writer has replaced it).")
      .def("__len__", [](const Core& c) { return c.archive().entries().size(); })
      .def("__iter__",
           [](const std::shared_ptr<Core>& c) {
             // Each call starts an iterator of its own at 0, so nested loops over one archive do
             // not disturb each other.
             return EntryIterator{c, 0};
           })
      .def("__getitem__", entry_at, py::arg("index"))
      .def("entry", entry_named, py::arg("name"),
           "The entry of that name (bytes, or str as name_text spells it) that extraction "
           "writes: the last one. Raises KeyError when no entry has the name.")
      .def("fates", fates, py::arg("directory") = ".", py::kw_only(), py::arg("run") = "unpack",
           py::arg("keep") = false,
           "What a run would do with each entry, in table order: a Fate for each. run "
           "\"unpack\": tovrik ARCHIVE in directory; run \"extract\": extract() of each "
           "name's last entry below directory (None: an empty one), keeping existing files "
           "with keep. The file system is asked now, as the run will ask it.")
      .def(
          "fate",
          [](const std::shared_ptr<Core>& c, const py::handle& what, const py::handle& directory) {
            // Resolved first, so an unknown name raises KeyError before the costlier
            // classification of the whole table.
            const Entry entry = entry_of(c, what);
            // Computes the fates of the whole table and keeps one, which is why asking this in a
            // loop repeats the full work each time.
            return fates(c, directory, "unpack", false).at(entry.index);
          },
          py::arg("entry"), py::arg("directory") = ".",
          "The entry's Fate, were the archive unpacked in directory now. It decides every "
          "entry's fate (a later entry may replace this one): for many, ask fates() once.")
      .def("read", read, py::arg("entry"), py::arg("position") = 0, py::arg("size") = -1,
           "The bytes of an Entry, or of the entry of a name (str, bytes or os.PathLike: the "
           "last one), from position on: size of them, or (size -1) all the file holds of it "
           "(entry.present bytes in all); fewer where the entry ends first. Memory is taken for "
           "the bytes returned and no more.")
      .def("_read_into", read_into, py::arg("entry"), py::arg("position"), py::arg("buffer"))
      .def("extract", extract, py::arg("what"), py::arg("directory") = ".", py::kw_only(),
           py::arg("keep") = false,
           "Extracts an Entry, the entry of a name, or every one of an iterable of them (each "
           "once, in table order) below directory (made if missing), as `tovrik-tool extract` "
           "does: directories made as needed, no link followed, a file replaced only by a complete "
           "new one. With "
           "keep, an existing file is left alone. Returns the entries written. Raises "
           "tovrik.Error for the first one that is not written (KeyError, before anything is "
           "written, for a name that no entry has).")
      .def("_extract_each", extract_each, py::arg("what"), py::arg("directory"), py::arg("keep"),
           py::arg("threads"))
      .def("_last_of_each_name",
           [](const std::shared_ptr<Core>& core) {
             // None selects the branch of chosen() that takes the last entry of each name. There
             // is no open check here, as no entry's bytes are read.
             const std::vector<std::uint32_t> indices = chosen(core, py::none());
             std::vector<PyEntry> last;
             last.reserve(indices.size());
             std::transform(indices.begin(), indices.end(), std::back_inserter(last),
                            [&](std::uint32_t index) {
                              return PyEntry{core, index};
                            });
             return last;
           })
      .def("close", close, "Lets go of the file; the entries stay, but nothing more can be read.");
}

}  // namespace tovrik::python
