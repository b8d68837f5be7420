"""tovrik.Path: an archive walked as zipfile.Path walks a zip."""

import io
import posixpath

from ._tree import Tree


class _Root:
    """The archive a family of Paths walks, and its tree, made once. An archive
    this opened itself closes, unwarned, when nothing holds it any more (the
    last Path, the last file opened from one)."""

    def __init__(self, archive, owned):
        self.archive = archive
        if owned:
            archive._quiet_close = True
        self._tree = None

    @property
    def tree(self):
        if self._tree is None:
            self._tree = Tree(self.archive)
        return self._tree


class Path:
    """A file or folder inside an archive, as zipfile.Path is inside a zip:
    Path(archive) is its top (an open tovrik.Archive, or a path it opens), and
    Path(archive, "maps/a.bin") one below. The folders are those extracting
    the archive makes; the files, the entries it writes.

        top = tovrik.Path("game.arc")
        for child in top.iterdir(): print(child.name, child.is_dir())
        text = (top / "maps" / "readme.txt").read_text()
    """

    def __init__(self, root, at=""):
        if isinstance(root, _Root):
            self._root = root
        else:
            from . import Archive  # the package's, built on the extension
            if isinstance(root, Archive):
                self._root = _Root(root, owned=False)
            else:
                self._root = _Root(Archive(root), owned=True)
        self._at = Tree.key(at)

    @property
    def at(self):
        """The path inside the archive ("maps/a.bin"; "" for the top)."""
        return self._at

    def _next(self, at):
        return Path(self._root, at)

    @property
    def root(self):
        """The archive walked."""
        return self._root.archive

    @property
    def name(self):
        """The last part of the path ("" for the top)."""
        return posixpath.basename(self.at)

    @property
    def suffix(self):
        """The name's last suffix (".bin"), or ""."""
        return posixpath.splitext(self.name)[1]

    @property
    def stem(self):
        """The name less its last suffix."""
        return posixpath.splitext(self.name)[0]

    @property
    def parent(self):
        """The folder that holds it (the top's parent is the top)."""
        return self._next(posixpath.dirname(self.at))

    def is_dir(self):
        """Whether it is a folder extracting the archive makes (the top is one)."""
        return self.at in self._root.tree.folders

    def is_file(self):
        """Whether it is a file extracting the archive writes."""
        return self.at in self._root.tree.files

    def exists(self):
        """Whether it is either."""
        return self.is_dir() or self.is_file()

    def iterdir(self):
        """The files and folders directly below a folder, by name."""
        if not self.is_dir():
            raise (NotADirectoryError if self.is_file() else FileNotFoundError)(
                f"{self}: not a folder of the archive")
        for child, _ in self._root.tree.children(self.at):
            yield self._next(posixpath.join(self.at, child))

    def joinpath(self, *other):
        """The path below this one that the parts name (also path / "part")."""
        return self._next(posixpath.join(self.at, *other))

    __truediv__ = joinpath

    def open(self, mode="r", *args, **kwargs):
        """The file's bytes: "rb" a buffered binary reader, "r" text over it
        (encoding and the rest as io.TextIOWrapper takes them)."""
        if mode not in ("r", "rb"):
            raise ValueError(f"an archive's files open for reading ('r' or 'rb'), not {mode!r}")
        entry = self._root.tree.files.get(self.at)
        if entry is None:
            raise (IsADirectoryError if self.is_dir() else FileNotFoundError)(
                f"{self}: not a file of the archive")
        binary = self._root.archive.open(entry)
        if mode == "rb":
            if args or kwargs:
                raise ValueError("encoding arguments are for mode 'r'")
            return binary
        return io.TextIOWrapper(binary, *args, **kwargs)

    def read_bytes(self):
        """The file's bytes."""
        with self.open("rb") as data:
            return data.read()

    def read_text(self, *args, **kwargs):
        """The file's text (encoding and the rest as io.TextIOWrapper takes them)."""
        with self.open("r", *args, **kwargs) as text:
            return text.read()

    def __eq__(self, other):
        if not isinstance(other, Path):
            return NotImplemented
        return self._root.archive is other._root.archive and self.at == other.at

    def __hash__(self):
        return hash((id(self._root.archive), self.at))

    def __str__(self):
        return posixpath.join(self._root.archive.name, self.at)

    def __repr__(self):
        return f"Path({self._root.archive.name!r}, {self.at!r})"
