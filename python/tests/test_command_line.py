"""python3 -m tovrik says what tovrik-tool says: the same bytes on standard
output and standard error, the same status and the same files left, run
side by side in fresh folders."""

import os
import re
import pty
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import archive_bytes, files_below, table


def run_module(*arguments, cwd, stdout=subprocess.PIPE):
    return subprocess.run([sys.executable, "-m", "tovrik", *arguments], cwd=cwd,
                          stdout=stdout, stderr=subprocess.PIPE)


def run_tool(*arguments, cwd, stdout=subprocess.PIPE):
    return subprocess.run([os.environ["TOVRIK_TOOL"], *arguments], cwd=cwd, stdout=stdout,
                          stderr=subprocess.PIPE)


def both(workdir, setup, *arguments):
    """Runs the command with each program in a fresh folder that setup fills;
    returns (status, output, errors, files left) for each."""
    results = []
    for run in (run_tool, run_module):
        folder = workdir / run.__name__
        folder.mkdir()
        setup(folder)
        done = run(*arguments, cwd=folder)
        results.append((done.returncode, done.stdout, done.stderr, files_below(folder)))
    return results


@pytest.fixture
def mixed(data):
    """Repeated names, an unsafe one, an empty one, a control byte, a byte that
    is no UTF-8, a name of 12 bytes, and a last entry cut short."""
    entries = [(b"a.txt", data(300)), (b"d/b.bin", data(5000)), (b"a.txt", data(70)),
               (b"../up", b"x"), (b"", b"e"), (b"bell\x07", data(9)), (b"caf\xe9", data(4)),
               (b"TWELVE.CHARS", data(12))]
    entries += [(b"r%d" % (k % 7), data(k * 37 % 500)) for k in range(30)]
    entries.append((b"cut", data(900)))
    return archive_bytes(entries)[:-300]


def write(name, raw):
    def setup(folder):
        (folder / name).write_bytes(raw)
    return setup


@pytest.mark.parametrize("arguments", [
    ["list", "x.arc"], ["test", "x.arc"], ["extract", "x.arc"], ["extract", "x.arc", "-v"],
    ["extract", "x.arc", "-C", "out", "-v", "r3", "missing", "a.txt", "r3"],
    ["extract", "x.arc", "-C", "nowhere"], ["extract", "x.arc", "-C", "out/new/deeper"],
    ["extract", "x.arc", "-C", "x.arc"], ["extract", "x.arc", "-C", "x.arc/sub"],
    ["list", "missing.arc"], ["test", "out"],
])
def test_commands_on_an_archive_say_what_the_tool_says(workdir, mixed, arguments):
    def setup(folder):
        write("x.arc", mixed)(folder)
        (folder / "out").mkdir()
    tool, module = both(workdir, setup, *arguments)
    assert module == tool
    assert tool[0] in (0, 1)


@pytest.mark.parametrize("raw", [
    archive_bytes([(b"a", b"1"), (b"b", b"22")])[:2 + 16 + 5],  # a cut table
    archive_bytes([(b"a", b"1"), (b"a", b"2")]),                # a note, status 0
    archive_bytes([(b"a", b"1")]),                              # silence, status 0
    table([(b"x", 0), (b"", 2**31)]),                           # 2 GiB, beyond the end
], ids=["cut table", "replaced", "sound", "too large"])
@pytest.mark.parametrize("command", ["list", "test", "extract"])
def test_table_problems_and_verdicts_match(workdir, raw, command):
    tool, module = both(workdir, write("x.arc", raw), command, "x.arc")
    assert module == tool


def test_keep_and_existing_files_match(workdir, data):
    raw = archive_bytes([(b"a", data(10)), (b"b", data(20)), (b"a", data(30))])

    def setup(folder):
        write("x.arc", raw)(folder)
        (folder / "a").write_bytes(b"old")
    tool, module = both(workdir, setup, "extract", "x.arc", "-k", "-v")
    assert module == tool
    assert tool[2] == b"tovrik-tool: a: exists; kept\n" and tool[3]["a"] == b"old"


@pytest.mark.parametrize("files", [["f1", "f2", "sub/f3"], ["f1", "missing"],
                                   ["f1", "thirteen.char"], ["sub"],
                                   ["sub/thirteen.char", "f1", "missing", "--skip-unfit"]])
def test_create_matches(workdir, data, files):
    contents = {"f1": data(10), "f2": b"", "sub/f3": data(4000), "thirteen.char": data(5),
                "sub/thirteen.char": data(6)}

    def setup(folder):
        (folder / "sub").mkdir()
        for name, content in contents.items():
            (folder / name).write_bytes(content)
    tool, module = both(workdir, setup, "create", "new.arc", *files)
    assert module[:3] == tool[:3]
    # The archive itself is the same bytes, or missing from both.
    assert module[3].get("new.arc") == tool[3].get("new.arc")


