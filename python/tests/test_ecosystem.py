"""Python's archive ecosystem: shutil's formats, fsspec's file system,
zipfile.Path's walk, a Writer to a file object or appending, and wrong
types said in the module's own words."""

import io
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import tovrik
from conftest import archive_bytes, files_below

SOURCE = {"readme.txt": b"read me\n", "maps/a.bin": None, "maps/d/b.bin": None,
          "empty": b""}


@pytest.fixture
def tree(data):
    """The same files in a folder, a tovrik archive and a zip."""
    files = {name: data(5000) if content is None else content
             for name, content in SOURCE.items()}
    for name, content in files.items():
        Path("src", name).parent.mkdir(parents=True, exist_ok=True)
        Path("src", name).write_bytes(content)
    Path("t.arc").write_bytes(archive_bytes([(n.encode(), d) for n, d in files.items()]))
    with zipfile.ZipFile("t.zip", "w") as z:
        for name, content in files.items():
            z.writestr(name, content)
    return files


# ------------------------------------------------------------------ shutil

@pytest.fixture
def registered():
    tovrik.register_shutil_formats()
    tovrik.register_shutil_formats()  # twice changes nothing
    yield
    shutil.unregister_archive_format("tovrik")
    shutil.unregister_unpack_format("tovrik")


def test_shutil_unpacks_and_makes_as_its_own_formats_do(tree, registered):
    assert "tovrik" in dict(shutil.get_archive_formats())
    shutil.unpack_archive("t.arc", "out")
    assert files_below("out") == tree
    made = shutil.make_archive("made", "tovrik", root_dir="src")
    zipped = shutil.make_archive("peer", "zip", root_dir="src")
    with tovrik.Archive(made) as ours, zipfile.ZipFile(zipped) as theirs:
        peer = {i.filename: theirs.read(i) for i in theirs.infolist() if not i.is_dir()}
        assert {e.name_text: ours.read(e) for e in ours} == peer
    made = shutil.make_archive("part", "tovrik", root_dir="src", base_dir="maps")
    with tovrik.Archive(made) as part:
        assert part.namelist() == ["maps/a.bin", "maps/d/b.bin"]


def test_shutil_read_error_and_unfit_names(tree, registered):
    Path("cut.arc").write_bytes(archive_bytes([(b"a", b"1"), (b"b", b"2")])[:20])
    with pytest.raises(shutil.ReadError, match="the table is cut short"):
        shutil.unpack_archive("cut.arc", "out")
    Path("src/much-too-long.txt").write_bytes(b"x")
    with pytest.raises(tovrik.RefusedError, match="much-too-long.txt: name is 17 bytes"):
        tovrik.make_archive("bad", "src")
    assert not Path("bad.arc").exists()
    assert tovrik.make_archive("dry", "src", "maps", dry_run=True).endswith("dry.arc")
    assert not Path("dry.arc").exists()


def test_unpack_takes_shutils_filter(tree):
    tovrik.unpack_archive("t.arc", "out", filter="data")
    assert files_below("out") == tree


# ------------------------------------------------------------------ fsspec

fsspec = pytest.importorskip("fsspec")


@pytest.fixture
def tovrik_protocol():
    from tovrik.filesystem import TovrikFileSystem
    fsspec.register_implementation("tovrik", TovrikFileSystem, clobber=True)
    return TovrikFileSystem


def test_fsspec_reads_through_any_url(tree, tovrik_protocol):
    memory = fsspec.filesystem("memory")
    memory.pipe("/assets/t.arc", Path("t.arc").read_bytes())
    with fsspec.open("tovrik://maps/d/b.bin::memory://assets/t.arc") as data:
        assert data.read() == tree["maps/d/b.bin"]
    with fsspec.open("tovrik://readme.txt::file://" + os.path.abspath("t.arc"), "rt") as text:
        assert text.read() == "read me\n"
    fs = fsspec.filesystem("tovrik", fo="memory://assets/t.arc")
    peer = fsspec.filesystem("zip", fo="t.zip")
    assert fs.find("") == peer.find("")
    assert fs.ls("maps", detail=False) == peer.ls("maps", detail=False)
    for path in ("maps", "maps/a.bin", "empty"):
        assert ({k: fs.info(path)[k] for k in ("name", "size", "type")} ==
                {k: peer.info(path)[k] for k in ("name", "size", "type")})
    assert fs.cat("maps/a.bin") == tree["maps/a.bin"]
    with pytest.raises(FileNotFoundError):
        fs.open("nothing")
    with pytest.raises(IsADirectoryError):
        fs.open("maps")
    with pytest.raises(ValueError, match="read only"):
        fsspec.filesystem("tovrik", fo="memory://assets/t.arc", mode="w")
    fs.close()
    assert fs.archive.closed


