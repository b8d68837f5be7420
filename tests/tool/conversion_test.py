"""create @IN and export, end to end: the built tovrik-tool in a fresh
directory, against archives Python's zipfile and tarfile build and read,
and bsdtar and 7-Zip where they are installed."""

import gzip
import io
import os
import platform
import random
import shutil
import struct
import subprocess
import tarfile
import time
import zipfile
from pathlib import Path

import pytest

TOOL = os.environ["TOVRIK_TOOL"]


def tool(*arguments, stdin=None, **options):
    return subprocess.run([TOOL, *arguments], stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **options)


def arc_bytes(entries):
    """A well-formed archive of (name, data) pairs: the count, the records,
    the end record, the bytes."""
    out, offset = struct.pack("<H", len(entries)), 0
    for name, data in entries:
        out += name.ljust(12, b"\0") + struct.pack("<I", offset)
        offset += len(data)
    out += b"\0" * 12 + struct.pack("<I", offset)
    return out + b"".join(data for _, data in entries)


def arc_entries(data):
    """(name, bytes) of each entry of a well-formed archive."""
    count = struct.unpack_from("<H", data)[0]
    base = 2 + 16 * (count + 1)
    records = [(data[2 + 16 * k:14 + 16 * k].rstrip(b"\0"),
                struct.unpack_from("<I", data, 14 + 16 * k)[0]) for k in range(count + 1)]
    return [(name, data[base + offset:base + records[k + 1][1]])
            for k, (name, offset) in enumerate(records[:-1])]


