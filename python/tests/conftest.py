"""Fixtures for the module's tests: archives made byte by byte, and tovrik-tool.

Every test runs in a fresh temporary directory of its own (the current
directory), with random data from a fixed seed.
"""

import os
import random
import struct
import subprocess
from pathlib import Path

import pytest

NAME_SIZE = 12
RECORD_SIZE = NAME_SIZE + 4  # a NUL-padded name, then a 32-bit offset (little endian)


def table(records):
    """The entry count, the records and the end record, for (name, offset) pairs;
    the last pair is the end record."""
    count = len(records) - 1
    return struct.pack("<H", count) + b"".join(
        name.ljust(NAME_SIZE, b"\0") + struct.pack("<I", offset % 2**32)
        for name, offset in records)


def archive_bytes(entries):
    """A well-formed archive of (name, data) pairs, in order."""
    records, offset = [], 0
    for name, data in entries:
        records.append((name, offset))
        offset += len(data)
    records.append((b"", offset))
    return table(records) + b"".join(data for _, data in entries)


@pytest.fixture
def rng():
    return random.Random(20261224)


@pytest.fixture
def data(rng):
    """Random bytes of a size, never periodic."""
    return rng.randbytes


@pytest.fixture(autouse=True)
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def write_archive(workdir):
    """Writes an archive of (name, data) pairs (or raw bytes) and returns its path."""
    def write(entries, name="a.arc"):
        path = workdir / name
        path.write_bytes(entries if isinstance(entries, bytes) else archive_bytes(entries))
        return path
    return write


@pytest.fixture
def tool():
    """Runs the tovrik-tool this build made; returns the finished process."""
    program = os.environ["TOVRIK_TOOL"]

    def run(*arguments, cwd=None, check=True):
        done = subprocess.run([program, *map(str, arguments)], cwd=cwd, capture_output=True)
        if check and done.returncode != 0:
            raise AssertionError(f"tovrik-tool {arguments} failed: {done.stderr.decode()}")
        return done
    return run


def files_below(directory):
    """Every file below a directory, by its relative path, with its bytes."""
    directory = Path(directory)
    return {str(path.relative_to(directory)): path.read_bytes()
            for path in sorted(directory.rglob("*")) if path.is_file()}
