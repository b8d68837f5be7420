"""Read, check, extract and write tovrik archives from Python.

An archive is a 16-bit entry count, a table of 16-byte records (a 12-byte
name and a 32-bit offset), and then the entries' bytes. This module is the
C++ library tovrik-tool is built on, so a script gets the same fates, the
same refusals and the same atomic writes:

    import tovrik

    with tovrik.Archive("game.arc") as archive:
        for fate in archive.fates():               # what tovrik would do here
            print(fate.entry.name_text, fate.entry.size, fate.outcome, fate.reason)
        text = archive.read("README.TXT")         # the last entry of the name
        with archive.open(archive[0]) as data:     # a buffered binary file object
            header = data.read(16)
        archive.extractall("out")                  # every entry it can, safely; then
                                                   # ExtractError names the others

        with tovrik.Writer("game.arc", base=archive) as writer:
            for entry in archive:
                if entry.name == b"README.TXT":
                    writer.add_bytes(entry.name, text.upper())
                else:
                    writer.carry(entry)
        # committed here in one step; on an exception the archive is untouched

Python's archive habits hold too: zipfile's (infolist, testzip, open(name),
extract(member, path=...), tovrik.Path for a walk, Writer(path, mode="a"),
Writer(io.BytesIO())), shutil's (tovrik.register_shutil_formats(), then
shutil.unpack_archive("x.arc") and shutil.make_archive(base, "tovrik")), and
fsspec's ("tovrik://maps/a.bin::s3://bucket/game.arc", tovrik.filesystem).

Errors are tovrik.Error, an OSError: the class of its errno where the system
gave one (so FileNotFoundError, PermissionError, ... match), or
tovrik.RefusedError, also a ValueError, where the library refused what it was
given (a name longer than 12 bytes, an entry of 2 GiB or more, an unsafe
name). Each has .subject (a path or an entry) and .reason; str() is
"SUBJECT: REASON", as tovrik-tool says it.

Calls that read or write release the GIL. One Archive may be used from
several threads at once: their reads, fates and extractions run side by side,
and closing it waits for them. A Writer's calls take turns.
"""

import io
import os
import stat
import warnings

from ._tovrik import Entry, Fate, FoundFile, LeftOut, _Archive, _Writer, gather_files
from ._tovrik import __version__  # the project's version
from . import _tovrik  # type: ignore[attr-defined]  # its private words
from ._path import Path
from ._shutil import make_archive, register_shutil_formats, unpack_archive

__all__ = ["Archive", "Entry", "EntryReader", "Error", "ExtractError", "Fate", "FoundFile",
           "LeftOut", "Path", "RefusedError", "Writer", "gather_files", "is_archive",
           "make_archive", "register_shutil_formats", "unpack_archive"]


class Error(OSError):
    """A failure of the library: .subject (a path or an entry) and .reason.

    .errno is the system's error number, or None. str() is "SUBJECT: REASON".
    """

    def __init__(self, subject, reason, errno=None):
        super().__init__(errno, reason, subject)
        self.subject = subject
        self.reason = reason

    def __str__(self):
        return f"{self.subject}: {self.reason}"

    def __reduce__(self):
        return (type(self), (self.subject, self.reason, self.errno))


class RefusedError(Error, ValueError):
    """The library refused what it was given: there is no errno.

    For example a name tovrik would not unpack, one longer than 12 bytes, an
    entry of 2 GiB or more, or a base archive that cannot be carried over whole.
    """

    def __init__(self, subject, reason, errno=None):
        super().__init__(subject, reason, None)


class ExtractError(Error):
    """extractall() wrote every entry it could, and not these: .refused holds
    (Entry, the tovrik.Error it met) for each, in table order. For an archive
    opened with partial=True whose table is cut short, .table_problem says so
    as `tovrik-tool extract` does ("the table is cut short after N entries");
    it is empty otherwise."""

    table_problem = ""

    def __init__(self, subject, refused, table_problem=""):
        said = []
        if refused or not table_problem:
            names = "; ".join(str(error) for _, error in refused)
            said.append(f"{len(refused)} not written: {names}")
        if table_problem:
            said.append(table_problem)
        super().__init__(subject, "; ".join(said))
        self.refused = refused
        self.table_problem = table_problem

    def __reduce__(self):
        return (type(self), (self.subject, self.refused, self.table_problem))


