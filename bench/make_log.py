#!/usr/bin/env python3
"""Writes a synthetic board activity log for the counter benchmark.

About 1.5 million CR LF lines (about 95 MB): one line in ten a download
(Opus, Maximus, BinkleyTerm and Opus display lines) over 5,000 files whose
popularity falls off steeply, with call lines, mailer sessions and other
events around them. The same seed always gives the same file.

With --downloads, exactly that many download lines are written instead, at
random places, and each name is fetched at least once before the steep
popularity shares out the rest; the other lines keep their mix. For a log
with many names:

    make_log.py LOG --names 200000 --lines 3000000 --downloads 300000
"""

import argparse
import random

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
AREAS = ["UTIL", "GAMES", "COMM", "TEXT", "PROG", "GFX", "SOUND", "BBS", "DOS", "OS2"]
EXTS = [".ZIP", ".ARC", ".LZH", ".ZOO", ".TXT", ".EXE", ".PAK"]
FIRST = ["Doris", "Alan", "Mei", "Hugo", "Ines", "Karl", "Lena", "Omar", "Petra", "Sam", "Jo"]
LAST = ["Kettleworth", "Marsh", "Okafor", "Brandt", "Lindqvist", "Novak", "Ruiz", "Tanaka"]
PROTOCOLS = "XYZG1S"


def make_files(rng, count):
    files = []
    seen = set()
    while len(files) < count:
        stem_len = rng.randint(3, 8)
        stem = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") for _ in range(stem_len))
        name = stem + rng.choice(EXTS)
        if name in seen:
            continue
        seen.add(name)
        # Some boards write lower-case names; the counter upper-cases them.
        shown = name.lower() if rng.random() < 0.2 else name
        files.append((rng.choice("CDE"), rng.choice(AREAS), shown))
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    parser.add_argument("--lines", type=int, default=1_500_000)
    parser.add_argument("--files", "--names", dest="files", type=int, default=5000)
    parser.add_argument("--downloads", type=int, default=None,
                        help="exactly this many download lines (default: one line in ten)")
    parser.add_argument("--seed", type=int, default=1989)
    args = parser.parse_args()
    if args.downloads is not None and not 0 <= args.downloads <= args.lines:
        parser.error("--downloads must lie between 0 and --lines")

    rng = random.Random(args.seed)
    files = make_files(rng, args.files)
    # Zipf-like weights: the most popular file is fetched about a thousand
    # times as often as the least popular.
    weights = [1.0 / (rank + 1) ** 0.8 for rank in range(len(files))]
    cumulative = []
    total = 0.0
    for w in weights:
        total += w
        cumulative.append(total)

    # With --downloads: the files of the download lines, in the order they come.
    fetches = None
    if args.downloads is not None:
        fetches = list(range(len(files)))[:args.downloads]
        rest = args.downloads - len(fetches)
        fetches += rng.choices(range(len(files)), cum_weights=cumulative, k=rest)
        rng.shuffle(fetches)
        fetches.reverse()  # popped from the end

    month, day = 1, 1
    seconds = 0
    lines_per_day = max(1, args.lines // 365)
    written = 0
    with open(args.output, "wb") as out:
        buf = []
        while written < args.lines:
            if written and written % lines_per_day == 0:
                day += 1
                seconds = 0
                if day > DAYS_IN_MONTH[month - 1]:
                    day, month = 1, month % 12 + 1
            seconds = min(seconds + rng.randint(0, 40), 86399)
            stamp = "%02d %s %02d:%02d:%02d" % (day, MONTHS[month - 1], seconds // 3600,
                                               seconds // 60 % 60, seconds % 60)
            r = rng.random()
            if fetches is not None:
                # A download with the odds of the downloads left over the lines
                # left; any other line takes the rest of the default mix.
                if r * (args.lines - written) < len(fetches):
                    r = 0.0
                else:
                    r = 0.10 + 0.90 * rng.random()
            if r < 0.10:
                if fetches is not None:
                    chosen = fetches.pop()
                else:
                    chosen = rng.choices(range(len(files)), cum_weights=cumulative)[0]
                drive, area, name = files[chosen]
                path = "%s:\\FILES\\%s\\%s" % (drive, area, name)
                kind = rng.random()
                if kind < 0.55:
                    line = "+ %s OPUS DL-%s %s" % (stamp, rng.choice(PROTOCOLS), path)
                elif kind < 0.85:
                    line = "= %s MAX  DL-%s %s" % (stamp, rng.choice(PROTOCOLS), path)
                elif kind < 0.95:
                    line = "+ %s BINK Sent-Z/32 %s" % (stamp, path)
                else:
                    line = "+ %s OPUS Display %s" % (stamp, path)
            elif r < 0.16:
                # Now and then the sysop calls in; those downloads are not counted.
                if rng.random() < 0.02:
                    who = "Ferrowick Sysop"
                else:
                    who = "%s %s" % (rng.choice(FIRST), rng.choice(LAST))
                tag = rng.choice(["MAX ", "OPUS"])
                line = "+ %s %s %s calling" % (stamp, tag, who)
            elif r < 0.20:
                line = "+ %s BINK Sent-Z/32 C:\\BINK\\OUTBOUND\\%08X.OUT" % (stamp, rng.getrandbits(32))
            elif r < 0.28:
                line = "+ %s BINK CPS: %d (%d bytes)  Efficiency: %d%%" % (
                    stamp, rng.randint(200, 1700), rng.randint(1000, 900000), rng.randint(40, 99))
            elif r < 0.36:
                line = "  %s BINK 'CONNECT %d/ARQ/V42BIS/LAPM'" % (stamp, rng.choice([2400, 9600, 14400]))
            elif r < 0.44:
                line = ": %s BINK Dialing %d:%d/%d, attempt 1 of 5" % (stamp, rng.randint(1, 4), rng.randint(100, 999),
                                                      rng.randint(1, 300))
            elif r < 0.52:
                line = "* %s BINK Processing node 1:%d/%d (C:\\BINK\\OUTBOUND\\)" % (
                    stamp, rng.randint(100, 999), rng.randint(1, 300))
            elif r < 0.60:
                who = "%s %s" % (rng.choice(FIRST), rng.choice(LAST))
                line = "+ %s MAX  %s off-line. Calls=%d, Len=%d, Today=%d" % (
                    stamp, who, rng.randint(1, 900), rng.randint(1, 60), rng.randint(1, 90))
            elif r < 0.70:
                line = "= %s MAX  UL-Z D:\\UPLOADS\\NEW%05d.ZIP (%d bytes)" % (
                    stamp, rng.randint(0, 99999), rng.randint(1000, 900000))
            elif r < 0.80:
                line = "= %s MAX  Free DL: reimbursed %d seconds" % (stamp, rng.randint(1, 600))
            elif r < 0.90:
                line = "# %s OPUS Menu selection %s in area %s, caller on node %d" % (
                    stamp, rng.choice("FMGBTX"), rng.choice(AREAS), rng.randint(1, 4))
            else:
                line = "! %s BINK Carrier lost after %d seconds of session time, hanging up" % (
                    stamp, rng.randint(1, 3000))
            buf.append(line)
            written += 1
            if len(buf) >= 10000:
                out.write(("\r\n".join(buf) + "\r\n").encode("latin-1"))
                buf = []
        if buf:
            out.write(("\r\n".join(buf) + "\r\n").encode("latin-1"))


if __name__ == "__main__":
    main()