@pytest.mark.parametrize("spelled, meant", [
    (["-l", "x.arc"], ["list", "x.arc"]),
    (["-t", "x.arc"], ["test", "x.arc"]),
    (["-e", "x.arc", "out"], ["extract", "x.arc", "-C", "out"]),
    (["-c", "new.arc", "f1"], ["create", "new.arc", "f1"]),
], ids=["-l", "-t", "-e", "-c"])
def test_zipfiles_spellings_are_the_commands(workdir, spelled, meant):
    def setup(folder):
        (folder / "x.arc").write_bytes(archive_bytes([(b"a", b"1"), (b"../up", b"2")]))
        (folder / "f1").write_bytes(b"one")
    for name, arguments in (("spelled", spelled), ("meant", meant)):
        folder = workdir / name
        folder.mkdir()
        setup(folder)
        done = run_module(*arguments, cwd=folder)
        if name == "spelled":
            said = (done.returncode, done.stdout, done.stderr, files_below(folder))
        else:
            assert (done.returncode, done.stdout, done.stderr, files_below(folder)) == said


def test_a_full_standard_output_fails_as_the_tool_does(workdir, mixed):
    (workdir / "x.arc").write_bytes(mixed)
    with open("/dev/full", "wb") as full:
        tool = run_tool("list", "x.arc", cwd=workdir, stdout=full)
        module = run_module("list", "x.arc", cwd=workdir, stdout=full)
    assert (module.returncode, module.stderr) == (tool.returncode, tool.stderr)
    assert tool.returncode == 1 and b"No space left on device" in tool.stderr


def test_a_terminal_is_shown_masked_names_as_the_tool_shows_them(workdir, data):
    (workdir / "x.arc").write_bytes(archive_bytes([(b"esc\x1b[2J", data(5)), (b"caf\xe9", b"")]))
    shown = []
    for run in (run_tool, run_module):
        controller, terminal = pty.openpty()
        with os.fdopen(controller, "rb", buffering=0) as reading:
            done = run("list", "x.arc", cwd=workdir, stdout=terminal)
            os.close(terminal)
            output = b""
            try:
                while chunk := reading.read(4096):
                    output += chunk
            except OSError:  # EIO: the terminal's other end is closed and drained
                pass
        shown.append((done.returncode, output))
    assert shown[1] == shown[0]
    assert b"esc?[2J" in shown[0][1] and b"\x1b" not in shown[0][1]


def test_usage_errors_are_status_2(workdir):
    for arguments in ([], ["frobnicate"], ["create", "x.arc"], ["extract"]):
        assert run_module(*arguments, cwd=workdir).returncode == 2, arguments
        assert run_tool(*arguments, cwd=workdir).returncode == 2, arguments
    version = run_module("--version", cwd=workdir)
    assert version.returncode == 0 and version.stdout.startswith(b"tovrik ")


def test_it_runs_without_the_programs_on_path(workdir, mixed):
    (workdir / "x.arc").write_bytes(mixed)
    environment = dict(os.environ, PATH="/nonexistent")
    done = subprocess.run([sys.executable, "-m", "tovrik", "extract", "x.arc", "-C", "."],
                          cwd=workdir, env=environment, capture_output=True)
    assert done.returncode == 1 and (workdir / "TWELVE.CHARS").exists()
    assert shutil.which("tovrik-tool", path="/nonexistent") is None


def test_an_interrupt_ends_it_by_the_signal_leaving_only_whole_files(workdir, data):
    entries = [(b"e%02d" % k, data(3_000_000 + k)) for k in range(40)]
    (workdir / "x.arc").write_bytes(archive_bytes(entries))
    (workdir / "out").mkdir()
    running = subprocess.Popen([sys.executable, "-m", "tovrik", "extract", "x.arc", "-C", "out"],
                               cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    while not any((workdir / "out").iterdir()) and running.poll() is None:
        pass  # until it has begun writing
    running.send_signal(signal.SIGINT)
    running.communicate()
    assert running.returncode == -signal.SIGINT
    whole = dict(entries)
    for path in (workdir / "out").iterdir():
        assert path.read_bytes() == whole[os.fsencode(path.name)]  # no temporary, no part


def tool_help(*arguments):
    """What tovrik-tool's --help says of each subcommand (after --help) or
    each option and operand of a command: {name: words}."""
    text = subprocess.run([os.environ["TOVRIK_TOOL"], *arguments, "--help"], check=True,
                          stdout=subprocess.PIPE).stdout.decode()
    words, pending = {}, None
    for line in text.splitlines():
        if re.match(r"  \S", line):
            head, *said = re.split(r" {2,}", line.strip(), maxsplit=1)
            pending = head.split()[0].split(",")
        elif not (pending and re.match(r" {10,}\S", line)):
            pending = None
            continue
        else:
            said = [line.strip()]
        if said:
            words.update((name, said[0]) for name in pending)
            pending = None
    return words


# What the tool says beyond the module's words, where it does more: its
# create reads other archives (@IN), which the module leaves to it.
TOOL_ONLY = {("create", "FILE"):
             "; @IN: the files of the archive IN (tar, zip, 7z, cpio, ...), in its order"}


def test_the_commands_words_are_the_tools():
    from tovrik import __main__ as module
    summaries = tool_help()
    for command, summary in module.COMMANDS.items():
        assert summaries[command] == summary, command
        said = tool_help(command)
        for action in module.command_parser(command)._actions:
            if action.help is None or action.help == "show this help message and exit":
                continue
            for name in action.option_strings or [action.metavar]:
                wanted = action.help + TOOL_ONLY.get((command, name), "")
                assert said.get(name) == wanted, (command, name)
