"""Extracts every .TXT entry of every archive in a folder, then puts one of
them back upper-cased.

Usage: python3 shout.py FOLDER NAME
Each ARCHIVE.arc in FOLDER gets a folder ARCHIVE.txt/ with its .TXT files; in
each archive that has an entry NAME, every entry of that name is replaced by
its text upper-cased (the rest stay as they are, in their places).
"""
import pathlib
import sys

import tovrik

folder, wanted = pathlib.Path(sys.argv[1]), sys.argv[2]
for path in sorted(folder.glob("*.arc")):
    with tovrik.Archive(path) as archive:
        texts = [entry for entry in archive if entry.name.upper().endswith(b".TXT")]
        out = path.with_suffix(".txt")
        out.mkdir(exist_ok=True)
        archive.extract(texts, out)
        print(f"{path.name}: {len(texts)} text files into {out.name}/")
        if not any(entry.name_text == wanted for entry in archive):
            continue
        loud = archive.read(archive.entry(wanted)).upper()
        with tovrik.Writer(path, base=archive) as writer:  # one atomic step at the end
            for entry in archive:
                if entry.name_text == wanted:
                    writer.add_bytes(entry.name, loud)
                else:
                    writer.carry(entry)
        print(f"{path.name}: {wanted} upper-cased")
