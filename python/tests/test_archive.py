"""Archive, Entry, Fate and EntryReader, against the bytes and tovrik-tool."""

import errno
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import traceback

import pytest

import tovrik
from conftest import archive_bytes, table


def odd_archive(data):
    """Entries of most fates: a duplicate, unsafe and empty names, one that meets
    a file where its directory would be, a name not valid UTF-8, one cut short
    and one of 2 GiB."""
    records = [(b"DUP.TXT", 0), (b"../up", 300), (b"", 300), (b"DUP.TXT", 300),
               (b"dir/in.bin", 5300), (b"caf\xe9", 5377), (b"cut", 5417), (b"huge", 6417),
               (b"", 6417 + 2**31)]
    return table(records) + data(5417 + 20)


def test_table_and_entries_are_the_bytes(write_archive, data):
    one, two = data(1000), data(0)
    path = write_archive([(b"A.TXT", one), (b"sub/b", two), (b"A.TXT", b"x")])
    with tovrik.Archive(path) as archive:
        assert len(archive) == 3 and archive.table_complete and archive.table_problem == ""
        assert archive.file_size == path.stat().st_size
        header = 2 + 16 * 4
        assert [(e.index, e.name, e.offset, e.size, e.start, e.present) for e in archive] == [
            (0, b"A.TXT", 0, 1000, header, 1000), (1, b"sub/b", 1000, 0, header + 1000, 0),
            (2, b"A.TXT", 1000, 1, header + 1000, 1)]
        assert archive[-1] == archive[2] and archive[0] != archive[2]
        walk = iter(archive)
        assert next(walk) == archive[0] and iter(walk) is walk and list(walk) == list(archive)[1:]
        assert archive.entry("A.TXT") == archive[2]  # the last of its name, as extract leaves
        assert archive.entry(b"sub/b") == archive[1]
        with pytest.raises(KeyError):
            archive.entry("missing")
        with pytest.raises(IndexError):
            archive[3]
        with pytest.raises(TypeError):
            archive.entry(3)
        assert archive.read(archive[0]) == one and archive.read(archive[1]) == b""


@pytest.mark.parametrize("spelling", [str, os.fsencode, pathlib.Path])
def test_opens_every_spelling_of_a_path(write_archive, spelling):
    path = write_archive([(b"A", b"a")], name="n\xe9.arc")
    with tovrik.Archive(spelling(str(path))) as archive:
        assert archive.read(archive[0]) == b"a"


def test_a_short_table_is_refused_unless_asked_for(write_archive, tool):
    whole = archive_bytes([(b"A", b"1"), (b"B", b"2"), (b"C", b"3")])
    path = write_archive(whole[:2 + 16 * 3 + 5])  # an entry's size needs the next record
    with pytest.raises(tovrik.RefusedError) as refused:
        tovrik.Archive(path)
    said = tool("list", path, check=False).stderr.decode()
    assert f"tovrik-tool: {refused.value}\n" == said  # the tool's words
    with tovrik.Archive(path, partial=True) as archive:
        assert [e.name for e in archive] == [b"A", b"B"]
        assert not archive.table_complete
        assert "cut short" in archive.table_problem


def test_names_as_text_keep_their_bytes(write_archive):
    path = write_archive([(b"caf\xe9", b"1"), ("é".encode(), b"2")])
    with tovrik.Archive(path) as archive:
        texts = [e.name_text for e in archive]
        assert texts == [os.fsdecode(b"caf\xe9"), "é"]
        assert [archive.entry(t).name for t in texts] == [b"caf\xe9", "é".encode()]


def test_fates_are_list_json_word_for_word(write_archive, tool, data, workdir):
    path = write_archive(odd_archive(data))
    (workdir / "dir").write_bytes(b"a file where a directory would be")
    listed = json.loads(tool("list", "--unpacker", "--json", path).stdout)
    table_lines = tool("list", "--unpacker", path).stdout.decode(errors="replace").splitlines()[1:-1]
    with tovrik.Archive(path) as archive:
        fates = archive.fates()
        assert [(f.entry.index, f.outcome, f.replaced_by) for f in fates] == [
            (e["index"], e["outcome"], e["replaced_by"]) for e in listed["entries"]]
        assert {f.outcome for f in fates} >= {"written", "replaced", "unsafe-name", "empty-name",
                                              "no-directory", "too-large", "cut-short"}
        for fate, line in zip(fates, table_lines):
            assert fate.written or fate.replaced or fate.reason  # every other fate says why
            assert fate.reason in line
            assert (fate.skipped, fate.lost) == (fate.outcome in ("unsafe-name", "empty-name",
                                                                  "the-archive"),
                                                 not (fate.written or fate.replaced or fate.skipped))
            assert archive.fate(fate.entry).outcome == fate.outcome
        elsewhere = workdir / "elsewhere"
        (elsewhere / "dir").mkdir(parents=True)
        assert archive.fate(archive[4], elsewhere).outcome == "written"  # a directory there


