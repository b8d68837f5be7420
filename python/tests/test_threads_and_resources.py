"""The GIL is let go during long reads and writes; nothing leaks a file."""

import gc
import os
import pathlib
import sys
import threading
import time

import pytest

import tovrik
from conftest import files_below

BIG = 96 * 1024 * 1024  # long enough that a held GIL would stop the other thread for its whole call


def counted_while(call):
    """How many times this thread ran Python code in the first half of the time
    another thread spent in call, and what call returned. (A call that held the
    GIL throughout would leave none: this thread could run only once it returned.)"""
    started, result = threading.Event(), {}

    def run():
        started.set()
        begun = time.perf_counter()
        result["value"] = call()
        result["span"] = (begun, time.perf_counter())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0002)  # a thread waiting for the GIL gets it soon when it is free
    try:
        worker = threading.Thread(target=run)
        worker.start()
        started.wait()
        stamps = []
        while worker.is_alive():
            stamps.append(time.perf_counter())
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    begun, ended = result["span"]
    return sum(begun < stamp < (begun + ended) / 2 for stamp in stamps), result["value"]


def test_reads_and_commits_let_other_threads_run(write_archive, data):
    blob = data(BIG)
    path = write_archive([(b"big", blob)])
    with tovrik.Archive(path) as archive:
        count, read = counted_while(lambda: archive.read(archive[0]))
        assert read == blob and count > 100
        writer = tovrik.Writer("copy.arc")
        writer.add_bytes("big", blob)
        count, _ = counted_while(writer.commit)
        assert count > 100


def ran_beside(call, tries=20):
    """Whether this thread ran Python code while another was in call, in any of
    a number of tries: a call that holds the GIL never lets it, one that lets it
    go does at least once, however loaded the machine."""
    return any(counted_while(call)[0] > 0 for _ in range(tries))


def test_calls_over_a_whole_table_let_other_threads_run(write_archive):
    path = write_archive([(b"n%05d" % k, b"") for k in range(65535)])
    with tovrik.Archive(path) as archive:
        assert ran_beside(lambda: archive.fates(None, run="extract"))
        assert ran_beside(lambda: archive.fates())

    def first_lookup():  # the first builds the index of names
        with tovrik.Archive(path) as fresh:
            return fresh.entry("n65534")
    assert ran_beside(first_lookup)


def test_close_waits_for_a_slow_reader_without_the_gil(data):
    """A read from a file object that waits inside readinto() until this
    thread lets it go, and close() from a third thread meanwhile: close waits
    for the read, and lets the GIL go while it waits, or nothing could let the
    read go. (Held, nothing in Python could run again: faulthandler, which
    needs no GIL, ends the run with every thread's stack instead of a hang.)"""
    import faulthandler
    import io
    from conftest import archive_bytes
    faulthandler.dump_traceback_later(120, exit=True)
    entered, go = threading.Event(), threading.Event()

    class Slow(io.BytesIO):
        armed = False

        def readinto(self, buffer):
            if Slow.armed:
                entered.set()
                go.wait()
            return super().readinto(buffer)
    archive = tovrik.Archive(Slow(archive_bytes([(b"a", data(100000))])))
    Slow.armed = True
    reader = threading.Thread(target=lambda: archive.read("a"))
    reader.start()
    assert entered.wait(60)
    closer = threading.Thread(target=archive.close)
    closer.start()
    time.sleep(0.1)  # (the closer is most likely waiting now; sooner only tests less)
    go.set()
    closer.join(60)
    reader.join(60)
    faulthandler.cancel_dump_traceback_later()
    assert not closer.is_alive() and not reader.is_alive(), "close() held the GIL as it waited"
    assert archive.closed


