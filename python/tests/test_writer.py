"""Writer: new archives, updates and deletions, as tovrik-tool makes them."""

import array
import gc
import os
import traceback
import warnings

import pytest

import tovrik
from conftest import archive_bytes, table


def entries_of(path):
    with tovrik.Archive(path) as archive:
        return [(e.name, archive.read(e)) for e in archive]


def test_a_new_archive_from_files_and_bytes(workdir, data, tool):
    one, two = data(3000), data(1)
    (workdir / "one.bin").write_bytes(one)
    (workdir / "sub").mkdir()
    (workdir / "sub" / "two").write_bytes(two)
    with tovrik.Writer("new.arc") as writer:
        writer.add_file("one.bin")
        writer.add_file(os.fsencode("sub/two"))
        writer.add_file("one.bin", name="COPY")
        writer.add_bytes("mem", memoryview(b"in memory"))
    tool("create", "made.arc", "one.bin", "sub/two")
    assert (workdir / "new.arc").read_bytes() == archive_bytes(
        [(b"one.bin", one), (b"sub/two", two), (b"COPY", one), (b"mem", b"in memory")])
    assert (workdir / "made.arc").read_bytes() == archive_bytes([(b"one.bin", one),
                                                                 (b"sub/two", two)])


@pytest.mark.parametrize("given", ["a\0b", b"a\0b"])
def test_gather_refuses_a_path_that_holds_a_nul(workdir, given):
    """The system would take "a\\0b" only up to its NUL, and so find "a": it is
    refused, never gathered as that other file."""
    (workdir / "a").write_bytes(b"another file")
    with pytest.raises(tovrik.RefusedError, match="the path holds a NUL byte"):
        tovrik.gather_files([given])


def test_gathers_a_folder_as_the_tool_packs_it(workdir, data, tool):
    """gather_files is the tool's walk: byte order of the names, a link to a
    folder left out by rule, a long name unfit, and the archive found there
    left out; the files it finds make the tool's archive."""
    (workdir / "t" / "a").mkdir(parents=True)
    (workdir / "o").mkdir()
    contents = {name: data(10 + i) for i, name in enumerate(["t/a/x", "t/a-c", "t/b"])}
    for name, content in contents.items():
        (workdir / name).write_bytes(content)
    (workdir / "t" / "much-too-long").write_bytes(b"x")
    (workdir / "t" / "lo").symlink_to("../o")
    files, left_out = tovrik.gather_files(["t"], archive="t/x.arc", exclude=[b"*-too-*"])
    assert [(f.name, f.path) for f in files] == [(b"t/a-c", "t/a-c"), (b"t/a/x", "t/a/x"),
                                                 (b"t/b", "t/b")]
    assert [(o.path, o.reason, o.unfit) for o in left_out] == [
        ("t/lo", "a link to a folder; not followed", False)]
    with tovrik.Writer("t/x.arc") as writer:
        for found in files:
            writer.add_file(found)
    tool("create", "made.arc", "t", "--exclude", "*-too-*", "--exclude", "x.arc")
    assert (workdir / "t/x.arc").read_bytes() == (workdir / "made.arc").read_bytes()
    files, left_out = tovrik.gather_files(["t"], archive="t/x.arc", directory=".")
    assert [(o.path, o.reason, o.unfit) for o in left_out] == [
        ("t/lo", "a link to a folder; not followed", False),
        ("t/much-too-long", "name is 15 bytes; at most 12", True),
        ("t/x.arc", "the archive itself; left out", False)]
    # A file that is no longer the one found is refused, not packed.
    (workdir / "another").write_bytes(b"another")  # made while the old one is there
    os.replace(workdir / "another", workdir / "t" / "b")
    with pytest.raises(tovrik.Error, match="changed while being packed"):
        with tovrik.Writer("new.arc") as writer:
            writer.add_file(files[-1])


def test_update_and_delete_as_the_tool_does(workdir, write_archive, data, tool):
    entries = [(b"A.TXT", data(100)), (b"B.TXT", data(200)), (b"A.TXT", data(50)),
               (b"C", data(7))]
    write_archive(entries, name="script.arc")
    write_archive(entries, name="tool.arc")
    new_a = data(999)
    (workdir / "A.TXT").write_bytes(new_a)
    with tovrik.Archive("script.arc") as archive, tovrik.Writer("script.arc", base=archive) as w:
        for entry in archive:
            if entry.name == b"A.TXT":
                w.add_bytes(entry.name, new_a)  # every entry of the name, in its place
            elif entry.name != b"C":
                w.carry(entry)
        w.carry(archive.entry("C"), name="D")
    tool("update", "tool.arc", "A.TXT")
    tool("delete", "tool.arc", "C")
    assert entries_of("script.arc")[:3] == entries_of("tool.arc")
    assert entries_of("script.arc")[3] == (b"D", entries[3][1])
    with tovrik.Archive("script.arc") as archive, tovrik.Writer("script.arc", base=archive) as w:
        for entry in archive:
            if entry.name != b"D":
                w.carry(entry)
    assert (workdir / "script.arc").read_bytes() == (workdir / "tool.arc").read_bytes()


def test_the_base_reads_until_the_commit_replaces_it(write_archive):
    path = write_archive([(b"A", b"old")])
    archive = tovrik.Archive(path)
    writer = tovrik.Writer(path, base=archive)
    writer.add_bytes("B", b"new")
    writer.carry(archive[0])
    assert archive.read(archive[0]) == b"old" and not archive.closed
    with pytest.raises(tovrik.RefusedError, match="base of another writer"):
        tovrik.Writer(path, base=archive)
    writer.commit()
    assert writer.committed and archive.closed and archive[0].name == b"A"
    assert entries_of(path) == [(b"B", b"new"), (b"A", b"old")]
    with pytest.raises(ValueError, match="committed already"):
        writer.commit()
    archive.close()