@pytest.mark.parametrize("directory, keep", [(None, False), ("dir", False), ("dir", True)])
def test_fates_of_extraction_are_list_json_word_for_word(write_archive, tool, data, workdir,
                                                         directory, keep):
    path = write_archive(odd_archive(data))
    (workdir / "dir").mkdir()
    (workdir / "dir" / "dir").write_bytes(b"a file where a directory would be")
    asked = [*(["-C", directory] if directory else []), *(["-k"] if keep else [])]
    listed = json.loads(tool("list", "--json", *asked, path, cwd=workdir).stdout)
    assert (listed["run"], listed["directory"], listed["keep"]) == ("extract", directory, keep)
    with tovrik.Archive(path) as archive:
        fates = archive.fates(None if directory is None else workdir / directory, run="extract",
                              keep=keep)
        assert [(f.entry.index, f.outcome, f.replaced_by) for f in fates] == [
            (e["index"], e["outcome"], e["replaced_by"]) for e in listed["entries"]]
        table_lines = tool("list", *asked, path, cwd=workdir).stdout.splitlines()[1:-1]
        for fate, line in zip(fates, table_lines):
            assert fate.reason.encode() in line
        with pytest.raises(ValueError):
            archive.fates(None)  # unpacking is asked of a directory
        with pytest.raises(ValueError):
            archive.fates(".", run="pack")


def test_reads_and_reader_seek_and_tell(write_archive, data):
    big = data(700_001)
    path = write_archive([(b"small", b"abc"), (b"big", big)])
    with tovrik.Archive(path) as archive:
        entry = archive.entry("big")
        assert archive.read(entry, 699_999) == big[699_999:]
        assert archive.read(entry, 10, 5) == big[10:15]
        assert archive.read(entry, 800_000, 5) == b""
        assert archive.read(entry, 10, 0) == b""  # none asked for, none read
        with archive.open("big") as reader:
            assert isinstance(reader, io.BufferedReader) and isinstance(reader.raw, tovrik.EntryReader)
            assert reader.readable() and reader.seekable()
            assert reader.read(3) == big[:3] and reader.tell() == 3
            buffer = bytearray(1000)
            assert reader.readinto(buffer) == 1000 and buffer == big[3:1003]
            assert reader.seek(-5, io.SEEK_END) == len(big) - 5
            assert reader.read() == big[-5:] and reader.read(1) == b""
            assert reader.seek(100) == 100 and reader.seek(50, io.SEEK_CUR) == 150
            assert reader.read(2) == big[150:152]
            assert reader.read(0) == b"" and reader.tell() == 152
            with pytest.raises(ValueError):
                reader.seek(-1)
        with pytest.raises(ValueError):
            reader.read(1)
        copied = io.BytesIO()
        with archive.open(entry) as reader:
            shutil.copyfileobj(reader, copied, 4096)
        assert copied.getvalue() == big
        with io.BufferedReader(archive.open(entry)) as buffered:
            assert buffered.read(10) == big[:10] and buffered.read() == big[10:]


def test_a_cut_entry_reads_what_the_file_holds(write_archive, data):
    blob = data(100)
    path = write_archive(table([(b"cut", 0), (b"", 1000)]) + blob)
    with tovrik.Archive(path) as archive:
        entry = archive[0]
        assert (entry.size, entry.present) == (1000, 100)
        assert archive.read(entry) == blob
        with archive.open(entry) as reader:
            assert reader.read() == blob
            assert reader.seek(-10, io.SEEK_END) == 90  # its end is where the file's bytes end
            assert reader.read() == blob[90:]


def test_an_archive_cut_while_open_says_so(write_archive, data):
    blob = data(100_000)
    path = write_archive([(b"big", blob)])
    with tovrik.Archive(path) as archive:
        entry = archive[0]
        os.truncate(path, os.path.getsize(path) - 60_000)  # another program cuts the file
        with pytest.raises(tovrik.Error) as changed:
            archive.read(entry)
        assert (changed.value.subject, changed.value.reason) == (
            "big", "the archive changed while being read")
        assert changed.value.errno == errno.EIO and not isinstance(changed.value, ValueError)
        with pytest.raises(tovrik.Error) as extracting:
            archive.extract(entry, ".")
        assert extracting.value.errno == errno.EIO  # the same, both ways
        with archive.open(entry) as reader:  # reads into a buffer what arrives
            buffer = bytearray(len(blob))
            assert reader.readinto(buffer) == 40_000 and buffer[:40_000] == blob[:40_000]