def test_threads_reading_one_archive_each_read_every_entry(write_archive, data):
    entries = [(f"e{k}".encode(), data(200_000 + k)) for k in range(16)]
    path = write_archive(entries)
    with tovrik.Archive(path) as archive:
        results = {}

        def read_all(k):
            results[k] = [archive.read(entry) for entry in archive for _ in range(3)]
        threads = [threading.Thread(target=read_all, args=(k,)) for k in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    expected = [blob for _, blob in entries for _ in range(3)]
    assert all(results[k] == expected for k in range(8))


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_nothing_keeps_a_file_open(write_archive, workdir):
    path = write_archive([(b"A", b"1"), (b"../B", b"2")])
    before = open_descriptors()
    for _ in range(3):
        with tovrik.Archive(path) as archive:
            with archive.open("A") as reader:
                reader.read()
            with pytest.raises(tovrik.Error):
                archive.extract("../B", workdir)
        with pytest.raises(FileNotFoundError):
            tovrik.Archive(workdir / "missing")
        failing = tovrik.Writer(path)
        with pytest.raises(FileNotFoundError):
            failing.add_file("missing")
        failing.abandon()
        with tovrik.Archive(path) as archive, tovrik.Writer(path, base=archive) as writer:
            writer.carry(archive[0])
            writer.carry(archive[1])
        with tovrik.Archive(path) as archive:
            with pytest.raises(KeyError):
                with tovrik.Writer(path, base=archive):
                    raise KeyError("abandoned")
        with tovrik.Archive(path) as archive:
            forgotten = tovrik.Writer(path, base=archive)  # never committed, still referenced
            forgotten.carry(archive[0])
        with pytest.raises(ValueError, match="closed archive"):
            forgotten.commit()  # its base was closed with the archive
    assert open_descriptors() == before
    assert sorted(os.listdir(workdir)) == ["a.arc"]


def test_an_archive_left_open_warns_as_a_file_does(write_archive):
    path = write_archive([(b"A", b"1")])
    archive = tovrik.Archive(path)
    before = open_descriptors()
    with pytest.warns(ResourceWarning, match="unclosed archive"):
        del archive
        gc.collect()
    assert open_descriptors() == before - 1  # and it is closed


def test_a_read_racing_close_raises_value_error(write_archive, data):
    path = write_archive([(f"e{k}".encode(), data(20_000 + k)) for k in range(8)])
    for _ in range(20):
        archive = tovrik.Archive(path)
        raised = []
        started = threading.Event()

        def read_on():
            started.set()
            for _ in range(2000):
                try:
                    for entry in archive:
                        archive.read(entry)
                except ValueError as error:  # closed: the one answer
                    raised.append(error)
                    return
                except Exception as error:  # anything else is wrong
                    raised.append(error)
                    return

        reader = threading.Thread(target=read_on)
        reader.start()
        started.wait()
        time.sleep(0.001)
        archive.close()
        reader.join()
        assert all(type(error) is ValueError for error in raised), raised


def test_extractall_and_a_writer_take_a_number_of_threads(write_archive, data, rng):
    names = [b"a", b"d/b", b"d/c", b"e"] + [b"n%d" % k for k in range(40)]
    entries = [(rng.choice(names), data(rng.randrange(0, 70_000))) for _ in range(120)]
    path = write_archive(entries)
    with tovrik.Archive(path) as archive:
        trees, written = [], []
        for threads in (1, 2, 256, None, 0):
            into = f"out-{threads}"
            written.append([e.index for e in archive.extractall(into, threads=threads)])
            trees.append(files_below(into))
        assert all(tree == trees[0] for tree in trees) and len(trees[0]) == len(set(
            name for name, _ in entries))
        assert all(indexes == written[0] for indexes in written)
        with open(path, "rb") as file, tovrik.Archive(file) as from_object:
            from_object.extractall("from-object", threads=8)  # read on one thread all the same
        assert files_below("from-object") == trees[0]

        made = []
        for threads in (1, 8, None, 0):
            with tovrik.Writer(f"w-{threads}.arc", threads=threads) as writer:
                for k, (name, blob) in enumerate(entries[:30]):
                    file = pathlib.Path(f"src{k}")
                    file.write_bytes(blob)
                    writer.add_file(file, name=b"f%d" % k)
            made.append(pathlib.Path(f"w-{threads}.arc").read_bytes())
        assert made[0] == made[1] == made[2] == made[3]

        for threads, kind, words in [(257, ValueError, "threads is 0 to 256, not 257"),
                                     (-1, ValueError, "threads is 0 to 256, not -1"),
                                     (2**70, ValueError, "threads is 0 to 256, not "),
                                     (True, TypeError, "threads is an int or None, not bool"),
                                     (2.0, TypeError, "threads is an int or None, not float"),
                                     ("4", TypeError, "threads is an int or None, not str")]:
            with pytest.raises(kind, match=words):
                archive.extractall("never", threads=threads)
            with pytest.raises(kind, match=words):
                tovrik.Writer("never.arc", base=archive, threads=threads)
        assert not os.path.exists("never") and not os.path.exists("never.arc")
        assert archive.read(archive[0]) == entries[0][1]  # a refused writer took nothing over
