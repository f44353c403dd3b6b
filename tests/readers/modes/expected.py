#!/usr/bin/env python3
"""Writes the cells each sample of this directory calls for, one JSON file per run of
keldy that the readers check makes (see RUNS), from the text alone by the rules of
keldy's manual: Python's csv module (skipinitialspace=True) cuts the fields, as keldy's
field modes do, and is adjusted where those rules differ:
- carriage returns are dropped first, everywhere;
- spaces outside the quotes at the end of a field are not part of its cell, and an
  unquoted empty field makes no cell while a quoted one ("") makes an empty label: the
  samples quote no field that ends in spaces, and a field is quoted when its raw text
  after spaces begins with a quote;
- the default mode's words: a line's words split at runs of spaces, leading spaces
  passed over, and the final line feed leaves an empty word in column 0 of the row after;
  with a code page, a word of more than 255 characters that is no number is cut after
  255, its 256th dropped, and the rest cut again so, each piece a label in a column of
  its own (the samples cut no word of a multiple of 256 characters).
Typing: white space, one sign, digits with at most one full stop, a digit among them, is
a number; without a full stop and in -32768..32767 an integer. Labels are cut to 253
bytes in their code page; a character the code page lacks is '?'.

Run it after changing a sample: python3 tests/readers/modes/expected.py
"""

import csv
import io
import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = os.path.dirname(HERE)  # the samples' paths start here

# name of the run, the sample (from tests/readers), keldy's options, the code page, the
# readers
RUNS = [
    ("zone", "modes/zone.tsv", ["-t"], "utf-8", ["sheetjs", "calc"]),
    ("du", "modes/du.tsv", ["--tabs"], "utf-8", ["sheetjs", "calc"]),
    ("quotes", "modes/quotes.csv", ["--csv"], "utf-8", ["sheetjs", "calc"]),
    ("prices", "modes/prices.ssv", ["--csv", "-d", ";"], "utf-8", ["sheetjs", "calc"]),
    ("one", "modes/one.csv", ["--csv"], "utf-8", ["sheetjs", "calc"]),  # a single cell
    ("names-utf8", "modes/names.txt", [], "utf-8", ["sheetjs"]),
    ("names-437", "modes/names.txt", ["-c", "437"], "cp437", ["calc"]),
    ("long_words-437", "modes/long_words.txt", ["-c", "437"], "cp437", ["calc"]),
]
# The aligned outputs of real commands, whose cells the aligned layout's tests list
# (row, column and text a line) beside them: read by both readers when they are ASCII,
# by SheetJS alone otherwise.
ALIGNED = ["df_h", "free_m", "ps_aux", "ls_l", "lsblk", "lsblk_tree", "dpkg_l", "offices",
           "vmstat", "proc_partitions", "proc_net_dev", "proc_interrupts", "ps_one", "ss_tln",
           "dpkg_query", "proc_meminfo", "proc_self_status", "lsof", "title_table",
           "ps_aux_rss"]
for name in ALIGNED:
    RUNS.append(("aligned-" + name, "../columns/data/aligned/%s.txt" % name, ["-a"], "utf-8",
                 None))

NUMBER = re.compile(r"^[ \t\n\v\f\r]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$")


def typed(text, coding):
    if NUMBER.match(text):
        whole = "." not in text
        value = int(text) if whole else float(text)
        if whole and -32768 <= value <= 32767:
            return {"kind": "integer", "value": value}
        return {"kind": "number", "value": float(value)}
    return label(text, coding)


def label(text, coding):
    data = text.encode(coding, errors="replace")
    cut = data[:253]
    while coding == "utf-8" and cut and len(cut) < len(data) and (data[len(cut)] & 0xC0) == 0x80:
        cut = cut[:-1]
    return {"kind": "label", "text": cut.decode(coding)}