def test_entries_belong_to_their_archive(write_archive):
    first = write_archive([(b"A", b"1")], name="first.arc")
    second = write_archive([(b"A", b"1")], name="second.arc")
    with tovrik.Archive(first) as one, tovrik.Archive(second) as other:
        with pytest.raises(ValueError, match="not one of this archive's"):
            one.read(other[0])
        with pytest.raises(ValueError):
            one.fate(other[0])


def test_a_closed_archive_keeps_its_entries_but_reads_nothing(write_archive):
    path = write_archive([(b"A", b"1")])
    archive = tovrik.Archive(path)
    archive.close()
    assert archive.closed and archive[0].name == b"A" and "closed" in repr(archive)
    for call in (lambda: archive.read(archive[0]), lambda: archive.extract("A", "."),
                 lambda: archive.open("A").read(), lambda: archive.open("A").readinto(bytearray(1))):
        with pytest.raises(ValueError, match="closed"):
            call()


@pytest.mark.parametrize("make, kind, words", [
    (lambda d: d / "missing.arc", FileNotFoundError, "No such file or directory"),
    (lambda d: d, IsADirectoryError, "Is a directory"),
])
@pytest.mark.parametrize("partial", [False, True])  # a table read as far as it goes is no excuse
def test_an_archive_that_cannot_be_opened(workdir, make, kind, words, partial):
    path = make(workdir)
    with pytest.raises(kind) as raised:
        tovrik.Archive(path, partial=partial)
    error = raised.value
    assert isinstance(error, tovrik.Error) and not isinstance(error, ValueError)
    assert error.reason == words and str(error) == f"{error.subject}: {words}"
    assert error.errno is not None and error.filename == error.subject


def half_made_archive(path):
    """The Archive object whose open failed, as a traceback's locals hold it."""
    try:
        tovrik.Archive(path)
    except FileNotFoundError as error:
        frames = traceback.walk_tb(error.__traceback__)
        made = [frame.f_locals["self"] for frame, _ in frames if "self" in frame.f_locals]
        assert made and isinstance(made[0], tovrik.Archive)
        return error, made[0]
    raise AssertionError("opened a missing archive")


def test_an_archive_whose_open_failed_holds_nothing_to_crash_on(workdir):
    error, half = half_made_archive(workdir / "missing.arc")
    shown = "".join(traceback.TracebackException.from_exception(error, capture_locals=True)
                    .format())
    assert "<tovrik.Archive never opened>" in shown
    assert half.closed and repr(half) == "<tovrik.Archive never opened>"
    for call in (len, list, lambda a: a.path, lambda a: a.file_size, lambda a: a[0],
                 lambda a: a.entry("A"), lambda a: a.fates(), lambda a: a.table_complete,
                 lambda a: a.table_problem, lambda a: a.open("A"),
                 lambda a: tovrik.Writer("new.arc", base=a)):
        with pytest.raises(ValueError, match="never opened"):
            call(half)
    half.close()  # nothing to let go of
    assert not (workdir / "new.arc").exists()


@pytest.mark.parametrize("options", [[], ["-l"], ["--tb=long", "--showlocals"]])
def test_a_failing_test_that_opened_a_missing_archive_is_reported(workdir, options):
    (workdir / "test_opens.py").write_text(
        "import tovrik\n\ndef test_opens():\n    tovrik.Archive('missing.arc')\n")
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                          *options, "test_opens.py"], capture_output=True, text=True,
                         env={**os.environ,
                              "PYTHONPATH": str(pathlib.Path(tovrik.__file__).parent.parent)})
    assert run.returncode == 1, run.stdout + run.stderr  # a failed test, not a crash
    assert "FileNotFoundError" in run.stdout


@pytest.mark.parametrize("make, expected", [
    (lambda d: archive_bytes([(b"A", b"1")]), True),
    (lambda d: archive_bytes([]), True),                          # no entries, a whole table
    (lambda d: archive_bytes([(b"A", b"1"), (b"B", b"2")])[:20], False),  # cut short
    (lambda d: b"import os\nprint(os.getcwd())\n", False),       # a foreign file
    (lambda d: b"", False),                                        # not even a count
    (lambda d: None, False),                                       # missing
    (lambda d: d, False),                                          # a directory
])
def test_is_archive_as_zipfile_asks(workdir, make, expected):
    made = make(workdir)
    path = workdir if made == workdir else workdir / "x.arc"
    if isinstance(made, bytes):
        path.write_bytes(made)
    assert tovrik.is_archive(path) is expected
    assert tovrik.is_archive(str(path)) is expected
