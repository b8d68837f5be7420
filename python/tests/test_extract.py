"""Archive.extract: what tovrik-tool extract writes, with its safety."""

import errno
import os

import pytest

import tovrik
from conftest import files_below


@pytest.fixture
def mixed(write_archive, data):
    return write_archive([(b"A.TXT", data(10)), (b"d/e/B.bin", data(70_000)),
                          (b"A.TXT", data(20)), (b"C", b""), (b"../out", data(5))])


def test_the_whole_archive_as_tovrik_tool_extracts_it(mixed, tool, workdir):
    (workdir / "by-tool").mkdir()
    (workdir / "by-module").mkdir()
    assert tool("extract", mixed, "-C", workdir / "by-tool", check=False).returncode != 0  # ../out
    with tovrik.Archive(mixed) as archive:
        safe = [entry for entry in archive if entry.name != b"../out"]
        written = archive.extract(safe, workdir / "by-module")
        assert [e.index for e in written] == [0, 1, 2, 3]  # each given entry, in table order
        with pytest.raises(tovrik.RefusedError) as refused:
            archive.extract(b"../out", workdir / "by-module")
        assert refused.value.subject == "../out"
    assert files_below(workdir / "by-module") == files_below(workdir / "by-tool")
    assert not (workdir / "out").exists()


def test_one_entry_by_entry_or_by_name(mixed, workdir):
    with tovrik.Archive(mixed) as archive:
        assert archive.extract(archive[0]) == [archive[0]]  # an earlier entry, if asked for
        assert (workdir / "A.TXT").read_bytes() == archive.read(archive[0])
        assert archive.extract("A.TXT") == [archive[2]]
        assert (workdir / "A.TXT").read_bytes() == archive.read(archive[2])
        with pytest.raises(KeyError):
            archive.extract(["C", "missing"])
        assert not (workdir / "C").exists()  # nothing, when a name is missing
        # Asked for out of order and twice: each once, in table order, so the
        # last entry of a name is the one left, as tovrik-tool extract leaves it.
        (workdir / "A.TXT").unlink()
        assert archive.extract([archive[2], "C", archive[0], "C"]) == [archive[0], archive[2],
                                                                       archive[3]]
        assert (workdir / "A.TXT").read_bytes() == archive.read(archive[2])


def test_a_missing_directory_is_made_and_a_file_is_refused(mixed, workdir):
    (workdir / "file").write_bytes(b"kept")
    with tovrik.Archive(mixed) as archive:
        assert archive.extract("C", workdir / "one" / "two") == [archive[3]]
        assert (workdir / "one" / "two" / "C").read_bytes() == b""
        written = archive.extractall(os.fsencode(workdir / "three" / "four"),
                                     [archive[0], archive[1]])
        assert written == [archive[0], archive[1]]
        assert files_below(workdir / "three" / "four") == {
            "A.TXT": archive.read(archive[0]), "d/e/B.bin": archive.read(archive[1])}
        for where in (workdir / "file", workdir / "file" / "sub"):
            with pytest.raises(NotADirectoryError) as refused:
                archive.extractall(where)
            assert refused.value.errno == errno.ENOTDIR
    assert (workdir / "file").read_bytes() == b"kept"


def test_keep_leaves_an_existing_file(mixed, workdir):
    (workdir / "A.TXT").write_bytes(b"mine")
    with tovrik.Archive(mixed) as archive:
        assert archive.extract(["A.TXT", "C"], keep=True) == [archive[3]]
        assert (workdir / "A.TXT").read_bytes() == b"mine"
        archive.extract("A.TXT")
        assert (workdir / "A.TXT").read_bytes() == archive.read(archive[2])


def test_never_writes_through_a_link(mixed, workdir):
    outside = workdir / "outside"
    outside.mkdir()
    (outside / "B.bin").write_bytes(b"outside")
    target = workdir / "target"
    target.mkdir()
    os.symlink(outside, target / "d")  # a directory on the way is a link
    os.symlink(outside / "B.bin", target / "A.TXT")  # the file itself is a link
    with tovrik.Archive(mixed) as archive:
        with pytest.raises(tovrik.Error) as on_the_way:
            archive.extract("d/e/B.bin", target)
        # The system's reasons, with their errno: not a refusal of the format's.
        assert on_the_way.value.errno == errno.ELOOP
        assert not isinstance(on_the_way.value, ValueError)
        assert str(on_the_way.value) == "d/e/B.bin: a symbolic link is on the way: d"
        (target / "plain").write_bytes(b"a file")
        plain = tovrik.Writer("plain.arc")
        plain.add_bytes("plain/x", b"1")
        plain.commit()
        with tovrik.Archive("plain.arc") as through_a_file:
            with pytest.raises(NotADirectoryError) as not_a_directory:
                through_a_file.extract("plain/x", target)
            assert not_a_directory.value.errno == errno.ENOTDIR
            assert str(not_a_directory.value) == "plain/x: not a directory: plain"
        archive.extract("A.TXT", target)
        assert not (target / "A.TXT").is_symlink()
        assert (target / "A.TXT").read_bytes() == archive.read(archive[2])
    assert (outside / "B.bin").read_bytes() == b"outside" and os.listdir(outside) == ["B.bin"]
