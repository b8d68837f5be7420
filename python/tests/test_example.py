"""The Python guide's script (docs/python.md), as the guide shows it, on two archives."""

import subprocess
import sys
from pathlib import Path

import tovrik
from conftest import archive_bytes

EXAMPLE = Path(__file__).parent.parent / "examples" / "shout.py"
README = Path(__file__).parent.parent.parent / "docs" / "python.md"


def test_the_guide_shows_the_script_that_runs(workdir, data):
    assert "\n".join("    " + line if line else "" for line in EXAMPLE.read_text().splitlines()) \
        in README.read_text()
    binary = data(999)
    (workdir / "one.arc").write_bytes(archive_bytes(
        [(b"A.TXT", b"quiet\n"), (b"pic.bin", binary), (b"b.txt", b"also"), (b"A.TXT", b"hush")]))
    (workdir / "two.arc").write_bytes(archive_bytes([(b"C.TXT", b"calm")]))
    done = subprocess.run([sys.executable, str(EXAMPLE), str(workdir), "A.TXT"],
                          capture_output=True, text=True, check=True)
    assert done.stdout == ("one.arc: 3 text files into one.txt/\n"
                           "one.arc: A.TXT upper-cased\n"
                           "two.arc: 1 text files into two.txt/\n")
    assert sorted(p.name for p in (workdir / "one.txt").iterdir()) == ["A.TXT", "b.txt"]
    assert (workdir / "one.txt" / "A.TXT").read_bytes() == b"hush"
    with tovrik.Archive(workdir / "one.arc") as archive:
        assert [(e.name, archive.read(e)) for e in archive] == [
            (b"A.TXT", b"HUSH"), (b"pic.bin", binary), (b"b.txt", b"also"), (b"A.TXT", b"HUSH")]
    assert (workdir / "two.arc").read_bytes() == archive_bytes([(b"C.TXT", b"calm")])
