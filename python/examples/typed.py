"""The module's types, as an editor and `mypy --strict` see them: text read
through io.TextIOWrapper, fates, and a writer. (Checked by the test suite,
not run.)"""

import io
from pathlib import Path

import tovrik


def words_in(path: Path, name: str) -> int:
    with tovrik.Archive(path) as archive:
        with io.TextIOWrapper(archive.open(name), encoding="utf-8") as text:
            return sum(len(line.split()) for line in text)


def lost(path: Path) -> list[tuple[str, str]]:
    with tovrik.Archive(path, partial=True) as archive:
        return [(fate.entry.name_text, fate.reason) for fate in archive.fates() if fate.lost]


def upper_cased(path: Path, name: bytes) -> None:
    with tovrik.Archive(path) as archive, tovrik.Writer(path, base=archive) as writer:
        for entry in archive:
            if entry.name == name:
                writer.add_bytes(entry.name, archive.read(entry).upper())
            else:
                writer.carry(entry)


if __name__ == "__main__":
    print(words_in(Path("sample.arc"), "notes.txt"), lost(Path("sample.arc")))