def _with_builtin(builtin):
    return type(builtin.__name__, (Error, builtin), {
        "__module__": __name__,
        "__doc__": f"A tovrik.Error that is also a {builtin.__name__}.",
    })


# An Error for each of Python's OSError subclasses, so that, for example, a
# missing archive is both a tovrik.Error and a FileNotFoundError.
_BY_BUILTIN = {builtin: _with_builtin(builtin) for builtin in (
    BlockingIOError, ChildProcessError, BrokenPipeError, ConnectionAbortedError,
    ConnectionRefusedError, ConnectionResetError, FileExistsError, FileNotFoundError,
    InterruptedError, IsADirectoryError, NotADirectoryError, PermissionError,
    ProcessLookupError, TimeoutError)}


def _error(subject, reason, errno):
    """The exception for a library error (the extension raises what this makes)."""
    if errno is None:
        return RefusedError(subject, reason)
    builtin = type(OSError(errno, reason))  # the subclass Python itself picks for errno
    return _BY_BUILTIN.get(builtin, Error)(subject, reason, errno)


class EntryReader(io.RawIOBase):
    """An entry's bytes as a binary file object: read, readinto, seek, tell.

    Reads go to the archive where the entry lies; each takes only the memory
    it returns. The reader ends where the file's bytes of the entry end
    (entry.present). Made by Archive.open; it needs the archive open.
    """

    def __init__(self, archive, entry):
        super().__init__()
        self._archive = archive
        self._entry = entry
        self._position = 0
        self.name = entry.name_text

    def readable(self):
        """True: a reader reads."""
        return True

    def writable(self):
        """False: an entry is read only."""
        return False

    def write(self, data):
        """An entry is not written through its reader: io.UnsupportedOperation."""
        raise io.UnsupportedOperation("write")

    def truncate(self, size=None):
        """io.UnsupportedOperation, as write."""
        raise io.UnsupportedOperation("truncate")

    def seekable(self):
        """True: any position of the entry is one read away."""
        return True

    def readinto(self, buffer):
        """Reads into a writable buffer from the position on; returns how many bytes came."""
        self._checkClosed()
        got = self._archive._read_into(self._entry, self._position, buffer)
        self._position += got
        return got

    def read(self, size=-1):
        """Up to size bytes from the position on (all that are left when size is -1)."""
        self._checkClosed()
        data = self._archive.read(self._entry, self._position, -1 if size is None else size)
        self._position += len(data)
        return data

    def readall(self):
        """Every byte from the position to the end."""
        return self.read(-1)

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves the position (from the start, the position or the end); returns it."""
        self._checkClosed()
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position,
                io.SEEK_END: self._entry.present}.get(whence)
        if base is None:
            raise ValueError(f"invalid whence ({whence!r})")
        if base + offset < 0:
            raise ValueError(f"negative seek position {base + offset}")
        self._position = base + offset
        return self._position

    def tell(self):
        """The position, from the start of the entry."""
        self._checkClosed()
        return self._position


def _name_of(file):
    """How messages name a file object: its name, or its type's."""
    name = getattr(file, "name", None)
    return name if isinstance(name, (str, bytes)) else f"<{type(file).__name__}>"


