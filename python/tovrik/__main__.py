"""python3 -m tovrik list|test|extract|create: tovrik-tool's commands, for a
machine that has the module but not the programs.

    python3 -m tovrik list ARCHIVE
    python3 -m tovrik test ARCHIVE
    python3 -m tovrik extract ARCHIVE [-C DIR] [-k] [-v] [NAME ...]
    python3 -m tovrik create ARCHIVE FILE ...

Each says what tovrik-tool says, in its words (the library's, which both
ask), on the same streams, and ends with its status: 0 success, 1 a problem
found or a failure, 2 a malformed command line (argparse's words).
"""

import argparse
import os
import signal
import sys

import tovrik
from tovrik import _tovrik  # type: ignore[attr-defined]  # the extension has no stubs of its own

SUCCESS, PROBLEM, USAGE = 0, 1, 2


class Console:
    """Standard output and error as tovrik-tool writes them: bytes as they are
    in a pipe or a file, masked on a terminal; "tovrik-tool: WHAT: REASON"."""

    def __init__(self):
        self.out = sys.stdout.buffer
        self.err = sys.stderr.buffer
        self.out_is_terminal = sys.stdout.isatty()
        self.err_is_terminal = sys.stderr.isatty()

    def shown(self, name):
        return _tovrik._masked(name) if self.out_is_terminal else name

    def report(self, message):
        if isinstance(message, str):
            message = os.fsencode(message)
        try:
            self.out.flush()  # messages stay after the output they follow in a shared file
        except OSError:
            pass  # said once, by main
        if self.err_is_terminal:
            message = _tovrik._masked(message)
        self.err.write(b"tovrik-tool: " + message + b"\n")
        self.err.flush()

    def fail(self, what, reason):
        self.report(os.fsencode(what) + b": " + os.fsencode(reason))


def table_problem(archive, console):
    """Reports a table cut short or unreadable; True when there was one."""
    if archive.table_complete:
        return False
    console.fail(archive.name, archive.table_problem)
    return True


def judged_fates(archive, arguments):
    """The fates of the run list and test tell of: extract (into an empty
    folder, or -C DIR, with -k), or with --unpacker tovrik here."""
    if arguments.unpacker:
        return archive.fates(".")
    return archive.fates(arguments.directory, run="extract", keep=arguments.keep)


def list_entries(arguments, console):
    with tovrik.Archive(arguments.archive, partial=True) as archive:
        fates = judged_fates(archive, arguments)
        console.out.write(_tovrik._listing_heading(not arguments.unpacker,
                                                   arguments.directory is not None).encode())
        for fate in fates:
            console.out.write(_tovrik._listing_row(fate, console.shown(fate.entry.name)))
        console.out.write(_tovrik._listing_summary(fates).encode())
        return PROBLEM if table_problem(archive, console) else SUCCESS


def test(arguments, console):
    sound = True
    with tovrik.Archive(arguments.archive, partial=True) as archive:
        for fate in judged_fates(archive, arguments):
            finding = _tovrik._test_finding(fate)
            if finding is not None:
                words, problem = finding
                console.fail(fate.entry.label, words)
                sound = sound and not problem
        if table_problem(archive, console):
            sound = False
    return SUCCESS if sound else PROBLEM


def extract(arguments, console):
    _tovrik._check_destination(arguments.directory)
    failed = False
    with tovrik.Archive(arguments.archive, partial=True) as archive:
        if arguments.names:
            chosen = set()
            for name in arguments.names:
                try:
                    chosen.add(archive.entry(name))  # the last entry of the name
                except KeyError:
                    console.fail(name, "not in the archive")
                    failed = True
            chosen = sorted(chosen, key=lambda entry: entry.index)
        else:
            chosen = archive._last_of_each_name()
        written, refused = archive._extract_each(chosen, arguments.directory, arguments.keep, None)
        written = set(written)
        errors = dict(refused)
        for entry in chosen:  # in table order, as tovrik-tool says them
            if entry in errors:
                console.report(str(errors[entry]))
                failed = True
            elif entry not in written:
                console.fail(entry.name, "exists; kept")
            elif arguments.verbose:
                console.out.write(console.shown(entry.name) + b"\n")
        if table_problem(archive, console):
            failed = True
    return PROBLEM if failed else SUCCESS


def create(arguments, console):
    files, left_out = tovrik.gather_files(arguments.files, archive=arguments.archive)
    for out in left_out:
        console.fail(out.path, _tovrik._left_out_words(out, arguments.skip_unfit))
    if any(out.unfit for out in left_out) and not arguments.skip_unfit:
        return PROBLEM  # each is named; nothing is written
    with tovrik.Writer(arguments.archive) as writer:
        for file in files:
            writer.add_file(file)
    return SUCCESS


