#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the sample files and from
databases the built counter makes. Usage: make_seeds.py KORVANEX-BINARY"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def line(status, date, tag, text):
    return "%s %s %s %s %s\r\n" % (status, date, "07:24:51", tag.ljust(4), text)


def database(korvanex, log):
    """The data and index bytes korvanex makes from log, over no database."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "ACTIVITY.LOG"), "wb") as f:
            f.write(log.encode("latin-1"))
        subprocess.run([korvanex, "ACTIVITY.LOG", "-Q"], cwd=d, check=True,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        read = lambda n: open(os.path.join(d, n), "rb").read()
        return read("FILENBR.DAT"), read("FILENBR.IDX")


def engine_input(data, index, ops):
    return struct.pack("<HH", len(index), len(data)) + index + data + bytes(ops)


def old_record(name, first, last, count, deleted=False):
    def s(text, n):
        b = text.encode("latin-1")[:n]
        return bytes([len(b)]) + b.ljust(n, b"\0")
    rec = s(name, 12) + s(first, 9) + s(last, 9) + s(count, 5)
    if deleted:
        rec = rec[:1] + b"0" + rec[2:]
    assert len(rec) == 39
    return rec


def main():
    korvanex = sys.argv[1]
    shutil.rmtree(CORPUS, ignore_errors=True)
    sample_log = open(os.path.join(ROOT, "examples", "ACTIVITY.LOG"), "rb").read()
    sample_list = open(os.path.join(ROOT, "examples", "OKDATA.DAT"), "rb").read()

    # Logs: the sample, every marker, a sysop call, a long line, LF-only
    # lines, a Ctrl-Z in the middle.
    put("log", "sample.log", sample_log)
    put("log", "markers.log",
        line("+", "21 Aug", "OPUS", "DL-Z C:\\FILES\\ZIPPER21.ZIP")
        + line("=", "21 Aug", "MAX", "DL-Z D:\\FILES\\UTIL\\PKZ110.EXE")
        + line("+", "22 Aug", "BINK", "Sent-Z/32 C:\\PUB\\NODELIST.A42")
        + line("+", "22 Aug", "OPUS", "Display C:\\OPUS\\TEXT\\NEWS.TXT")
        + line("+", "22 Aug", "BINK", "Sent-X: C:\\BINK\\OUTBOUND\\00EA0038.OUT"))
    put("log", "sysop.log",
        line("+", "03 Jan", "MAX", "Ferrowick calling")
        + line("=", "03 Jan", "MAX", "DL-Z D:\\FILES\\SYSOP.ZIP")
        + line("+", "03 Jan", "MAX", "Doris Kettleworth calling")
        + line("=", "03 Jan", "MAX", "DL-Z D:\\FILES\\SYSOP.ZIP")
        + line("=", "03 Jan", "MAX", "DL-Z D:\\FILES\\OLDIE.ARC"))
    put("log", "long-line.log",
        line("+", "21 Aug", "OPUS", "x" * 150 + " OPUS DL-Z C:\\F\\LATE.ZIP")
        + line("+", "21 Aug", "OPUS", "DL-Z C:\\F\\" + "N" * 40 + ".ZIP"))
    put("log", "unix.log",
        "+ 21 Aug 07:24:51 OPUS DL-Z /files/util/zipper21.zip\n"
        "= 21 Aug 07:25:00 MAX  DL-Z /files/a.zip\n\n")
    # Enough names to split pages; the repeated ones survive the pruning.
    put("log", "many.log", "".join(
        line("=", "%02d Jul" % (1 + i % 28), "MAX", "DL-Z D:\\F\\N%03d.ZIP" % (i % 150))
        for i in range(200)))
    put("log", "ctrl-z.log",
        line("+", "21 Aug", "OPUS", "DL-Z C:\\F\\BEFORE.ZIP") + "\x1a"
        + line("+", "21 Aug", "OPUS", "DL-Z C:\\F\\AFTER.ZIP"))

    # Long logs: a block end inside a download line, after a lone carriage
    # return, and inside an over-long line.
    for name, length, kind, tail in [
            ("cut-download", 65536 - 30, 0, line("=", "21 Aug", "MAX", "DL-Z D:\\F\\CUT.ZIP")),
            ("split-line-end", 262144 - 1, 3, "\r\n= 21 Aug 07:24:51 MAX  DL-Z D:\\F\\B.ZIP\r\n"),
            ("long-line", 262144 - 100, 1, " OPUS DL-Z C:\\F\\LATE.ZIP\r\n"
             + line("+", "21 Aug", "OPUS", "DL-Z C:\\F\\NEXT.ZIP")),
            ("downloads", 70000, 2, line("+", "21 Aug", "OPUS", "DL-Z C:\\F\\END.ZIP"))]:
        put("long_log", name, struct.pack("<I", length)[:3] + bytes([kind]) + tail.encode("latin-1"))

    # Engine: an empty database, a small one, one of two levels, each with
    # a few operations; and two damaged ones.
    ops = [0, 200, 1, 201, 2, 7, 4, 5, 5, 224, 6, 225, 7, 0, 8, 0, 3, 9, 9, 0]
    empty = database(korvanex, "")
    small = database(korvanex, sample_log.decode("latin-1"))
    many = "".join(line("+", "21 Aug", "OPUS", "DL-Z C:\\F\\F%04d.ZIP" % i)
                   for i in range(120))
    big = database(korvanex, many)
    put("engine", "empty", engine_input(*empty, ops))
    put("engine", "small", engine_input(*small, ops))
    put("engine", "two-levels", engine_input(*big, ops + [4, 226, 4, 227, 2, 100]))
    # Runs of inserts that split pages, then runs of deletes that merge them.
    put("engine", "split-merge", engine_input(*empty, [10, 0, 10, 12, 10, 24, 0, 5, 11, 0, 11, 12,
                                                        11, 24, 7, 0]))
    d, i = small
    put("engine", "short-index", engine_input(d, i[:40], ops))
    put("engine", "short-data", engine_input(d[:60], i, ops))

    # Old count files: one record, several with a deleted one and a blank
    # last date, and a length that is not whole records.
    one = old_record("ZIPPER21.ZIP", "21 Aug 89", "22 Aug 89", "   12")
    several = (one + old_record("PKZ110.EXE", "01 Jan 89", "         ", "    3")
               + old_record("GONE.ZIP", "02 Feb 88", "03 Mar 88", "    1", deleted=True)
               + old_record("OLDIE.ARC", "04 Apr 88", "05 May 89", "32767"))
    put("conversion", "one", one)
    put("conversion", "several", several)
    put("conversion", "ragged", several[:-5])
    put("conversion", "empty", b"")
    put("conversion", "many", b"".join(
        old_record("OLD%03d.ZIP" % i, "%02d Aug 89" % (1 + i % 28), "01 Sep 89", "%5d" % i)
        for i in range(100)))

    # Scan lists: the sample, a short one with the .ZIP to .ARC fallback.
    put("scan_list", "sample.lst", sample_list)
    put("scan_list", "short.lst",
        "ZIPPER21.ZIP  packer\r\nOLDIE.ZIP  old\r\n\r\nnews.txt  lower case\r\n"
        "PKZ110.EXE\x1aAFTER.ZIP\r\n")

    # Command lines, words cut at NUL or line feed.
    put("command_line", "counter", "ACTIVITY.LOG\n-Q\n-Z\n-D2")
    put("command_line", "counter-all",
        "ACTIVITY.LOG\0-SDoris_Kettleworth\0-OOTHER\0-RREPORT\0-D$10\0-MOUT\0"
        "-L01/01/1990\0-T")
    put("command_line", "analyser", "-D05/01/1990\n-Sokdata.dat\n-RCAND\n-T")
    put("command_line", "help", "-?")
    put("command_line", "missing-log", "NOFILE.LOG\n-Q")

    journal_seeds(korvanex, sample_log.decode("latin-1"))


def segment(number, entries):
    payload = b"".join(entries)
    head = b"KVXJNL\r\x1a" + struct.pack("<HHII", 1, 0, number, len(payload))
    head += struct.pack("<I", zlib.crc32(payload))
    return head + struct.pack("<I", zlib.crc32(head)) + payload


def jname(name):
    return struct.pack("<H", len(name)) + name.encode("latin-1")


def file_state(name, existed, length):
    return b"\x01" + jname(name) + struct.pack("<BQ", existed, length)


def saved(name, offset, data):
    return b"\x02" + jname(name) + struct.pack("<QI", offset, len(data)) + data


def renamed(old, new):
    return b"\x03" + jname(old) + jname(new)


def journal_seeds(korvanex, sample_log):
    data, index = database(korvanex, sample_log)
    # Flag 2: the target brings each segment to the current version and gives
    # the journal the checks its undo leaves, so that the undo is carried out.
    sealed = lambda *segments: b"\x02" + b"".join(segments)
    # An interrupted update: the old headers and a page saved, then undone.
    put("journal", "rollback", sealed(segment(1, [
        file_state("FILENBR.DAT", 1, len(data)), saved("FILENBR.DAT", 0, data[:46]),
        file_state("FILENBR.IDX", 1, len(index)), saved("FILENBR.IDX", 0, index[:1601]),
        saved("FILENBR.IDX", 1601, index[1601:3202])])))
    # A run that created the database: undoing it removes both files.
    put("journal", "created", sealed(segment(1, [
        file_state("FILENBR.DAT", 0, 0), file_state("FILENBR.IDX", 0, 0)])))
    # An interrupted conversion: the old file renamed away, then two spills.
    put("journal", "conversion", sealed(
        segment(1, [renamed("FILENBR.DAT", "OLDDATA.DAT"), file_state("FILENBR.DAT", 0, 0),
                    file_state("FILENBR.IDX", 0, 0)]),
        segment(2, [saved("FILENBR.IDX", 0, index[:100])])))
    # A spill that never finished: the checksum does not match.
    torn = bytearray(segment(1, [file_state("FILENBR.DAT", 1, 46)]))
    torn[-1] ^= 0xff
    put("journal", "torn", b"\x00" + bytes(torn))
    # Names outside the dataset, which must not be obeyed.
    put("journal", "foreign", sealed(segment(1, [
        file_state("../ELSEWHERE.DAT", 1, 0), saved("ACTIVITY.LOG", 0, b"x")])))


if __name__ == "__main__":
    main()