class Archive(_Archive):
    """An archive opened for reading: its table, and each entry's bytes and fate.

    Archive(path) opens the file (str, bytes or os.PathLike) and reads its
    table, raising tovrik.RefusedError when the file ends inside it (as
    `tovrik-tool` says, "the table is cut short after N entries"); with
    partial=True it reads the table as far as the file holds it instead, and
    table_complete says whether it is whole.

    Archive(file) reads a seekable binary file object instead (io.BytesIO, a
    file opened "rb"), through its seek() and readinto(), one call at a time;
    what the file object raises is raised. Everything else is as for a path,
    but no entry's fate is the-archive (no file is known to be the archive),
    path is None, and close() leaves the file object open, as zipfile does.

    It is a sequence of Entry objects (len, iteration, archive[i]) and a
    context manager that closes it. An archive dropped while open is closed
    with a ResourceWarning, as a file is.
    """

    def __init__(self, file, partial=False):
        super().__init__()  # closed, and holding nothing, until the open succeeds
        if isinstance(file, (bytes, bytearray, memoryview)) and b"\0" in bytes(file):
            # An archive's own bytes, given where a path goes: not shown back.
            raise ValueError(f"a path holds no NUL byte; these {len(file)} bytes are no path "
                             "(pass io.BytesIO(data) to read archive bytes)")
        if isinstance(file, (str, bytes, os.PathLike)):
            self._open(file, partial)
        else:
            if isinstance(file, io.TextIOBase) or not all(
                    hasattr(file, method) for method in ("seek", "readinto")):
                raise TypeError("an archive is a path or a seekable binary file object, not "
                                f"{type(file).__name__}")
            self._open_file(file, _name_of(file), partial)
        self._opened = True

    def _entry_of(self, entry):
        return entry if isinstance(entry, Entry) else self.entry(entry)

    def entry(self, name):
        """The entry of that name (str, bytes or os.PathLike, as name_text or the
        table spells it) that extraction writes: the last one. KeyError when no
        entry has the name."""
        return super().entry(os.fspath(name) if isinstance(name, os.PathLike) else name)

    getinfo = entry

    def namelist(self):
        """Every entry's name as text (name_text), in table order, duplicates too."""
        return [entry.name_text for entry in self]

    def infolist(self):
        """Every entry, in table order, duplicates too (zipfile's infolist)."""
        return list(self)

    def testzip(self):
        """zipfile's testzip: the name (name_text) of the first entry that
        extracting into an empty folder would not write in full, as
        `tovrik-tool test` judges it, or None when every entry would be."""
        for fate in self.fates(None, run="extract"):
            finding = _tovrik._test_finding(fate)
            if finding is not None and finding[1]:
                return fate.entry.name_text
        return None

    def __contains__(self, item):
        if isinstance(item, Entry):
            return any(item == entry for entry in (self[item.index],) if item.index < len(self))
        try:
            self.entry(item)
        except (KeyError, TypeError):
            return False
        return True

    def __getitem__(self, index):
        if not isinstance(index, (int, slice)) or isinstance(index, bool):
            raise TypeError(f"an archive's entries are indexed by int or slice, not "
                            f"{type(index).__name__} (archive.entry(name) finds one by name)")
        if isinstance(index, slice):
            return [super(Archive, self).__getitem__(i) for i in range(*index.indices(len(self)))]
        return super().__getitem__(index)

    def open(self, entry, mode="r", buffer_size=io.DEFAULT_BUFFER_SIZE):
        """A buffered binary reader (io.BufferedReader over an EntryReader) for an
        Entry or the entry of a name: read, readline, iteration, seek, tell, and
        io.TextIOWrapper over it for text. mode is "r", as zipfile's open takes
        it (an archive is written with Writer); a number there is the
        buffer size, as the second argument was before."""
        if isinstance(mode, int) and not isinstance(mode, bool):
            mode, buffer_size = "r", mode
        if mode != "r":
            raise ValueError(f"an archive's entries open for reading (mode 'r'), not {mode!r}; "
                             "tovrik.Writer writes archives")
        return io.BufferedReader(EntryReader(self, self._entry_of(entry)), buffer_size)

    def extract(self, what, directory=".", *, keep=False, path=None):
        """Extracts an entry (an Entry or the entry of a name), or each of an
        iterable of them, below directory (path: zipfile's name for it), made if
        missing; returns the entries written. Raises tovrik.Error for one
        that cannot be written."""
        if path is not None:
            if directory != ".":
                raise TypeError("extract takes directory or path (the same), not both")
            directory = path
        return super().extract(what, directory, keep=keep)

    def extractall(self, path=None, members=None, *, keep=False, errors="raise", threads=None):
        """Extracts the entries (members: an iterable of Entry objects or names;
        None: every name's last entry, as `tovrik-tool extract` does) below path,
        which is made if missing. Every entry that can be written is; then, with
        errors="raise", an ExtractError names each one that was not, or with
        errors="ignore" they are left out. Returns the entries written. threads:
        at most this many (1 to 256) as `extract -j` takes, or None for its
        default; an archive read from a file object is read on one."""
        if errors not in ("raise", "ignore"):
            raise ValueError(f"errors is 'raise' or 'ignore', not {errors!r}")
        path = "." if path is None else path  # the current folder, as zipfile's None is
        written, refused = self._extract_each(members, path, keep, threads)
        cut = "" if self.table_complete else self.table_problem
        if (refused or cut) and errors == "raise":
            raise ExtractError(os.fsdecode(path), refused, cut)
        return written

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_opened", False) and not self.closed:
            if not getattr(self, "_quiet_close", False):  # one a Path or file system opened
                warnings.warn(f"unclosed archive {self.name!r}", ResourceWarning, stacklevel=2,
                              source=self)
            self.close()

    def __repr__(self):
        if not getattr(self, "_opened", False):
            return "<tovrik.Archive never opened>"
        state = "closed" if self.closed else f"{len(self)} entries"
        return f"<tovrik.Archive {self.name!r} {state}>"


