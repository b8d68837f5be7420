"""Callers that do what a careful module must survive: a file object that
calls back into the archive it is read for, raises what is no error, or fails
entry after entry; a FIFO named as an archive, and Ctrl-C while it waits; a
partial archive whose table is cut; a base closed before its writer commits.
Every test here runs under AddressSanitizer in the development build."""

import io
import os
import select
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import tovrik
from conftest import archive_bytes


class CallingBack(io.BytesIO):
    """A file object whose readinto() calls back into the archive it is read
    for, once it is set: read(), close() or extract()."""

    def __init__(self, raw, call):
        super().__init__(raw)
        self.archive = None
        self.call = call
        self.raised = []

    def readinto(self, buffer):
        if self.archive is not None:
            archive, self.archive = self.archive, None
            try:
                self.call(archive)
            except RuntimeError as refused:
                self.raised.append(refused)
                raise
        return super().readinto(buffer)


@pytest.mark.parametrize("call", [
    lambda archive: archive.read("a"),
    lambda archive: archive.close(),
    lambda archive: archive.extract("a", "out"),
    lambda archive: archive.extractall("out"),
], ids=["read", "close", "extract", "extractall"])
def test_a_file_object_that_calls_back_into_its_archive_gets_an_error(data, call):
    raw = archive_bytes([(b"a", data(5000)), (b"b", data(10))])
    file = CallingBack(raw, call)
    with tovrik.Archive(file) as archive:
        file.archive = archive  # from now on its next readinto() calls back
        with pytest.raises(RuntimeError, match="reentrant call"):
            archive.read("b")
        assert len(file.raised) == 1
        assert archive.read("a") == raw[2 + 3 * 16:][:5000]  # still whole, and not closed


@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit, MemoryError, GeneratorExit])
@pytest.mark.parametrize("errors", ["raise", "ignore"])
def test_a_stop_raised_by_a_file_object_stops_extractall_as_it_is(workdir, data, stop, errors):
    # Entries larger than one read ahead, so that each is read on its own.
    entries = [(b"e%d" % k, data(400000 + k)) for k in range(6)]
    raw = archive_bytes(entries)
    third = len(raw) - sum(len(d) for _, d in entries[2:])

    class Stopping(io.BytesIO):
        def readinto(self, buffer):
            if self.tell() >= third:
                raise stop("from readinto")
            return super().readinto(buffer)

    with tovrik.Archive(Stopping(raw)) as archive:
        with pytest.raises(stop, match="from readinto"):
            archive.extractall("out", errors=errors)
        written = sorted(os.listdir(workdir / "out"))
    assert len(written) < len(entries)  # it stopped, and did not go on past it


def test_each_refused_entry_keeps_its_own_exception(data):
    entries = [(b"e%d" % k, data(400000 + k)) for k in range(5)]  # each read on its own
    raw = archive_bytes(entries)
    start = len(raw) - sum(len(d) for _, d in entries)

    class Failing(io.BytesIO):
        """Fails every read of an odd entry's bytes, each with its own error."""
        def readinto(self, buffer):
            position = self.tell()
            offset = start
            for k, (_, bytes_) in enumerate(entries):
                if offset <= position < offset + len(bytes_) and k % 2 == 1:
                    raise ConnectionResetError(f"entry {k} lost")
                offset += len(bytes_)
            return super().readinto(buffer)

    with tovrik.Archive(Failing(raw)) as archive:
        with pytest.raises(tovrik.ExtractError) as raised:
            archive.extractall("out")
    refused = raised.value.refused
    assert [entry.name for entry, _ in refused] == [b"e1", b"e3"]
    assert [type(error) for _, error in refused] == [ConnectionResetError] * 2
    assert [str(error) for _, error in refused] == ["entry 1 lost", "entry 3 lost"]


@pytest.mark.parametrize("whole", [0, 1, 2])
def test_a_cut_table_under_partial_is_said_as_the_tool_says_it(workdir, data, whole):
    entries = [(b"a", data(10)), (b"b", data(20)), (b"c", data(30))]
    raw = archive_bytes(entries)
    cut = raw[:2 + 16 * whole + 7]  # inside the record after the last whole one
    (workdir / "cut.arc").write_bytes(cut)
    tool = subprocess.run([os.environ["TOVRIK_TOOL"], "extract", "cut.arc", "-C", "tool"],
                          capture_output=True, check=False)
    *entry_lines, table_line = tool.stderr.decode().splitlines()
    assert tool.returncode == 1
    with tovrik.Archive("cut.arc", partial=True) as archive:
        with pytest.raises(tovrik.ExtractError) as raised:
            archive.extractall("out")
        assert "tovrik-tool: cut.arc: " + raised.value.table_problem == table_line
        assert raised.value.table_problem in str(raised.value)
        assert [f"tovrik-tool: {entry.name.decode()}: {error.reason}"
                for entry, error in raised.value.refused] == entry_lines
        written = archive.extractall("quiet", errors="ignore")  # what it could, and no error
    assert written == []  # no entry's bytes lie in a file cut inside its table
    assert sorted(os.listdir("quiet")) == sorted(os.listdir("tool"))


def test_a_base_closed_first_is_the_closed_archive_error(write_archive, data):
    path = write_archive([(b"a", data(10))])
    before = path.read_bytes()
    archive = tovrik.Archive(path)
    writer = tovrik.Writer(path, base=archive)
    writer.carry(archive[0])
    archive.close()
    with pytest.raises(ValueError, match="I/O operation on a closed archive"):
        writer.commit()
    with pytest.raises(ValueError):
        writer.commit()  # once, as any commit
    assert path.read_bytes() == before


def test_the_stubs_name_every_outcome_the_library_has():
    import ast
    with open(os.path.join(os.path.dirname(tovrik.__file__), "__init__.pyi")) as stub_file:
        stubs = ast.parse(stub_file.read())
    outcome = next(node.value for node in stubs.body
                   if isinstance(node, ast.Assign) and node.targets[0].id == "_Outcome")
    words = [element.value for element in outcome.slice.elts]
    assert words == tovrik._tovrik._fate_words()


FIFO_SCRIPT = textwrap.dedent("""
    import os, sys, tovrik
    print(tovrik.is_archive(sys.argv[1]), flush=True)
    try:
        tovrik.Archive(sys.argv[1])
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs are POSIX's")
def test_a_fifo_is_no_archive_and_ctrl_c_stops_its_open(workdir):
    os.mkfifo("fifo")
    child = subprocess.Popen([sys.executable, "-c", FIFO_SCRIPT, "fifo"],
                             stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([child.stdout], [], [], 60)
        assert ready, "is_archive() waited for a writer"
        assert child.stdout.readline() == "False\n"
        # The open of the FIFO waits for a writer: give it time to begin, then Ctrl-C.
        threading.Event().wait(0.5)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out == "interrupted\n"
    assert child.returncode == 0
