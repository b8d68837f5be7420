"""Archives read from file objects: the archive their bytes make as a file,
with the file object's own exceptions, and one seek-and-read at a time."""

import errno
import io
import threading
import time
import traceback

import pytest

import tovrik
from conftest import archive_bytes, files_below


def mixed(data):
    """Entries small and large (past one read-ahead), a repeated name, an unsafe
    one, and a last entry cut short by the end of the bytes."""
    entries = [(b"f%d" % (k % 9), data(k * 131 % 4001)) for k in range(30)]
    entries += [(b"../up", b"x"), (b"large", data(700000)), (b"cut", data(3000))]
    return archive_bytes(entries)[:-1000]


class Trickle(io.RawIOBase):
    """A raw stream that gives at most `piece` bytes a call, as a pipe-backed
    reader may, and lets other threads run between its seek and its read."""

    def __init__(self, data, piece):
        super().__init__()
        self._data = data
        self._piece = piece
        self._position = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self._position = offset if whence == io.SEEK_SET else len(self._data) + offset
        time.sleep(0)  # another thread's turn, were there no turns
        return self._position

    def readinto(self, buffer):
        got = self._data[self._position:self._position + min(len(buffer), self._piece)]
        buffer[:len(got)] = got
        self._position += len(got)
        return len(got)


@pytest.mark.parametrize("make", [io.BytesIO, lambda b: Trickle(b, 4093)],
                         ids=["BytesIO", "short reads"])
def test_a_file_object_is_the_archive_of_its_bytes(write_archive, data, make):
    raw = mixed(data)
    path = write_archive(raw)
    with tovrik.Archive(path, partial=True) as on_disk, \
            tovrik.Archive(make(raw), partial=True) as in_memory:
        assert in_memory.path is None and in_memory.file_size == len(raw)
        assert in_memory.namelist() == on_disk.namelist()
        assert [in_memory.read(e) for e in in_memory] == [on_disk.read(e) for e in on_disk]
        assert [(f.outcome, f.reason) for f in in_memory.fates()] == \
            [(f.outcome, f.reason) for f in on_disk.fates()]
        with in_memory.open("large") as reader:
            reader.seek(-10, io.SEEK_END)
            assert reader.read() == on_disk.read("large")[-10:]
        with pytest.raises(tovrik.ExtractError) as from_memory:
            in_memory.extractall("memory")
        with pytest.raises(tovrik.ExtractError) as from_disk:
            on_disk.extractall("disk")
        assert files_below("memory") == files_below("disk")
        assert [str(e) for _, e in from_memory.value.refused] == \
            [str(e) for _, e in from_disk.value.refused]


def test_an_opened_file_is_read_and_left_open(write_archive, data):
    payload = data(5000)
    path = write_archive([(b"a.arc", payload)], name="a.arc")
    with open(path, "rb") as file:
        with tovrik.Archive(file) as archive:
            assert archive.name == str(path)
            # No file is known to be the archive: the entry of its name is
            # written, through a new file renamed over the old name.
            assert archive.fates()[0].outcome == "written"
            assert archive.read("a.arc") == payload
        assert not file.closed
    assert tovrik.is_archive(io.BytesIO(path.read_bytes()))


def test_a_cut_table_or_a_foreign_object_is_refused(data):
    cut = archive_bytes([(b"a", b"1"), (b"b", b"2")])[:20]
    with pytest.raises(tovrik.RefusedError) as refused:
        tovrik.Archive(io.BytesIO(cut))
    assert str(refused.value) == "<BytesIO>: the table is cut short after 0 entries"
    with tovrik.Archive(io.BytesIO(cut), partial=True) as partial:
        assert not partial.table_complete and len(partial) == 0
    assert not tovrik.is_archive(io.BytesIO(cut))
    for wrong in (io.StringIO("text"), 7, None, [b"bytes"]):
        with pytest.raises(TypeError, match="seekable binary file object"):
            tovrik.Archive(wrong)


class Failing(io.BytesIO):
    """Raises what it is given once a read reaches `at`."""

    def __init__(self, data, at, exception):
        super().__init__(data)
        self._at = at
        self._exception = exception

    def readinto(self, buffer):
        if self.tell() + len(buffer) > self._at:
            raise self._exception
        return super().readinto(buffer)


def test_what_the_file_object_raises_is_raised(data):
    raw = archive_bytes([(b"small", b"abc"), (b"big", data(300000))])
    at = len(raw) - 100
    with tovrik.Archive(Failing(raw, at, PermissionError(errno.EACCES, "no entry"))) as archive:
        assert archive.read("small") == b"abc"
        with pytest.raises(PermissionError, match="no entry") as raised:
            archive.read("big")
        assert "readinto" in [entry.name for entry in traceback.extract_tb(raised.tb)]
        with pytest.raises(tovrik.ExtractError) as extracting:
            archive.extractall("out")
        [(entry, error)] = extracting.value.refused
        assert entry.name == b"big" and isinstance(error, PermissionError)
        assert files_below("out") == {"small": b"abc"}
    with pytest.raises(ZeroDivisionError):
        tovrik.Archive(Failing(raw, 0, ZeroDivisionError()))

    class Unsized(io.BytesIO):
        def seek(self, *where):
            raise io.UnsupportedOperation("seek")
    with pytest.raises(io.UnsupportedOperation):
        tovrik.Archive(Unsized(raw))


def test_a_file_object_cannot_keep_or_overfill_the_buffer(data):
    first, second = data(100), data(3000)
    raw = archive_bytes([(b"a", first), (b"b", second)])
    kept = []

    class Keeping(io.BytesIO):
        """Keeps the buffer and a slice of a view of it, and writes through
        them later, as a careless caching reader would."""
        def readinto(self, buffer):
            for held in kept:
                held[:] = b"L" * len(held)
            kept.append(memoryview(buffer)[0:32])
            return super().readinto(buffer)

    class Lying(io.BytesIO):
        def readinto(self, buffer):
            super().readinto(buffer)
            return len(buffer) + 1

    with tovrik.Archive(Keeping(raw)) as archive:
        got = archive.read("a")
        again = [archive.read("b") for _ in range(3)]
        assert archive.read("a") == first
    assert kept
    for held in kept:  # memory of Python's own: written to, it changes nothing read
        held[:] = b"g" * len(held)
    assert got == first
    assert again == [second] * 3
    with pytest.raises(tovrik.Error) as lying:
        tovrik.Archive(Lying(raw))
    assert lying.value.errno == errno.EOVERFLOW


def test_threads_take_turns_on_one_file_object(data):
    entries = [(b"e%d" % k, data(1 + k * 977 % 20000)) for k in range(40)]
    raw = archive_bytes(entries)
    wrong = []
    with tovrik.Archive(Trickle(raw, 1 << 20)) as archive:
        def read_all():
            for _ in range(5):
                for (_, expected), entry in zip(entries, archive):
                    if archive.read(entry) != expected:
                        wrong.append(entry.name)
        threads = [threading.Thread(target=read_all) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert wrong == []


def test_a_file_objects_entries_are_carried_into_a_file(data):
    large = data(400000)
    raw = archive_bytes([(b"a", b"first"), (b"large", large)])
    base = tovrik.Archive(io.BytesIO(raw))
    with tovrik.Writer("new.arc", base=base) as writer:
        for entry in base:
            writer.carry(entry)
        writer.add_bytes(b"b", b"x")
    with open("new.arc", "rb") as written:
        assert written.read() == archive_bytes([(b"a", b"first"), (b"large", large), (b"b", b"x")])