def test_fsspec_lists_what_extraction_writes(tovrik_protocol):
    Path("odd.arc").write_bytes(archive_bytes(
        [(b"a", b"old"), (b"../up", b"x"), (b"d//e", b"e"), (b"a", b"new")]))
    fs = fsspec.filesystem("tovrik", fo="odd.arc")
    assert fs.find("") == ["a", "d/e"]
    assert fs.cat("a") == b"new"
    fs.close()


def test_the_entry_point_names_the_file_system(tmp_path):
    """Installed, the package's entry point is what fsspec finds: a dist-info
    with the pyproject's entry points, beside the build's package."""
    tomllib = pytest.importorskip("tomllib")
    root = Path(__file__).resolve().parents[2]
    project = tomllib.loads((root / "pyproject.toml").read_text())["project"]
    specs = project["entry-points"]["fsspec.specs"]
    assert specs == {"tovrik": "tovrik.filesystem:TovrikFileSystem"}
    info = tmp_path / "site" / "tovrik-0.dist-info"
    info.mkdir(parents=True)
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: tovrik\nVersion: 0\n")
    (info / "entry_points.txt").write_text(
        "[fsspec.specs]\n" + "".join(f"{k} = {v}\n" for k, v in specs.items()))
    Path("e.arc").write_bytes(archive_bytes([(b"x/y", b"found")]))
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(tmp_path / "site"),
                                                 environment.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c",
                           "import fsspec; print(fsspec.open('tovrik://x/y::file://e.arc')"
                           ".open().read())"], env=environment, capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "b'found'\n"), done.stderr


# ------------------------------------------------------------------ Path

def test_path_walks_as_zipfile_path_does(tree):
    ours, theirs = tovrik.Path("t.arc"), zipfile.Path("t.zip")

    def walk(top):
        return sorted((str(p.at).rstrip("/"), p.name, p.is_dir(), p.is_file(), p.exists())
                      for p in top.iterdir())
    assert walk(ours) == walk(theirs)
    assert walk(ours / "maps") == walk(theirs / "maps")
    for name, content in tree.items():
        assert (ours / name).read_bytes() == (theirs / name).read_bytes() == content
        assert ours.joinpath(*name.split("/")).read_bytes() == content
    assert (ours / "readme.txt").read_text() == "read me\n"
    with (ours / "readme.txt").open() as text:
        assert text.readline() == "read me\n"
    missing = ours / "maps" / "nothing"
    assert (missing.exists(), missing.is_dir(), missing.is_file()) == (False, False, False)
    assert (ours / "maps/d").parent == ours / "maps"
    assert ((ours / "a.b.txt").suffix, (ours / "a.b.txt").stem) == (".txt", "a.b")
    with pytest.raises(FileNotFoundError):
        missing.read_bytes()
    with pytest.raises(IsADirectoryError):
        (ours / "maps").open()
    with pytest.raises(NotADirectoryError):
        list((ours / "empty").iterdir())
    with pytest.raises(ValueError, match="for reading"):
        (ours / "empty").open("w")


def test_path_of_an_open_archive_leaves_it_open(tree):
    with tovrik.Archive("t.arc") as archive:
        top = tovrik.Path(archive)
        assert top.root is archive
        del top
        assert not archive.closed


# ------------------------------------------------------------------ Writer

def test_writer_to_a_file_object(data):
    big = data(700000)
    out = io.BytesIO()
    with tovrik.Writer(out) as writer:
        writer.add_bytes("big", big)
        writer.add_bytes("small", b"s")
    assert out.getvalue() == archive_bytes([(b"big", big), (b"small", b"s")])
    assert not out.closed

    class Raw(io.RawIOBase):
        """Takes at most 1000 bytes a call, and keeps what it was given."""
        def __init__(self):
            self.given, self.kept = bytearray(), []

        def writable(self):
            return True

        def write(self, piece):
            self.kept.append(piece)
            self.given += piece[:1000]
            return min(len(piece), 1000)
    raw = Raw()
    with tovrik.Writer(raw) as writer:
        writer.add_bytes("big", big)
    assert bytes(raw.given) == archive_bytes([(b"big", big)])
    assert bytes(raw.kept[0][:2]) == b"\x01\x00"  # still its own bytes, after the commit


@pytest.mark.parametrize("raised", [OSError(28, "No space left on device"), KeyboardInterrupt])
def test_what_the_file_object_raises_commit_raises(raised):
    class Failing(io.RawIOBase):
        calls = 0

        def writable(self):
            return True

        def write(self, piece):
            Failing.calls += 1
            raise raised
    writer = tovrik.Writer(Failing())
    writer.add_bytes("a", b"1" * 600000)
    with pytest.raises(type(raised) if isinstance(raised, BaseException) else raised):
        writer.commit()
    assert Failing.calls == 1  # the copy stops at the first failure
    assert not writer.committed


