"""What a zipfile or tarfile user reaches for: extractall, names, lookups,
buffered readers, and writers that say when they were forgotten."""

import io
import os
import pathlib

import pytest

import tovrik
from conftest import archive_bytes, files_below


def test_extractall_writes_what_the_tool_writes_then_names_the_rest(write_archive, tool, data):
    entries = [(b"a.txt", data(100)), (b"../up", b"x"), (b"d/b.bin", data(5000)),
               (b"a.txt", data(70)), (b"", b"empty name"), (b"TWELVE.CHARS", data(12))]
    path = write_archive(entries)
    os.mkdir("by-tool")
    ran = tool("extract", path, "-C", "by-tool", check=False)
    assert ran.returncode == 1
    with tovrik.Archive(path) as archive:
        with pytest.raises(tovrik.ExtractError) as raised:
            archive.extractall("made/here")  # made, with its parents
        refused = raised.value.refused
        assert [entry.name for entry, _ in refused] == [b"../up", b""]
        assert all(isinstance(error, tovrik.RefusedError) for _, error in refused)
        assert str(raised.value).startswith("made/here: 2 not written: ")
        assert files_below(pathlib.Path("made/here")) == files_below(pathlib.Path("by-tool"))
        written = archive.extractall("again", errors="ignore")
        assert [entry.index for entry in written] == [2, 3, 5]  # every name's last, in order
        assert archive.extractall("some", members=["a.txt", archive[2]]) == [archive[2],
                                                                             archive[3]]
        with pytest.raises(ValueError, match="errors is"):
            archive.extractall("x", errors="replace")


def test_names_lookups_and_slices(write_archive):
    path = write_archive([(b"a.txt", b"1"), (b"d/b", b"2"), (b"a.txt", b"3"), (b"caf\xe9", b"4")])
    with tovrik.Archive(path) as archive, tovrik.Archive(path) as twin:
        assert archive.namelist() == ["a.txt", "d/b", "a.txt", os.fsdecode(b"caf\xe9")]
        assert "a.txt" in archive and b"d/b" in archive and pathlib.Path("d/b") in archive
        assert "missing" not in archive and 7 not in archive and archive[0] in archive
        assert twin[0] not in archive  # the same table, another archive
        assert archive.read("a.txt") == b"3" and archive.read(b"d/b", 0, 1) == b"2"
        assert archive.read(pathlib.Path("d/b")) == b"2"
        with pytest.raises(TypeError, match="bytes, str or os.PathLike, not int"):
            archive.read(7)
        assert archive.getinfo(pathlib.Path("d/b")) == archive.entry("d/b") == archive[1]
        assert archive[1:3] == [archive[1], archive[2]] and archive[::-2] == [archive[3],
                                                                             archive[1]]
        assert archive[0] != twin[0] and (archive[0] == None) is False  # noqa: E711
        assert archive[0].__eq__("a.txt") is NotImplemented
        with pytest.raises(KeyError) as missing:
            archive.read("nothing")
        assert str(missing.value) == "'nothing'"  # as a dict says it


def test_zipfile_spellings_reach_the_same_things(write_archive, data, monkeypatch):
    first, last = data(30), data(40)
    path = write_archive([(b"a.txt", first), (b"d/b", b"2"), (b"a.txt", last), (b"../up", b"x")])
    with tovrik.Archive(path) as archive:
        assert archive.infolist() == list(archive) and len(archive.infolist()) == 4
        assert [(e.filename, e.file_size) for e in archive.infolist()] == [
            (e.name_text, e.size) for e in archive]
        assert archive.testzip() == "../up"  # the first that extract would not write
        with archive.open("a.txt", "r") as reader, archive.open("a.txt", mode="r") as same:
            assert reader.read() == same.read() == last
        assert archive.open("a.txt", 16).read() == last  # a buffer size, as before
        with pytest.raises(ValueError, match="tovrik.Writer writes archives"):
            archive.open("a.txt", "w")
        assert archive.extract("d/b", path="here") == [archive[1]]
        assert pathlib.Path("here/d/b").read_bytes() == b"2"
        assert archive.extract(archive[2], "there") == [archive[2]]
        with pytest.raises(TypeError, match="not both"):
            archive.extract("d/b", "x", path="y")
        assert archive.extract(pathlib.Path("d/b"), "as-path") == [archive[1]]
        with pytest.raises(TypeError) as wrong:  # in the module's words, no signature dump
            archive.extract(5)
        assert str(wrong.value) == ("an entry is an Entry, a name (bytes, str or os.PathLike) or "
                                    "an iterable of them, not int")
        writer = tovrik.Writer("w.arc")
        with pytest.raises(TypeError) as not_bytes:
            writer.add_bytes("x", 5)
        assert str(not_bytes.value) == ("data is a bytes-like object (bytes, bytearray, "
                                        "memoryview), not int")
        writer.abandon()
        os.mkdir("cwd")
        monkeypatch.chdir("cwd")
        assert archive.extractall(None, members=["d/b"]) == [archive[1]]  # None: here
        assert pathlib.Path("d/b").read_bytes() == b"2"
    monkeypatch.chdir("..")
    sound = write_archive([(b"a", b"1"), (b"a", b"2")], name="sound.arc")
    with tovrik.Archive(sound) as archive:
        assert archive.testzip() is None  # a replaced entry is a note, no problem
    whole = archive_bytes([(b"a", b"1")])
    with pytest.raises(ValueError) as given_bytes:
        tovrik.Archive(whole)
    assert "pass io.BytesIO(data) to read archive bytes" in str(given_bytes.value)
    assert "\\x00" not in str(given_bytes.value) and len(str(given_bytes.value)) < 120
    with tovrik.Archive(io.BytesIO(whole)) as from_memory:
        assert from_memory.read("a") == b"1"


def test_open_is_buffered_text_ready_and_read_only(write_archive):
    lines = b"".join(b"line %d\n" % k for k in range(40000))
    path = write_archive([(b"big.txt", lines)])
    with tovrik.Archive(path) as archive:
        with archive.open("big.txt") as reader:
            assert isinstance(reader, io.BufferedReader)
            assert sum(1 for _ in reader) == 40000
            reader.seek(-8, io.SEEK_END)
            assert reader.read() == b"e 39999\n" and reader.tell() == len(lines)
            with pytest.raises(io.UnsupportedOperation):
                reader.write(b"x")
            with pytest.raises(io.UnsupportedOperation):
                reader.raw.write(b"x")
        with io.TextIOWrapper(archive.open("big.txt"), encoding="ascii") as text:
            assert text.readline() == "line 0\n"
            assert text.read().count("\n") == 39999