def is_archive(file):
    """Whether the file at a path (or a binary file object) opens as an archive
    with a whole table (as zipfile.is_zipfile asks): False for a cut table, a
    foreign file, a directory, a FIFO or device (never opened) or a missing
    file."""
    if isinstance(file, (str, bytes, os.PathLike)):
        # Only a regular file can be one: a FIFO is never opened, so nothing
        # waits for a writer.
        try:
            if not stat.S_ISREG(os.stat(file).st_mode):
                return False
        except (OSError, ValueError):
            return False
    try:
        with Archive(file):
            return True
    except (Error, ValueError):
        return False


class Writer(_Writer):
    """Writes an archive in one step: entries in, commit() out.

    Writer(path) writes a new archive; Writer(path, base=archive) also
    carries entries over from an open Archive, which it takes over: the
    Archive still reads (through the writer) until the commit replaces it, and
    is closed then. Closing the Archive first closes it for the writer too.
    Writer(path, mode="a") (or Writer.append(path)) carries every entry of
    the archive at path, as zipfile's "a" keeps them, and makes a missing one.
    Entries are checked and written only by commit(): the archive is always
    the old one or the whole new one.

    Writer(file) writes to a binary file object instead (an io.BytesIO, a
    socket's file, a file opened "wb"): commit() makes the archive whole in a
    private temporary file first, so that every refusal comes before the
    first byte, and then hands it to file.write() a piece at a time; what
    write() raises, commit() raises. The file object is left open.

    As a context manager it commits when the block ends without an exception;
    after an exception nothing is written and the base archive is let go.
    """

    def __init__(self, path, base=None, *, threads=None, mode="w"):
        super().__init__()  # holding nothing until it is made
        if mode not in ("w", "a"):
            raise ValueError(f"mode is 'w' (a new archive) or 'a' (the old entries carried, "
                             f"new ones after them), not {mode!r}")
        if not isinstance(path, (str, bytes, os.PathLike)):
            if isinstance(path, io.TextIOBase) or not hasattr(path, "write"):
                raise TypeError("an archive is written to a path or a binary file object "
                                f"(opened 'wb', an io.BytesIO), not {type(path).__name__}")
            if mode == "a":
                raise ValueError("mode 'a' appends to the archive at a path; for a file "
                                 "object, read it with Archive and carry its entries")
            self._open(_name_of(path), base, threads, path)
            return
        if base is not None and not isinstance(base, Archive):
            raise TypeError(f"base is an open tovrik.Archive, not {type(base).__name__}")
        if mode == "a":
            if base is not None:
                raise ValueError("mode 'a' carries the archive at path itself; give no base")
            try:
                base = Archive(path)
            except FileNotFoundError:
                base = None  # a missing archive is made, as zipfile's "a" makes one
        self._open(path, base, threads)
        if mode == "a" and base is not None:
            self._carried = base  # read until the commit: it lives as long as the writer
            for entry in base:
                self.carry(entry)

    @classmethod
    def append(cls, path, *, threads=None):
        """A writer that carries every entry of the archive at path, in order,
        and writes what is added after them (mode="a", as zipfile's)."""
        return cls(path, threads=threads, mode="a")

    def __del__(self):
        if self._is_open:
            warnings.warn("a Writer dropped without commit() writes nothing", ResourceWarning,
                          stacklevel=2, source=self)
            self._drop()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.commit()
        else:
            self._abandon()

    def carry(self, entry, name=None):
        """Carries an entry of the base archive over: its name and bytes exactly
        as they are, or its bytes under a new name."""
        if not isinstance(entry, Entry):
            raise TypeError(f"carry takes an Entry of the base archive (base.entry(name) "
                            f"finds one), not {type(entry).__name__}")
        super().carry(entry, name)

    def _abandon(self):
        self.abandon()

    def abandon(self):
        """Writes nothing, and lets go of the base archive; a writer left without
        commit() or abandon() warns (ResourceWarning) when it is dropped."""
        self._drop()

    def __repr__(self):
        state = "committed" if self.committed else "open" if self._is_open else "closed"
        return f"<tovrik.Writer {state}>"

