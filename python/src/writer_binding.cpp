// tovrik._Writer (the package's Writer builds on it).
#include <streambuf>

#include "core.hpp"

namespace tovrik::python {

namespace {

// A binary file object as the stream a commit copies the whole archive into:
// its write(), a piece at a time, each piece a bytes object of its own, so
// that a file object that keeps what it was given keeps nothing of the
// module's memory. What write() raises is kept, to be raised from commit();
// the stream then fails and the copy stops.
class FileObjectOutput final : public std::streambuf {
 public:
  // Made and destroyed with the GIL held.
  explicit FileObjectOutput(py::object file) : file_(std::move(file)), buffer_(piece_size) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  FileObjectOutput(const FileObjectOutput&) = delete;
  FileObjectOutput& operator=(const FileObjectOutput&) = delete;
  FileObjectOutput(FileObjectOutput&&) = delete;
  FileObjectOutput& operator=(FileObjectOutput&&) = delete;
  ~FileObjectOutput() override = default;

  // Why the stream failed: the exception write() raised, kept, or what was
  // wrong with its answer.
  [[nodiscard]] std::error_code failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override {
    if (!put_out()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return put_out() ? 0 : -1; }

 private:
  static constexpr std::size_t piece_size = std::size_t{256} * 1024;

  // Hands the buffered bytes to write(), taking again what a raw file object
  // took only part of; false, the failure kept, when it raises or takes none.
  bool put_out() {
    if (failure_) {
      return false;
    }
    const auto held = static_cast<std::size_t>(pptr() - pbase());
    const py::gil_scoped_acquire gil;
    try {
      for (std::size_t done = 0; done < held;) {
        const py::object took = file_.attr("write")(py::bytes(pbase() + done, held - done));
        if (took.is_none()) {  // a buffered writer says nothing, and took it all
          break;
        }
        const auto count = took.cast<std::size_t>();
        if (count == 0 || count > held - done) {
          failure_ = std::make_error_code(count == 0 ? std::errc::resource_unavailable_try_again
                                                     : std::errc::value_too_large);
          return false;
        }
        done += count;
      }
    } catch (py::error_already_set& raised) {
      failure_ = keep_raised(raised);
      return false;
    } catch (const py::cast_error&) {
      failure_ = std::make_error_code(std::errc::invalid_argument);
      return false;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }

  py::object file_;
  std::vector<char> buffer_;
  std::error_code failure_;
};

// A writer as Python holds it: the library's Writer, and the archive it took
// as its base (whose Python Archive reads through the writer from then on).
struct PyWriter {
  std::shared_ptr<Writer> writer;
  std::shared_ptr<Core> base;
  unsigned threads = 0;  // that read files ahead at commit, as asked when it was made
  // A binary file object the archive is written to instead of its path,
  // which then only names it in messages.
  py::object target;
  std::string target_name;
  // Made empty (never_made) and then opened, so that a Writer whose making
  // failed holds nothing a later call could reach.
  enum class State { never_made, open, committed, abandoned } state = State::never_made;
  mutable std::shared_mutex lock;  // for a writer without a base; one with one takes the base's
};

// The base's readers hold this same lock shared, so a call on the writer waits for reads under way
// and keeps new ones out until it is done.
std::shared_mutex& lock_of(const PyWriter& w) { return w.base ? w.base->lock : w.lock; }

template <typename Body>
void unlocked_writer(PyWriter& w, Body&& body) {
  switch (w.state) {
    case PyWriter::State::open:
      break;
    case PyWriter::State::never_made:
      throw py::value_error("the writer was never made");
    case PyWriter::State::committed:
      throw py::value_error("the writer has committed already");
    case PyWriter::State::abandoned:
      throw py::value_error("the writer was abandoned");
  }
  refuse_reentry(lock_of(w));
  const py::gil_scoped_release released;
  const std::lock_guard held(lock_of(w));
  body(*w.writer);
}

void make_writer(PyWriter& made, const py::handle& path, const py::object& base,
                 const py::handle& threads_asked, const py::object& target) {
  if (made.state != PyWriter::State::never_made) {
    throw py::value_error("the writer is made already");
  }
  const unsigned threads = threads_from(threads_asked);  // before the base is taken over
  const std::filesystem::path archive = path_from(path);
  if (!target.is_none()) {
    made.target = target;
    made.target_name = py::str(path).cast<std::string>();
  }
  if (base.is_none()) {
    {
      const py::gil_scoped_release released;
      made.writer = std::make_shared<Writer>(archive);
      made.threads = threads;
    }
    made.state = PyWriter::State::open;
    return;
  }
  const auto core = base.cast<std::shared_ptr<Core>>();
  {
    const py::gil_scoped_release released;
    const std::lock_guard held(core->lock);
    if (!core->own || core->closed) {
      throw Error(core->archive().name(),
                  core->own ? "is closed" : "is the base of another writer already");
    }
    Writer::check_base(archive, *core->own);  // the archive stays the caller's when refused
    core->writer = std::make_shared<Writer>(archive, std::move(*core->own));
    made.threads = threads;
    core->own.reset();
    made.writer = core->writer;
    made.base = core;
  }
  made.state = PyWriter::State::open;
}

// A name given from Python, or nothing for None.
std::optional<std::string> optional_name(const py::object& name) {
  return name.is_none() ? std::nullopt : std::optional(name_from(name));
}

void add_file(PyWriter& w, const py::handle& file, const py::object& name) {
  // A FoundFile without a new name is passed whole, so the entry keeps the name that gathering
  // gave it.
  if (py::isinstance<FoundFile>(file) && name.is_none()) {
    const auto found = file.cast<FoundFile>();
    unlocked_writer(w, [&](Writer& writer) { writer.add_file(found); });
    return;
  }
  // Both conversions may call into Python, so they come before unlocked_writer releases the GIL.
  const std::filesystem::path path = path_from(file);
  std::optional<std::string> entry_name = optional_name(name);
  unlocked_writer(w, [&](Writer& writer) {
    if (entry_name) {
      writer.add_file(std::move(*entry_name), path);
    } else {
      writer.add_file(path);
    }
  });
}

void add_bytes(PyWriter& w, const py::handle& name, const py::handle& given) {
  std::string entry_name = name_from(name);
  if (PyObject_CheckBuffer(given.ptr()) == 0) {
    throw py::type_error("data is a bytes-like object (bytes, bytearray, memoryview), not " +
                         std::string(Py_TYPE(given.ptr())->tp_name));
  }
  const auto data = py::reinterpret_borrow<py::buffer>(given);
  const py::buffer_info bytes = data.request();
  if (PyBuffer_IsContiguous(bytes.view(), 'C') == 0) {
    throw py::value_error("the data must be one contiguous buffer");
  }
  const auto* begin = static_cast<const unsigned char*>(bytes.ptr);
  std::vector<unsigned char> copy(begin, begin + bytes.size * bytes.itemsize);
  unlocked_writer(
      w, [&](Writer& writer) { writer.add_bytes(std::move(entry_name), std::move(copy)); });
}

void carry(PyWriter& w, const PyEntry& entry, const py::object& name) {
  // An index means something only in the table of its own archive, so the Core itself must be the
  // same; a second Archive opened on the same path does not count.
  if (!w.base || entry.core != w.base) {
    throw py::value_error("the entry is not one of the base archive's");
  }
  std::optional<std::string> new_name = optional_name(name);
  unlocked_writer(w, [&](Writer& writer) {
    // Looked up under the lock, through the writer that now owns the base.
    const Entry carried = entry.entry();
    if (new_name) {
      writer.carry(carried, std::move(*new_name));
    } else {
      writer.carry(carried);
    }
  });
}

// The archive whole in a private temporary file, then copied to the target
// file object; what its write() raised comes out of commit().
void commit_to_target(PyWriter& w) {
  FileObjectOutput buffer(w.target);
  std::ostream out(&buffer);
  try {
    unlocked_writer(w, [&](Writer& writer) {
      const WritingUnder marked(lock_of(w));
      writer.commit_to(out, Writer::CommitOptions{.threads = w.threads});
      if (w.base) {
        w.base->file_closed = true;
      }
    });
  } catch (const Error&) {
    w.state = PyWriter::State::abandoned;
    throw;
  }
  w.state = PyWriter::State::committed;
  if (w.base) {
    w.base->closed = true;
  }
  if (!out) {
    w.state = PyWriter::State::abandoned;
    const std::error_code failure = buffer.failure();
    throw Error(w.target_name, failure ? failure : std::make_error_code(std::errc::io_error));
  }
}

void commit(PyWriter& w) {
  if (w.base && w.base->file_closed && w.state == PyWriter::State::open) {
    // The base was closed first: nothing can be carried from it.
    w.state = PyWriter::State::abandoned;
    throw py::value_error("I/O operation on a closed archive");
  }
  if (w.target) {  // set only for a file object
    commit_to_target(w);
    return;
  }
  try {
    unlocked_writer(w, [&](Writer& writer) {
      writer.commit(Writer::CommitOptions{.threads = w.threads});
      if (w.base) {
        w.base->file_closed = true;  // still under its lock: readers from now raise ValueError
      }
    });
  } catch (const Error&) {
    w.state = PyWriter::State::abandoned;  // once, as the library commits: nothing was written
    throw;
  }
  w.state = PyWriter::State::committed;
  if (w.base) {
    w.base->closed = true;  // the writer closed it; the archive is the new one now
  }
}

// Commits nothing, and closes the base archive.
void drop(PyWriter& w) {
  // Makes a repeated drop, or one after commit(), do nothing, where unlocked_writer would raise
  // ValueError.
  if (w.state != PyWriter::State::open) {
    return;
  }
  unlocked_writer(w, [&](Writer& writer) {
    if (writer.base() != nullptr) {
      writer.base()->close();
    }
    if (w.base) {
      // Set under the same lock as the close, so unlocked_reading either finishes before it or
      // sees the flag and raises ValueError.
      w.base->file_closed = true;
    }
  });
  w.state = PyWriter::State::abandoned;
  if (w.base) {
    w.base->closed = true;
  }
}

py::tuple gather(const py::handle& paths_given, const py::object& directory,
                 const py::handle& exclude_given, const py::object& archive) {
  const py::iterable given = many_from(paths_given, "paths", "for one: [path]");
  const py::iterable exclude = many_from(exclude_given, "exclude", "for one: [pattern]");
  std::vector<std::filesystem::path> paths;
  std::transform(given.begin(), given.end(), std::back_inserter(paths), path_from);
  GatherOptions options;
  if (!directory.is_none()) {
    options.directory = path_from(directory);
  }
  for (const py::handle pattern : exclude) {
    options.excludes.push_back(name_from(pattern));
  }
  if (!archive.is_none()) {
    options.archive = path_from(archive);
  }
  Gathered found;
  {
    const py::gil_scoped_release released;
    found = gather_files(paths, options);
  }
  py::list files;
  for (FoundFile& file : found.files) {
    files.append(py::cast(std::move(file)));
  }
  py::list left_out;
  for (LeftOut& out : found.left_out) {
    left_out.append(py::cast(std::move(out)));
  }
  return py::make_tuple(files, left_out);
}

}  // namespace

void bind_writer(py::module_& module) {
  py::class_<FoundFile>(module, "FoundFile",
                        "A file gather_files found: its entry name and its path.")
      .def_property_readonly(
          "name", [](const FoundFile& f) { return py::bytes(f.name); }, "The entry name.")
      .def_property_readonly(
          "path", [](const FoundFile& f) { return text_of(f.path.native()); },
          "Where it is read from.")
      .def("__repr__", [](const FoundFile& f) {
        return "FoundFile(" + py::repr(py::bytes(f.name)).cast<std::string>() + ", " +
               py::repr(text_of(f.path.native())).cast<std::string>() + ")";
      });
  py::class_<LeftOut>(module, "LeftOut", "A path that gives no entry, and why.")
      .def_property_readonly(
          "path", [](const LeftOut& o) { return text_of(o.path); }, "The path, as given.")
      .def_readonly("reason", &LeftOut::reason, "Why, in the tool's words.")
      .def_readonly("unfit", &LeftOut::unfit,
                    "True when it cannot become an entry; False when left out by rule (a link "
                    "to a folder, the archive itself).")
      .def("__repr__", [](const LeftOut& o) {
        return "LeftOut(" + py::repr(text_of(o.path)).cast<std::string>() + ", " +
               py::repr(py::str(o.reason)).cast<std::string>() + ")";
      });
  module.def("gather_files", gather, py::arg("paths"), py::arg("directory") = py::none(),
             py::arg("exclude") = py::tuple(), py::arg("archive") = py::none(),
             "The files paths stand for, as (files, left_out): a file as itself, a folder as "
             "every regular file below it in byte order of the names, taken relative to "
             "directory when given, less the names an exclude pattern leaves out; a link to a "
             "folder is not followed, and the archive (when given) is left out.");
  py::class_<PyWriter>(module, "_Writer")
      .def(py::init([] { return std::make_unique<PyWriter>(); }))
      .def("_open", make_writer, py::arg("path"), py::arg("base") = py::none(),
           py::arg("threads") = py::none(), py::arg("target") = py::none())
      .def("add_file", add_file, py::arg("file"), py::arg("name") = py::none(),
           "Adds a file's bytes, read at commit, under the name its path spells (a relative "
           "name of at most 12 bytes that tovrik would write), or under name.")
      .def("add_bytes", add_bytes, py::arg("name"), py::arg("data"),
           "Adds bytes (any bytes-like object, copied now) under name (checked as a file's "
           "name is).")
      .def("carry", carry, py::arg("entry"), py::arg("name") = py::none(),
           "Carries an entry of the base archive over: its name and bytes exactly as they "
           "are, or its bytes under a new name.")
      .def("commit", commit,
           "Writes the archive in one step: checks every entry first, writes a private "
           "temporary file beside it, and renames that over the archive. Raises tovrik.Error "
           "naming the culprit; the archive is then as it was.")
      .def("_drop", drop, "Commits nothing, and closes the base archive.")
      .def_property_readonly(
          "committed", [](const PyWriter& w) { return w.state == PyWriter::State::committed; },
          "True once commit() has succeeded.")
      .def_property_readonly("_is_open",
                             [](const PyWriter& w) { return w.state == PyWriter::State::open; });
}

}  // namespace tovrik::python
