"""An archive as the folder tree extracting it makes: what tovrik.Path walks
and the fsspec file system lists, from one rule."""

import posixpath


class Tree:
    """The files extracting an archive into an empty folder writes, each under
    the path it lands at ("a//b" and "a/./b" land at "a/b"), and the folders
    on their way ("" is the top). An entry that extraction would not write
    (an unsafe name, bytes missing) is not there, and of the entries of one
    name only the last, as extraction leaves it."""

    def __init__(self, archive):
        self.files = {}
        for fate in archive.fates(None, run="extract"):
            if fate.written:
                self.files[posixpath.normpath(fate.entry.name_text)] = fate.entry
        self.folders = {""}
        below = {}  # each folder's children: {name: is_folder}
        for path in self.files:
            below.setdefault(posixpath.dirname(path), {})[posixpath.basename(path)] = False
            parent = posixpath.dirname(path)
            while parent not in self.folders:
                self.folders.add(parent)
                up = posixpath.dirname(parent)
                below.setdefault(up, {})[posixpath.basename(parent)] = True
                parent = up
        self._children = {folder: sorted(names.items()) for folder, names in below.items()}

    @staticmethod
    def key(path):
        """A path inside the archive as the tree keys it: no leading or trailing
        "/", and "" for the top."""
        path = posixpath.normpath("/" + path.lstrip("/")).lstrip("/")
        return "" if path == "." else path

    def children(self, folder):
        """The names directly below a folder, sorted: (name, is_folder) each."""
        return self._children.get(folder, [])
