"""tovrik archives as an fsspec file system, read only: "tovrik://" URLs.

    import fsspec
    with fsspec.open("tovrik://maps/a.bin::s3://bucket/game.arc") as data: ...
    pandas.read_csv("tovrik://data.csv::file://assets.arc")

The archive is read from any fsspec URL (the part after "::", or fo=): a
local file is opened as a file, anything else read through the file object
fsspec gives, one positioned read at a time, so that nothing is copied
first. Its files and folders are those extracting it into an empty folder
makes. The package registers "tovrik" with fsspec through its entry points,
so fsspec finds it once tovrik is installed.
"""

import fsspec  # type: ignore[import]  # (fsspec ships no type information)
from fsspec.archive import AbstractArchiveFileSystem  # type: ignore[import]
from fsspec.implementations.local import LocalFileSystem  # type: ignore[import]

from ._tree import Tree


class TovrikFileSystem(AbstractArchiveFileSystem):
    """The files of one archive, read only (fsspec's archive file systems'
    shape: ls, info, find, open, cat, ...)."""

    root_marker = ""
    protocol = "tovrik"
    cachable = False

    def __init__(self, fo="", mode="r", target_protocol=None, target_options=None, **kwargs):
        from . import Archive
        super().__init__(**kwargs)
        if mode != "r":
            raise ValueError(f"a tovrik file system is read only (mode 'r'), not {mode!r}")
        self._of = None
        if isinstance(fo, str):
            opened = fsspec.open(fo, mode="rb", protocol=target_protocol,
                                 **(target_options or {}))
            if isinstance(opened.fs, LocalFileSystem):
                fo = opened.path  # a file here: opened as one, read at positions
            else:
                self._of = opened
                fo = opened.__enter__()
        self.fo = fo
        self.archive = Archive(fo)
        # Files opened from it may outlive this object: the archive closes
        # with the last of them, unwarned.
        self.archive._quiet_close = True
        self.dir_cache = None

    @classmethod
    def _strip_protocol(cls, path):
        return super()._strip_protocol(path).lstrip("/")

    def _get_dirs(self):
        if self.dir_cache is not None:
            return
        tree = Tree(self.archive)
        self.dir_cache = {folder + "/": {"name": folder + "/", "size": 0, "type": "directory"}
                          for folder in tree.folders if folder}
        for path, entry in tree.files.items():
            self.dir_cache[path] = {"name": path, "size": entry.size, "type": "file",
                                    "index": entry.index, "offset": entry.offset}

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None,
              **kwargs):
        if mode != "rb":
            raise ValueError(f"the files of a tovrik archive open for reading ('rb'), not "
                             f"{mode!r}")
        info = self.info(self._strip_protocol(path))
        if info["type"] != "file":
            raise IsADirectoryError(path)
        return self.archive.open(self.archive[info["index"]])

    def close(self):
        """Closes the archive, and the file it was read from when this opened it."""
        if not self.archive.closed:
            self.archive.close()
        if self._of is not None:
            self._of.__exit__(None, None, None)
            self._of = None