def field_rows(text, delimiter, quoted):
    """(row, column, quoted, cell) for each field."""
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter,
                        quotechar='"' if quoted else None,
                        quoting=csv.QUOTE_MINIMAL if quoted else csv.QUOTE_NONE,
                        skipinitialspace=True, strict=False)
    rows = []
    for record in reader:
        rows.append(record if record else [""])
    # Which fields were quoted, from a scan of the raw records.
    for r, record in enumerate(rows):
        for c, cell in enumerate(record):
            yield r, c, cell


def quoted_fields(text, delimiter):
    """The (row, column) of every field whose first byte after spaces is a quote."""
    places, r, c, at_start, inside = set(), 0, 0, True, False
    i = 0
    while i < len(text):
        ch = text[i]
        if inside:
            if ch == '"':
                if i + 1 < len(text) and text[i + 1] == '"':
                    i += 1
                else:
                    inside = False
        elif ch == delimiter:
            c, at_start = c + 1, True
        elif ch == "\n":
            r, c, at_start = r + 1, 0, True
        elif ch == " " and at_start:
            pass
        elif ch == '"' and at_start:
            places.add((r, c))
            inside, at_start = True, False
        else:
            at_start = False
        i += 1
    return places


def expected(sample, options, coding):
    sample = os.path.join(READERS, sample)
    text = open(sample, "rb").read().decode("utf-8").replace("\r", "")
    cells, last_col = [], 0
    if options == ["-a"]:  # the listed cells
        for line in open(sample[:-4] + ".cells", encoding="utf-8").read().split("\n"):
            if line:
                r, c, cell = line.split("\t", 2)
                cells.append({"c": int(c), "r": int(r), **typed(cell, coding)})
                last_col = max(last_col, int(c))
        last_row = text.count("\n")
    elif not options or options[0] == "-c":  # the default mode: words
        lines = text.split("\n")
        for r, line in enumerate(lines):
            words = re.split(r" +", line.lstrip(" "))
            if r < len(lines) - 1:
                last_col = max(last_col, len(re.findall(r" +", line)))
            c = 0
            for word in words:
                if coding != "utf-8" and len(word) > 255 and not NUMBER.match(word):
                    pieces = [label(word[at:at + 255], coding) for at in range(0, len(word), 256)]
                else:
                    pieces = [typed(word, coding)]
                for piece in pieces:
                    if word:
                        last_col = max(last_col, c)
                    cells.append({"c": c, "r": r, **piece})
                    c += 1
        last_row = len(lines) - 1
    else:
        quoted = "--csv" in options
        delimiter = "\t" if "-t" in options or "--tabs" in options else ","
        if "-d" in options:
            delimiter = options[options.index("-d") + 1]
        quotes = quoted_fields(text, delimiter) if quoted else set()
        records = 0
        for r, c, cell in field_rows(text, delimiter, quoted):
            records = max(records, r + 1)
            last_col = max(last_col, c)
            cell = cell.rstrip(" ") if (r, c) not in quotes else cell
            if cell == "" and (r, c) not in quotes:
                continue
            cells.append({"c": c, "r": r, **typed(cell, coding)})
        last_row = records if text.endswith("\n") else records - 1
    return {"cells": cells, "last_col": last_col, "last_row": last_row}


def main():
    for name, sample, options, coding, readers in RUNS:
        want = expected(sample, options, coding)
        if readers is None:
            with open(os.path.join(READERS, sample), encoding="utf-8") as f:
                ascii_only = all(ord(ch) < 128 for ch in f.read())
            readers = ["sheetjs", "calc"] if ascii_only else ["sheetjs"]
        want.update({"sample": sample, "options": options, "readers": readers})
        with open(os.path.join(HERE, name + ".json"), "w", encoding="utf-8") as out:
            cells = want.pop("cells")
            out.write(json.dumps(want, ensure_ascii=False)[:-1] + ', "cells": [\n')
            out.write(",\n".join(json.dumps(c, ensure_ascii=False) for c in cells))
            out.write("\n]}\n")


if __name__ == "__main__":
    main()