@pytest.fixture(autouse=True)
def fresh(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def rng():
    return random.Random(40)


def blob(rng, size):
    return bytes(rng.getrandbits(8) for _ in range(size))


# The number of read() among Linux's system calls, where /proc/PID/syscall
# shows the call a process waits in.
READ_CALL = {"x86_64": "0", "aarch64": "63", "riscv64": "63"}.get(platform.machine())


def wait_until_it_reads_standard_input(process):
    """Until the process waits in a read of its standard input: the condition,
    not a time, however loaded the machine."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        try:
            call = Path(f"/proc/{process.pid}/syscall").read_text().split()
        except OSError:
            call = []
        if call[:2] == [READ_CALL, "0x0"]:
            return
        time.sleep(0.01)
    raise AssertionError("it never waited for its standard input")


def files_here():
    return sorted(str(p) for p in Path(".").rglob("*"))


# ---------------------------------------------------------------- @IN in

def test_create_packs_other_archives_in_their_order_beside_files(rng):
    contents = {"one.txt": blob(rng, 3000), "dir/two.bin": b"", "dir/three": blob(rng, 70000),
                "d/ünï.txt": b"utf-8 names"}
    with zipfile.ZipFile("x.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("dir/", b"")
        for name, data in contents.items():
            z.writestr(name, data)
    Path("t").mkdir()
    Path("t/a.dat").write_bytes(blob(rng, 513))
    Path("t/b").write_bytes(blob(rng, 1))
    os.symlink("a.dat", "t/link")
    with tarfile.open("y.tar.gz", "w:gz") as t:
        t.add("t")
    Path("plain").write_bytes(b"on disk")
    done = tool("create", "out.arc", "plain", "@x.zip", "@y.tar.gz")
    assert done.stderr == b"tovrik-tool: y.tar.gz: t/link: a symbolic link to a.dat; left out\n"
    assert (done.returncode, done.stdout) == (0, b"")
    # The independent listing: zipfile's and tarfile's, in their orders.
    wanted = [(b"plain", b"on disk")]
    with zipfile.ZipFile("x.zip") as z:
        wanted += [(i.filename.encode(), z.read(i)) for i in z.infolist() if not i.is_dir()]
    with tarfile.open("y.tar.gz") as t:
        wanted += [(m.name.encode(), t.extractfile(m).read()) for m in t.getmembers()
                   if m.isfile()]
    assert arc_entries(Path("out.arc").read_bytes()) == wanted


def test_a_zip_that_gives_each_size_after_the_bytes_is_read_in_full(rng):
    # zipfile writing to a stream it cannot seek (a pipe) puts each size
    # after the entry's bytes; gzipped, the zip can only be read in order, so
    # each size is counted through the bytes, never taken as 0.
    written = io.BytesIO()

    class Pipe:
        def write(self, data):
            return written.write(data)

        def flush(self):
            pass

    contents = {"a.bin": blob(rng, 70000), "b.txt": blob(rng, 300), "c": b""}
    with zipfile.ZipFile(Pipe(), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in contents.items():
            z.writestr(name, data)
    zipped = written.getvalue()
    assert struct.unpack_from("<H", zipped, 6)[0] & 0x08  # the sizes come after the bytes
    Path("x.zip.gz").write_bytes(gzip.compress(zipped))
    done = tool("create", "out.arc", "@x.zip.gz")
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert arc_entries(Path("out.arc").read_bytes()) == [
        (name.encode(), data) for name, data in contents.items()]


def test_a_name_or_size_that_does_not_fit_is_named_and_nothing_written():
    with zipfile.ZipFile("names.zip", "w") as z:
        z.writestr("twelve-bytes", b"fits")       # 12 bytes: allowed
        z.writestr("thirteen-byte", b"too long")  # 13: refused
        z.writestr("../up", b"unsafe")
    done = tool("create", "out.arc", "@names.zip")
    assert done.stderr == (
        b"tovrik-tool: names.zip: thirteen-byte: name is 13 bytes; at most 12 "
        b"(use --skip-unfit to pack the rest)\n"
        b"tovrik-tool: names.zip: ../up: unsafe name: "
        b"tovrik would not unpack it\n")
    assert done.returncode == 1
    assert files_here() == ["names.zip"]
    done = tool("create", "--skip-unfit", "out.arc", "@names.zip")
    assert done.returncode == 0
    assert done.stderr == (
        b"tovrik-tool: names.zip: thirteen-byte: name is 13 bytes; at most 12; left out\n"
        b"tovrik-tool: names.zip: ../up: unsafe name: "
        b"tovrik would not unpack it; left out\n")
    assert arc_entries(Path("out.arc").read_bytes()) == [(b"twelve-bytes", b"fits")]


def test_excludes_leading_dot_slash_and_links_inside_as_for_files(rng):
    with tarfile.open("in.tar", "w") as t:
        for name, data in [("./keep.c", b"c"), ("./skip.o", b"o"), ("./sub/x.o", b"o2")]:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        for kind, name in [(tarfile.LNKTYPE, "hard"), (tarfile.FIFOTYPE, "fifo"),
                           (tarfile.CHRTYPE, "dev")]:
            info = tarfile.TarInfo(name)
            info.type = kind
            info.linkname = "keep.c" if kind == tarfile.LNKTYPE else ""
            t.addfile(info)
    done = tool("create", "out.arc", "--exclude", "*.o", "@in.tar")
    assert done.stderr == (b"tovrik-tool: in.tar: hard: a hard link to keep.c; left out\n"
                           b"tovrik-tool: in.tar: fifo: a FIFO; left out\n"
                           b"tovrik-tool: in.tar: dev: a device; left out\n")
    assert done.returncode == 0
    assert arc_entries(Path("out.arc").read_bytes()) == [(b"keep.c", b"c")]


@pytest.mark.parametrize("bytes_of, reason", [
    (lambda whole: whole[:len(whole) // 2], b"truncated"),
    (lambda whole: b"\x00" * 5 + b"not an archive at all" * 3, b"Unrecognized archive format"),
])
def test_a_damaged_or_foreign_in_is_an_error_naming_it(rng, bytes_of, reason):
    with zipfile.ZipFile("good.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a", blob(rng, 100000))
    Path("bad.zip").write_bytes(bytes_of(Path("good.zip").read_bytes()))
    Path("old.arc").write_bytes(arc_bytes([(b"old", b"kept")]))
    done = tool("create", "old.arc", "@bad.zip")
    assert done.returncode == 1
    assert done.stderr.startswith(b"tovrik-tool: bad.zip: ")
    assert reason.lower() in done.stderr.lower()
    assert Path("old.arc").read_bytes() == arc_bytes([(b"old", b"kept")])
    assert files_here() == ["bad.zip", "good.zip", "old.arc"]


def test_a_damaged_header_after_the_first_is_an_error_naming_the_archive():
    """libarchive would step over a damaged tar header (ARCHIVE_RETRY): here
    it stops the create, as any damage does."""
    with tarfile.open("two.tar", "w", format=tarfile.USTAR_FORMAT) as t:
        for name in ("one", "two"):
            info = tarfile.TarInfo(name)
            info.size = 3
            t.addfile(info, io.BytesIO(b"abc"))
    whole = bytearray(Path("two.tar").read_bytes())
    whole[1024 + 148:1024 + 156] = b"9999999\0"  # the second header's checksum
    Path("two.tar").write_bytes(whole)
    done = tool("create", "out.arc", "@two.tar")
    assert (done.returncode, done.stderr) == (1, b"tovrik-tool: two.tar: Damaged tar archive\n")
    assert not Path("out.arc").exists()


@pytest.mark.parametrize("spec", [
    "#mtree\nsecret type=file\n",
    "#mtree\nleak type=file size=10 contents={secret}\n",
])
def test_a_list_of_paths_is_no_archive_to_pack_from(spec):
    """A spec that names this machine's files (mtree), sent as a tar: refused,
    never an archive whose entries are files read from here."""
    Path("secret").write_bytes(b"top secret")
    Path("in.tar").write_text(spec.format(secret=os.path.abspath("secret")))
    done = tool("create", "out.arc", "@in.tar")
    assert (done.returncode, done.stderr) == (1, b"tovrik-tool: in.tar: Unrecognized archive format\n")
    assert not Path("out.arc").exists()


@pytest.mark.parametrize("given, reason", [
    ("@missing.zip", b"tovrik-tool: missing.zip: No such file or directory\n"),
    ("@folder", b"tovrik-tool: folder: Is a directory; an archive to pack from is a file\n"),
])
def test_an_in_that_is_no_file_is_named(given, reason):
    Path("folder").mkdir()
    done = tool("create", "out.arc", given)
    assert (done.returncode, done.stderr) == (1, reason)
    assert not Path("out.arc").exists()


def test_an_in_rewritten_between_its_reads_is_refused(rng):
    """The table is planned from the first read; a second process rewrites the
    archive in place, same size, before the bytes are read again."""
    if READ_CALL is None or not Path("/proc/self/syscall").exists():
        pytest.skip("no /proc/PID/syscall to see the tool wait for its list in")
    first = blob(rng, 5000)
    with tarfile.open("in.tar", "w") as t:
        info = tarfile.TarInfo("data")
        info.size = len(first)
        t.addfile(info, io.BytesIO(first))
    Path("later").write_bytes(b"x")
    run = subprocess.Popen([TOOL, "create", "out.arc", "@in.tar", "-T", "-"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    wait_until_it_reads_standard_input(run)  # in.tar read, the list awaited
    whole = bytearray(Path("in.tar").read_bytes())
    whole[600:700] = blob(rng, 100)  # inside data's bytes
    with open("in.tar", "r+b") as f:
        f.write(whole)
    out, err = run.communicate(b"later\n")
    assert err == b"tovrik-tool: in.tar: changed while being packed\n"
    assert run.returncode == 1
    assert not Path("out.arc").exists()


def test_an_in_stays_relative_to_the_current_folder_under_c():
    Path("sub").mkdir()
    Path("sub/f").write_bytes(b"from sub")
    with zipfile.ZipFile("in.zip", "w") as z:
        z.writestr("z", b"from the zip")
    done = tool("create", "-C", "sub", "out.arc", "f", "@in.zip")
    assert (done.returncode, done.stderr) == (0, b"")
    assert arc_entries(Path("out.arc").read_bytes()) == [(b"f", b"from sub"),
                                                         (b"z", b"from the zip")]


def test_a_file_named_with_an_at_sign_is_packed_as_a_file():
    """"@" alone is a file's name, and "./@x.zip" the file "@x.zip"."""
    Path("@").write_bytes(b"at")
    Path("@x.zip").write_bytes(b"not read as a zip")
    done = tool("create", "out.arc", "@", "./@x.zip")
    assert (done.returncode, done.stderr) == (0, b"")
    assert arc_entries(Path("out.arc").read_bytes()) == [(b"@", b"at"),
                                                         (b"@x.zip", b"not read as a zip")]


def test_update_leaves_other_archives_to_create():
    Path("a.arc").write_bytes(arc_bytes([(b"a", b"1")]))
    with zipfile.ZipFile("in.zip", "w") as z:
        z.writestr("b", b"2")
    done = tool("update", "a.arc", "@in.zip")
    assert done.returncode == 2
    assert done.stderr == (b"tovrik-tool: @in.zip: update packs files; another archive's files "
                           b"go in with create (a file of this name: ./@in.zip)\n")
    assert Path("a.arc").read_bytes() == arc_bytes([(b"a", b"1")])


def test_create_from_bsdtar_reads_the_same_as_bsdtar(rng):
    """bsdtar -cf out.tar @in.zip on the same input: the same files, in order."""
    if not shutil.which("bsdtar"):
        pytest.skip("bsdtar is not installed")
    with zipfile.ZipFile("in.zip", "w", zipfile.ZIP_DEFLATED) as z:
        for k in range(40):
            z.writestr(f"d{k % 3}/f{k}", blob(rng, rng.randrange(0, 5000)))
    subprocess.run(["bsdtar", "-cf", "peer.tar", "@in.zip"], check=True)
    assert tool("create", "out.arc", "@in.zip").returncode == 0
    with tarfile.open("peer.tar") as t:
        peer = [(m.name.encode(), t.extractfile(m).read()) for m in t.getmembers() if m.isfile()]
    assert arc_entries(Path("out.arc").read_bytes()) == peer


# ---------------------------------------------------------------- export out

SEVEN_ZIP = shutil.which("7z") or shutil.which("7zz")


def read_back(path, kind):
    """(name, bytes, mode, mtime) of each file, read by the format's own reader."""
    if kind.startswith("tar") or kind == "-":
        with tarfile.open(path) as t:
            return [(m.name, t.extractfile(m).read(), m.mode, m.mtime, m.uid, m.gid)
                    for m in t.getmembers()]
    if kind.startswith("zip"):
        with zipfile.ZipFile(path) as z:
            return [(i.filename, z.read(i), (i.external_attr >> 16) & 0o7777,
                     int(time.mktime(i.date_time + (0, 0, -1))), 0, 0) for i in z.infolist()]
    if kind == "7z":
        out = Path("7z-out")
        subprocess.run([SEVEN_ZIP, "x", "-y", f"-o{out}", path], check=True,
                       stdout=subprocess.DEVNULL)
        return sorted((str(p.relative_to(out)), p.read_bytes()) for p in out.rglob("*")
                      if p.is_file())
    if kind == "cpio":
        out = Path("cpio-out")
        out.mkdir()
        subprocess.run(["bsdtar", "-xf", os.path.abspath(path)], cwd=out, check=True)
        listing = subprocess.run(["bsdtar", "-tvf", path], check=True,
                                 stdout=subprocess.PIPE).stdout.decode()
        return [(p.split()[-1], (out / p.split()[-1]).read_bytes(), p.split()[0])
                for p in listing.splitlines()]
    raise AssertionError(kind)


@pytest.fixture
def sample(rng):
    entries = [(b"readme.txt", blob(rng, 700)), (b"maps/a.bin", blob(rng, 300000)),
               (b"empty", b""), (b"maps/b.bin", blob(rng, 12))]
    Path("game.arc").write_bytes(arc_bytes(entries))
    when = 1700000000
    os.utime("game.arc", (when, when))
    return entries, when


@pytest.mark.parametrize("out, kind, zip_type", [
    ("out.tar", "tar", None), ("out.tar.gz", "tar.gz", None), ("out.tgz", "tar.gz", None),
    ("out.tar.xz", "tar.xz", None), ("out.tar.bz2", "tar.bz2", None),
    ("out.zip", "zip", zipfile.ZIP_DEFLATED), ("OUT.ZIP", "zip", zipfile.ZIP_DEFLATED),
])
def test_export_writes_each_entry_as_the_formats_reader_reads_it(sample, out, kind, zip_type):
    entries, when = sample
    done = tool("export", "game.arc", out)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert read_back(out, kind) == [(n.decode(), d, 0o644, when, 0, 0) for n, d in entries]
    if zip_type is not None:
        with zipfile.ZipFile(out) as z:
            assert {i.compress_type for i in z.infolist()} == {zip_type}
    assert sorted(files_here()) == sorted(["game.arc", out])


def test_export_stores_a_zip_and_takes_the_format_named(sample):
    entries, _ = sample
    assert tool("export", "-0", "game.arc", "plain.zip").returncode == 0
    with zipfile.ZipFile("plain.zip") as z:
        assert {i.compress_type for i in z.infolist()} == {zipfile.ZIP_STORED}
        assert [(i.filename.encode(), z.read(i)) for i in z.infolist()] == entries
    assert tool("export", "--format", "zip", "game.arc", "named.data").returncode == 0
    assert zipfile.is_zipfile("named.data")
    done = tool("export", "game.arc", "-")
    assert done.returncode == 0
    with tarfile.open(fileobj=io.BytesIO(done.stdout)) as t:
        assert [(m.name.encode(), t.extractfile(m).read()) for m in t.getmembers()] == entries


@pytest.mark.skipif(not SEVEN_ZIP, reason="7-Zip is not installed")
def test_export_to_7z_reads_back_in_7zip(sample):
    entries, _ = sample
    assert tool("export", "game.arc", "out.7z").returncode == 0
    assert read_back("out.7z", "7z") == sorted((n.decode(), d) for n, d in entries)


@pytest.mark.skipif(not shutil.which("bsdtar"), reason="bsdtar is not installed")
def test_export_to_cpio_reads_back(sample):
    entries, _ = sample
    assert tool("export", "game.arc", "out.cpio").returncode == 0
    assert read_back("out.cpio", "cpio") == [(n.decode(), d, "-rw-r--r--") for n, d in entries]


@pytest.mark.parametrize("via", ["out.zip", "out.tar", "out.tar.gz", "out.cpio", "out.7z"])
def test_round_trips_are_byte_for_byte(rng, via):
    if via == "out.7z" and not SEVEN_ZIP:
        pytest.skip("7-Zip is not installed")
    entries = [(f"f{k:02}/n{k}".encode(), blob(rng, rng.randrange(0, 20000))) for k in range(30)]
    original = arc_bytes(entries)
    Path("a.arc").write_bytes(original)
    assert tool("export", "a.arc", via).returncode == 0
    assert tool("create", "back.arc", "@" + via).returncode == 0
    assert Path("back.arc").read_bytes() == original


@pytest.mark.parametrize("name", ["ä/ö.txt".encode(), b"caf\xe9", "日本.txt".encode()])
@pytest.mark.parametrize("via", ["out.zip", "out.tar", "out.7z"])
def test_names_beyond_ascii_keep_their_bytes(via, name):
    """UTF-8 names go out as UTF-8 (zip's flag, pax's path) and come back the
    same bytes; a name that is no UTF-8 goes out and comes back as its bytes."""
    utf8 = name.decode("utf-8", "replace").encode() == name
    if via == "out.7z" and not SEVEN_ZIP:
        pytest.skip("7-Zip is not installed")
    if via == "out.7z" and not utf8:
        pytest.skip("7z holds UTF-16 names: only UTF-8 ones go through it")
    original = arc_bytes([(name, b"bytes of " + name), (b"plain", b"p")])
    Path("a.arc").write_bytes(original)
    assert tool("export", "a.arc", via).returncode == 0
    if via == "out.zip":  # what zipfile reads: UTF-8 flagged, or bytes as cp437
        with zipfile.ZipFile(via) as z:
            assert z.namelist()[0] == name.decode("utf-8" if utf8 else "cp437")
    done = tool("create", "back.arc", "@" + via)
    assert (done.returncode, done.stderr) == (0, b"")
    assert Path("back.arc").read_bytes() == original


def test_export_names_what_extract_would_not_write_and_leaves_it_out():
    Path("mixed.arc").write_bytes(arc_bytes([
        (b"a", b"first"), (b"../evil", b"x"), (b"b", b"bee"), (b"a", b"second"), (b"", b"e")]))
    done = tool("export", "mixed.arc", "out.tar")
    assert done.returncode == 1
    extract = tool("extract", "mixed.arc", "-C", "fresh")  # the same words, the same entries
    assert done.stderr == extract.stderr
    with tarfile.open("out.tar") as t:
        assert [(m.name, t.extractfile(m).read()) for m in t.getmembers()] == [
            ("b", b"bee"), ("a", b"second")]


@pytest.mark.parametrize("arguments, status, said", [
    (["game.arc", "out.rar"], 2,
     b"tovrik-tool: out.rar: its suffix names no format (name it .tar, .zip, .7z, .cpio, ... "
     b"or use --format)\n"),
    (["--format", "rar", "game.arc", "x"], 2, b"tovrik-tool: --format: no format rar (one of "
     b"tar, tar.gz, tar.bz2, tar.xz, tar.zst, zip, 7z, cpio, cpio.gz, cpio.xz)\n"),
    (["-0", "game.arc", "out.tar"], 2,
     b"tovrik-tool: --store: only a zip stores its entries: OUT is no zip\n"),
    (["game.arc", "folder.tar"], 1, b"tovrik-tool: folder.tar: Is a directory\n"),
    (["missing.arc", "out.tar"], 1, b"tovrik-tool: missing.arc: No such file or directory\n"),
])
def test_export_refuses_before_writing(sample, arguments, status, said):
    Path("folder.tar").mkdir()
    done = tool("export", *arguments)
    assert (done.returncode, done.stderr) == (status, said)
    assert files_here() == ["folder.tar", "game.arc"]


@pytest.mark.parametrize("size", [400000, 3000000])  # met in the last piece, or before it
def test_export_replaces_only_once_whole(sample, rng, size):
    """A size limit met half way: the old OUT stays as it was, and nothing
    else is left beside it."""
    Path("game.arc").write_bytes(arc_bytes([(b"big", rng.randbytes(size))]))
    Path("out.tar").write_bytes(b"the old one")
    import resource
    done = subprocess.run(
        [TOOL, "export", "game.arc", "out.tar"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000)))
    assert (done.returncode, done.stderr) == (1, b"tovrik-tool: out.tar: File too large\n")
    assert Path("out.tar").read_bytes() == b"the old one"
    assert files_here() == ["game.arc", "out.tar"]


def test_export_to_a_full_standard_output_says_so_once(sample):
    with open("/dev/full", "wb") as full:
        done = subprocess.run([TOOL, "export", "game.arc", "-"], stdout=full,
                              stderr=subprocess.PIPE)
    assert (done.returncode, done.stderr) == (
        1, b"tovrik-tool: standard output: No space left on device\n")


def test_export_lists_with_v(sample):
    entries, _ = sample
    done = tool("export", "-v", "game.arc", "out.zip")
    assert done.stdout == b"".join(n + b"\n" for n, _ in entries)
    done = tool("export", "-v", "game.arc", "-")
    assert done.stderr == b"".join(n + b"\n" for n, _ in entries)