def test_an_exception_leaves_the_archive_untouched(write_archive, workdir):
    path = write_archive([(b"A", b"old")])
    before = path.read_bytes()
    with tovrik.Archive(path) as archive:
        with pytest.raises(RuntimeError):
            with tovrik.Writer(path, base=archive) as writer:
                writer.add_bytes("B", b"new")
                raise RuntimeError("stop")
        assert archive.closed
        with pytest.raises(ValueError, match="abandoned"):
            writer.commit()
    assert path.read_bytes() == before and os.listdir(workdir) == ["a.arc"]


@pytest.mark.parametrize("add, kind, reason", [
    (lambda w: w.add_bytes("x" * 13, b""), tovrik.RefusedError, "name is 13 bytes; at most 12"),
    (lambda w: w.add_bytes("../x", b""), tovrik.RefusedError, "tovrik would not unpack it"),
    (lambda w: w.add_bytes("", b""), tovrik.RefusedError, "tovrik would not unpack it"),
    (lambda w: w.add_file("missing"), FileNotFoundError, "No such file or directory"),
    (lambda w: w.add_file(".", name="dot"), tovrik.RefusedError, "not a regular file"),
    (lambda w: [w.add_bytes(f"{k}", b"") for k in range(65536)], tovrik.RefusedError,
     "too many entries (65536); an archive holds at most 65535 (pack the rest into another archive)"),
])
def test_refusals_come_when_added_and_write_nothing(write_archive, workdir, add, kind, reason):
    path = write_archive([(b"A", b"old")])
    before = path.read_bytes()
    writer = tovrik.Writer(path)
    with pytest.raises(kind) as raised:
        add(writer)
    assert raised.value.reason.endswith(reason) or reason in str(raised.value)
    assert isinstance(raised.value, tovrik.Error)
    assert isinstance(raised.value, ValueError) == (kind is tovrik.RefusedError)
    writer.abandon()
    assert path.read_bytes() == before and sorted(os.listdir(workdir)) == ["a.arc"]


def test_an_entry_of_2_gib_is_refused_when_it_is_added(workdir):
    huge = workdir / "huge"
    with open(huge, "wb") as file:
        file.truncate(2**31)  # sparse: no disk taken
    writer = tovrik.Writer("new.arc")
    with pytest.raises(ValueError) as raised:
        writer.add_file(huge, name="huge")
    writer.abandon()
    assert "2147483648 bytes; an entry holds at most 2147483647" in str(raised.value)
    assert not (workdir / "new.arc").exists()


def test_a_base_that_cannot_be_carried_over_stays_readable(write_archive):
    path = write_archive(table([(b"cut", 0), (b"", 100)]) + b"only a few")
    with tovrik.Archive(path) as archive:
        with pytest.raises(tovrik.RefusedError, match="cannot all be carried over"):
            tovrik.Writer(path, base=archive)
        assert not archive.closed and archive.read(archive[0]) == b"only a few"


def test_carries_only_the_base_archives_entries(write_archive):
    one = write_archive([(b"A", b"1")], name="one.arc")
    other = write_archive([(b"A", b"2")], name="other.arc")
    with tovrik.Archive(one) as base, tovrik.Archive(other) as stranger:
        writer = tovrik.Writer(one, base=base)
        with pytest.raises(ValueError, match="not one of the base"):
            writer.carry(stranger[0])
        stray = tovrik.Writer("x.arc")
        with pytest.raises(ValueError, match="not one of the base"):
            stray.carry(base[0])
        stray.abandon()
        writer.abandon()


def test_a_writer_dropped_without_commit_warns_and_writes_nothing(workdir):
    writer = tovrik.Writer("new.arc")
    writer.add_bytes("A", b"1")
    with pytest.warns(ResourceWarning, match="without commit"):
        del writer
        gc.collect()
    assert not (workdir / "new.arc").exists()
    failed = tovrik.Writer(workdir / "missing" / "new.arc")
    failed.add_bytes("A", b"1")
    with pytest.raises(FileNotFoundError):
        failed.commit()  # a failed commit is the writer's end too: no warning
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        del failed
        gc.collect()
    half = None
    try:
        tovrik.Writer(b"new\0.arc")
    except ValueError as error:
        frames = [f.f_locals.get("self") for f, _ in traceback.walk_tb(error.__traceback__)]
        half = next(f for f in frames if isinstance(f, tovrik.Writer))
    assert repr(half) == "<tovrik.Writer closed>"
    for call in (lambda w: w.add_bytes("A", b""), lambda w: w.commit()):
        with pytest.raises(ValueError, match="never made"):
            call(half)


def test_adds_any_contiguous_buffer_and_refuses_a_closed_base(workdir):
    numbers = array.array("i", [1, -2, 3, 2**30])
    whole = bytearray(b"0123456789")
    with tovrik.Writer("new.arc") as writer:
        writer.add_bytes("numbers", numbers)
        writer.add_bytes("view", memoryview(whole)[2:6])
        with pytest.raises(ValueError, match="contiguous"):
            writer.add_bytes("strided", memoryview(whole)[::2])
    with tovrik.Archive("new.arc") as archive:
        assert archive.read("numbers") == numbers.tobytes()
        assert archive.read("view") == b"2345"
        assert archive.namelist() == ["numbers", "view"]
    closed = tovrik.Archive("new.arc")
    closed.close()
    with pytest.raises(tovrik.RefusedError, match="is closed"):
        tovrik.Writer("new.arc", base=closed)