COMMANDS = {
    "list": "List every entry and what extracting does with it",
    "test": "Say only the problems; exit 0 when all would be written",
    "extract": "Extract every entry, or the NAMEs, into DIR",
    "create": "Write ARCHIVE anew, one entry per FILE",
}


def command_parser(command):
    """The parser of one command, whose options may come between its operands
    (as tovrik-tool takes them)."""
    made = argparse.ArgumentParser(prog=f"python3 -m tovrik {command}",
                                   description=COMMANDS[command])
    made.add_argument("archive", metavar="ARCHIVE", type=os.fsencode)
    if command in ("list", "test"):
        made.add_argument("-C", "--directory", default=None, type=os.fsencode,
                          help="tell what extract -C DIR does there (default: into an empty folder)")
        made.add_argument("-k", "--keep", action="store_true",
                          help="tell what extract -k does (existing files kept)")
        made.add_argument("--unpacker", action="store_true",
                          help="tell what tovrik ARCHIVE does in the current folder instead")
        made.set_defaults(run=list_entries if command == "list" else test)
    elif command == "extract":
        made.add_argument("names", metavar="NAME", nargs="*", type=os.fsencode,
                          help="only these entries (the last of each name)")
        made.add_argument("-C", "--directory", default=b".", type=os.fsencode,
                          help="extract into DIR (made if missing)")
        made.add_argument("-k", "--keep", action="store_true",
                          help="leave every existing file alone")
        made.add_argument("-v", "--verbose", action="store_true",
                          help="print each name as it is written")
        made.set_defaults(run=extract)
    else:
        made.add_argument("files", metavar="FILE", nargs="+", type=os.fsencode,
                          help="the files, in order, named as given; a folder: every file below it")
        made.add_argument("--skip-unfit", action="store_true",
                          help="pack the rest when a path cannot become an entry, naming it")
        made.set_defaults(run=create)
    return made


# python -m zipfile's spellings: -l ARCHIVE, -t ARCHIVE, -e ARCHIVE DIR and
# -c ARCHIVE FILE..., as the commands they are.
ZIPFILE_SPELLINGS = {"-l": "list", "-t": "test", "-e": "extract", "-c": "create"}


def as_command(argv):
    """argv with a zipfile spelling put as its command."""
    if not argv or argv[0] not in ZIPFILE_SPELLINGS:
        return argv
    command = ZIPFILE_SPELLINGS[argv[0]]
    if command == "extract" and len(argv) == 3:  # -e ARCHIVE DIR
        return [command, argv[1], "-C", argv[2]]
    return [command, *argv[1:]]


def parse(argv):
    """The command's arguments; exits with status 2 (argparse's) when malformed."""
    argv = as_command(list(argv))
    top = argparse.ArgumentParser(
        prog="python3 -m tovrik",
        description="Lists, tests, extracts and creates tovrik archives, as tovrik-tool does.")
    top.add_argument("--version", action="version", version=f"tovrik {tovrik.__version__}")
    top.add_argument("command", metavar="COMMAND", choices=COMMANDS,
                     help="; ".join(f"{name}: {words}" for name, words in COMMANDS.items()) +
                     " (zipfile's -l, -t, -e ARCHIVE DIR and -c name them too)")
    top.add_argument("operands", nargs=argparse.REMAINDER, metavar="...")
    chosen = top.parse_args(argv)
    parser = command_parser(chosen.command)
    arguments = parser.parse_intermixed_args(chosen.operands)
    if getattr(arguments, "unpacker", False) and (arguments.directory is not None or arguments.keep):
        parser.error("--unpacker tells of tovrik here: it takes neither -C nor -k")
    return arguments


def main(argv=None):
    """Runs one command and returns its status."""
    arguments = parse(sys.argv[1:] if argv is None else argv)
    console = Console()
    try:
        status = arguments.run(arguments, console)
        console.out.flush()
    except tovrik.Error as failure:
        console.report(str(failure))
        status = PROBLEM
    except OSError as failure:  # what the library raises is a tovrik.Error: this is output
        console.fail("standard output", os.strerror(failure.errno))
        status = PROBLEM
    return status


def run():
    """Runs the command line's command and ends the process with its status."""
    try:
        ended = main()
        sys.stderr.flush()
        # Output that could not be written is reported already: no second
        # attempt as the interpreter ends.
        os._exit(ended)
    except KeyboardInterrupt:
        # End as an interrupted tovrik-tool does: by the signal.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)


if __name__ == "__main__":
    run()
