"""tovrik archives in shutil's shapes: make_archive, unpack_archive, and the
call that registers them, so that shutil.unpack_archive("x.arc") works."""

import os
import shutil

FORMAT = "tovrik"
SUFFIX = ".arc"


def unpack_archive(filename, extract_dir=None, *, filter=None):  # noqa: A002 (shutil's name)
    """Extracts every entry `tovrik-tool extract` writes into extract_dir (the
    current folder when None), made if missing, as shutil's unpackers do.
    shutil.ReadError when the file is no archive with a whole table;
    tovrik.ExtractError, after the rest is written, names what could not be.
    filter (shutil's and tarfile's, for links and modes) changes nothing: an
    archive holds only files, and extraction never writes outside the folder."""
    from . import Archive, RefusedError
    del filter
    try:
        archive = Archive(filename)
    except RefusedError as refused:
        raise shutil.ReadError(str(refused)) from refused
    with archive:
        archive.extractall(os.getcwd() if extract_dir is None else extract_dir)


def make_archive(base_name, root_dir=None, base_dir=None, *, dry_run=False, logger=None,
                 owner=None, group=None):
    """Packs every file below base_dir (the current folder when None), taken
    relative to root_dir (the current folder when None), into base_name +
    ".arc", as shutil.make_archive(base_name, "tovrik", root_dir, base_dir)
    does; returns that name. Names are the paths below root_dir ("maps/a.bin");
    a path that cannot become an entry (a name longer than 12 bytes, an
    unreadable file) raises tovrik.RefusedError naming each, and nothing is
    written. owner and group are for tar; an archive keeps neither."""
    from . import RefusedError, Writer, gather_files
    del owner, group
    archive = os.fspath(base_name) + SUFFIX
    top = os.curdir if base_dir is None else os.fspath(base_dir)
    if logger is not None:
        logger.info("packing '%s' into '%s'", top, archive)
    files, left_out = gather_files([top], directory=root_dir, archive=archive)
    unfit = [out for out in left_out if out.unfit]
    if unfit:
        raise RefusedError(archive, "; ".join(f"{out.path}: {out.reason}" for out in unfit))
    if not dry_run:
        with Writer(archive) as writer:
            for file in files:
                writer.add_file(file)
    return archive


def _make_for_shutil(base_name, base_dir, **kwargs):
    """shutil's call of a format: (base_name, base_dir, root_dir=..., ...)."""
    return make_archive(base_name, kwargs.pop("root_dir", None), base_dir, **kwargs)


# Given root_dir, not run inside it (shutil asks this of a format from 3.12 on).
_make_for_shutil.supports_root_dir = True  # type: ignore[attr-defined]


def register_shutil_formats():
    """Registers the "tovrik" format with shutil, to make (make_archive(...,
    "tovrik")) and to unpack, by the ".arc" suffix (unpack_archive("x.arc")).
    Calling it again changes nothing."""
    if FORMAT not in dict(shutil.get_archive_formats()):
        shutil.register_archive_format(FORMAT, _make_for_shutil, description="tovrik archive")
    if FORMAT not in {name for name, _, _ in shutil.get_unpack_formats()}:
        shutil.register_unpack_format(FORMAT, [SUFFIX], unpack_archive,
                                      description="tovrik archive")