@pytest.mark.parametrize("calls_back", ["add_bytes", "read the base", "commit"])
def test_a_write_that_calls_the_writer_back_is_refused_not_a_deadlock(write_archive, calls_back):
    write_archive([(b"old", b"carried")], "base.arc")
    base = tovrik.Archive("base.arc")

    class Back(io.RawIOBase):
        def writable(self):
            return True

        def write(self, piece):
            if calls_back == "add_bytes":
                writer.add_bytes("late", b"x")
            elif calls_back == "read the base":
                base.read("old")
            else:
                writer.commit()
            return len(piece)
    writer = tovrik.Writer(Back(), base=base)
    writer.carry(base[0])
    with pytest.raises(RuntimeError, match="reentrant call: the writer is handing"):
        writer.commit()
    assert not writer.committed
    assert base.closed  # the writer took it over, and let it go


def test_a_writer_to_a_file_object_carries_from_a_base(write_archive):
    write_archive([(b"old", b"carried"), (b"gone", b"x")], "base.arc")
    base = tovrik.Archive("base.arc")
    out = io.BytesIO()
    with tovrik.Writer(out, base=base) as writer:
        writer.carry(base[0])
        writer.add_bytes("new", b"added")
    assert out.getvalue() == archive_bytes([(b"old", b"carried"), (b"new", b"added")])
    assert Path("base.arc").read_bytes() == archive_bytes([(b"old", b"carried"), (b"gone", b"x")])


def test_a_refusal_writes_no_byte_to_the_file_object():
    out = io.BytesIO()
    Path("gone.txt").write_bytes(b"here when added")
    writer = tovrik.Writer(out)
    writer.add_file("gone.txt")
    os.remove("gone.txt")  # found missing only at commit
    with pytest.raises(FileNotFoundError):
        writer.commit()
    assert out.getvalue() == b""


def test_append_carries_the_old_entries(write_archive):
    write_archive([(b"one", b"1"), (b"two", b"22")], "app.arc")
    with tovrik.Writer("app.arc", mode="a") as writer:
        writer.add_bytes("three", b"333")
    with tovrik.Writer.append("app.arc") as writer:
        writer.add_bytes("four", b"4")
    assert Path("app.arc").read_bytes() == archive_bytes(
        [(b"one", b"1"), (b"two", b"22"), (b"three", b"333"), (b"four", b"4")])
    with tovrik.Writer.append("new.arc") as writer:  # made, as zipfile's "a" makes one
        writer.add_bytes("n", b"n")
    assert Path("new.arc").read_bytes() == archive_bytes([(b"n", b"n")])
    abandoned = tovrik.Writer.append("app.arc")
    abandoned.add_bytes("five", b"5")
    abandoned.abandon()
    with tovrik.Archive("app.arc") as archive:
        assert len(archive.infolist()) == 4


@pytest.mark.parametrize("call, words", [
    (lambda: tovrik.Writer("x.arc", mode="x"), "mode is 'w'"),
    (lambda: tovrik.Writer(io.BytesIO(), mode="a"), "mode 'a' appends to the archive at a path"),
    (lambda: tovrik.Writer(io.StringIO()), "binary file object"),
    (lambda: tovrik.Writer(3), "not int"),
])
def test_writer_refuses_what_it_cannot_write(call, words):
    with pytest.raises((TypeError, ValueError), match=words):
        call()


# ------------------------------------------------------------------ wrong types

@pytest.fixture
def opened(write_archive):
    write_archive([(b"b", b"bee")], "w.arc")
    with tovrik.Archive("w.arc") as archive:
        yield archive


def carry_into_abandoned(base, entry):
    writer = tovrik.Writer("z.arc", base=base)
    try:
        writer.carry(entry)
    finally:
        writer.abandon()


@pytest.mark.parametrize("call, words", [
    (lambda a: tovrik.Archive("w.arc", partial="yes"), "partial is True or False, not str"),
    (lambda a: tovrik.Archive(io.BytesIO(b"\0\0"), partial=1),
     "partial is True or False, not int"),
    (lambda a: a.read("b", "x"), "position is an int, not str"),
    (lambda a: a.read("b", 0, 1.5), "size is an int, not float"),
    (lambda a: a["b"], "indexed by int or slice, not str"),
    (lambda a: tovrik.Writer("z.arc", base=3), "base is an open tovrik.Archive, not int"),
    (lambda a: carry_into_abandoned(a, "b"), "carry takes an Entry of the base archive"),
    (lambda a: tovrik.gather_files(3), "paths is an iterable"),
    (lambda a: tovrik.gather_files("src"), r"paths is a list, not one str \(for one: \[path\]\)"),
    (lambda a: tovrik.gather_files(["."], exclude="*.o"), "exclude is a list, not one str"),
])
def test_wrong_types_are_said_in_the_modules_words(opened, call, words):
    with pytest.raises(TypeError, match=words) as raised:
        call(opened)
    assert "incompatible function arguments" not in str(raised.value)


def test_read_position_below_zero_and_fate_by_name(opened):
    with pytest.raises(ValueError, match="position is 0 or more, not -1"):
        opened.read("b", -1)
    assert opened.read("b", 1, 1) == b"e"
    assert opened.fate("b").outcome == opened.fate(opened[0]).outcome == "written"
