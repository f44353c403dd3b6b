#!/usr/bin/env python3
"""Writes delimited_cases.inc: texts cut into fields by Python's csv module, as the
record splitter must cut them.

Run it from this directory after changing a case: python3 make_delimited_cases.py

Python's csv (skipinitialspace=True) splits fields where keldy does; what it does not
share is adjusted here:
- the text first goes through keldy's reading of a text in the field modes: a byte-order
  mark at its start skipped, the text ended at a Ctrl-Z, each carriage return not
  followed by a line feed (NULs between them passed over) made one when the text's first
  CR or LF is such a return (old Mac line ends), then the other carriage returns and NUL bytes dropped;
- spaces at the end of a field outside its quotes are not part of the cell (Python keeps
  them), and an unquoted field with nothing in it makes no cell while a quoted one makes
  an empty label (Python gives '' for both). Both need to know where each field's quotes
  lie, which a scan of the quotes below finds; its fields must be Python's, one for one;
- a record that Python reads as no fields at all (a blank line) is one empty field;
- for a cell longer than any label, the short form of its number when it reads as one.

Each listed cell is "row:column=text", with "q" after the column for a quoted field;
bytes outside printable ASCII, and the backslash, as \\xHH. A cell longer than the
splitter hands on shows its first bytes, then "...(size)"; a long number adds "#form".
"""

import csv
import io
import random
import re

HELD = 1024  # columns::kHeldBytes
LONG = 253  # kMaxLabel

csv.field_size_limit(1 << 30)


def read_as_keldy(raw: bytes) -> bytes:
    for mark in (b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff"):
        if raw.startswith(mark):
            raw = raw[len(mark):]
            break
    raw = raw.split(b"\x1a", 1)[0]
    # NUL bytes between a return and a line feed are passed over, as in UTF-16 text.
    first = re.search(b"[\r\n]", raw)
    if first and first.group() == b"\r" and not re.match(b"\0*\n", raw[first.end():]):
        raw = re.sub(b"\r(?!\0*\n)", b"\n", raw)
    return raw.replace(b"\r", b"").replace(b"\0", b"")


def quote_scan(text: str, delimiter: str, quoted: bool):
    """Per record, per field: (quoted, spaces at its end outside the quotes); and the
    line of a quote left open, or 0."""
    records, fields = [], []
    state, is_quoted, trail, started = "start", False, 0, False
    line, quote_line = 1, 0

    def end_field():
        nonlocal state, is_quoted, trail
        fields.append((is_quoted, trail))
        state, is_quoted, trail = "start", False, 0

    i = 0
    while i < len(text):
        c = text[i]
        started = True
        if state == "quote seen":
            if c == '"':
                state = "quoted"
                i += 1
            else:
                state = "field"
            continue
        if state == "quoted":
            if c == '"':
                state = "quote seen"
            elif c == "\n":
                line += 1
            i += 1
            continue
        if state == "start":
            if c == " ":
                i += 1
                continue
            if quoted and c == '"':
                state, is_quoted, quote_line = "quoted", True, line
                i += 1
                continue
            if c != delimiter and c != "\n":
                state = "field"
                continue
        # a field outside quotes, or its end
        if c == delimiter or c == "\n":
            end_field()
            if c == "\n":
                records.append(fields)
                fields = []
                line += 1
                started = False
        else:
            trail = trail + 1 if c == " " else 0
        i += 1
    open_line = quote_line if state == "quoted" else 0
    if started:
        end_field()
        records.append(fields)
    return records, open_line


NUMBER = re.compile(r"[ \t\n\v\f\r]*[+-]?(\d+\.?\d*|\.\d+)", re.ASCII)


def short_form(cell: str) -> str:
    s = cell.lstrip(" \t\n\v\f\r")
    minus = s.startswith("-")
    s = s.lstrip("+-")
    whole, stop, fraction = s.partition(".")
    w = whole.lstrip("0") or ("0" if whole else "")
    f = fraction[:1100] + ("1" if fraction[1100:].strip("0") else "")
    return ("-" if minus else "") + w[:310] + (stop + f if stop else "")


def shown(b: bytes) -> str:
    return "".join(chr(x) if 32 <= x < 127 and x != 92 else "\\x%02x" % x for x in b)


def listing(raw: bytes, delimiter: str, quoted: bool) -> str:
    text = read_as_keldy(raw).decode("latin-1")
    reader = csv.reader(
        io.StringIO(text, newline=""),
        delimiter=delimiter,
        quotechar='"',
        doublequote=True,
        skipinitialspace=True,
        strict=False,
        quoting=csv.QUOTE_MINIMAL if quoted else csv.QUOTE_NONE,
    )
    python = [r if r else [""] for r in reader]
    scan, open_line = quote_scan(text, delimiter, quoted)
    assert [len(r) for r in python] == [len(r) for r in scan], (python, scan)
    out = []
    for row, (values, marks) in enumerate(zip(python, scan)):
        for col, (value, (is_quoted, trail)) in enumerate(zip(values, marks)):
            cell = value[: len(value) - trail].encode("latin-1")
            if not is_quoted and not cell:
                continue
            item = "%d:%d%s=%s" % (row, col, "q" if is_quoted else "", shown(cell[:HELD]))
            if len(cell) > HELD:
                item += "...(%d)" % len(cell)
            if len(cell) > LONG and NUMBER.fullmatch(cell.decode("latin-1")):
                item += "#" + short_form(cell.decode("latin-1"))
            out.append(item + "\n")
    out.append("records %d\n" % len(python))
    if open_line:
        out.append("open quote on line %d\n" % open_line)
    return "".join(out)


def c_literal(b: bytes) -> str:
    pieces, piece = [], ""
    for x in b:
        if 32 <= x < 127 and chr(x) not in '"\\?':
            piece += chr(x)
        else:
            piece += "\\%03o" % x
        if len(piece) >= 80 or x == 10:
            pieces.append(piece)
            piece = ""
    pieces.append(piece)
    return "\n     ".join('"%s"' % p for p in pieces[:-1]) + ("\n     " if len(pieces) > 1 else "") + '"%s"sv' % pieces[-1]


# (name, delimiter, quoted, raw text)
CASES = [
    ("tabs", "\t", False, b"a\tb\tc\n1\t2.5\t-3\n"),
    ("tabs: empty fields", "\t", False, b"\t\ta\t\n\t\n"),
    ("tabs: spaces at the ends", "\t", False, b"  a b  \t  c\t   \n x \n"),
    ("tabs: quotes are bytes", "\t", False, b'"a\tb"\t""\t "c" \n'),
    ("tabs: CRLF", "\t", False, b"a\tb\r\nc\td\r\n"),
    ("tabs: mark, NUL, Ctrl-Z", "\t", False, b"\xef\xbb\xbfa\0b\tc\x1aignored\td\n"),
    ("tabs: no last line feed", "\t", False, b"a\tb"),
    ("tabs: blank lines", "\t", False, b"\n\n a \n\n"),
    ("tabs: 300 fields", "\t", False,
     "\t".join(str(i) for i in range(300)).encode() + b"\nx\n"),
    ("tabs: long fields and numbers", "\t", False,
     b"x" * 2000 + b"\t" + b"7" * 300 + b"\t" + b"0" * 1500 + b"42\t-" + b"1" * 5 + b"."
     + b"0" * 1200 + b"3  \t" + b"9" * 400 + b"\t" + b"1" * 300 + b" 2\t" + b"5" * 260 + b"x"
     + b"\t" + b"y" * 1030 + b"      \n"),
    ("tabs: 253 and 254 bytes", "\t", False, b"1" * 253 + b"\t" + b"1" * 254 + b"\tz\n"),
    ("semicolons", ";", False, b'a;b,c;"d"\n;;\n 1 ; 2 \n'),
    ("pipes", "|", False, b"| a |b|\n"),
    ("csv", ",", True, b'a,"b,c","d""e"\n1,2,3\n'),
    ("csv: empty and quoted empty", ",", True, b',"",  "" ,x,\n""\n'),
    ("csv: bytes after the closing quote", ",", True,
     b'"a" x ,b\n"a"  ,b\n"a  "  ,"  b",c  \n"a"b"c",d\n'),
    ("csv: line feeds inside quotes", ",", True, b'"line1\nline2",x\r\n"cr\r\nlf",y\r\nz\n'),
    ("csv: quotes inside unquoted fields", ",", True, b'a"b,c""d,a "b",e\n'),
    ("csv: a quote never closed", ",", True, b'a,b\nc,"d\ne,f\n'),
    ("csv: the text ends after a doubled quote", ",", True, b'x,"abc""'),
    ("csv: the text ends at the closing quote", ",", True, b'x,"abc"'),
    ("csv: Ctrl-Z inside quotes", ",", True, b'"a\0b\x1a",c\n'),
    ("csv: spaces inside quotes", ",", True, b'"  a  ",  " b "  \n'),
    ("csv: empty text", ",", True, b""),
    ("csv: spaces only", ",", True, b"   "),
    ("csv: long quoted field", ",", True, b'"' + b"ab,\n" * 400 + b'",z\n'),
    ("csv: long quoted number", ",", True,
     b'"' + b" " * 10 + b"0" * 2000 + b'12.5", "' + b"3" * 300 + b' "\n'),
    ("csv: 260 quoted fields", ",", True,
     ",".join('"%d"' % i for i in range(260)).encode() + b"\n"),
    ("csv with tabs", "\t", True, b'"a\tb"\tc\n "x""y" \t\n'),
    ("csv with semicolons", ";", True, b'"1;2";3\n";";"\n"\n'),
    ("csv: old Mac line ends", ",", True, b'a,b\r"c\rd",1\r\r2,"x\r\ny"\r'),
    ("csv: old Mac, a return before the end", ",", True, b'a\rb\x1ac\rd'),
    ("csv: old Mac after a mark", ",", True, b'\xef\xbb\xbfa,b\rc\0\r\n'),
    ("tabs: old Mac line ends", "\t", False, b"a\tb\r\t1\r" + b"x" * 300 + b"\ty\r"),
    ("csv: a line feed first, then lone returns", ",", True, b'a\nb\rc,"d\re"\n'),
    ("csv: CRLF first, then lone returns", ",", True, b'a\r\nb\rc\r'),
    ("csv: UTF-16 with CRLF", ",", True, b'\xff\xfea\0,\0"\0b\0,\0c\0"\0\r\0\n\0d\0\r\0\n\0'),
    ("csv: old Mac, a CR NUL LF later", ",", True, b'a\rb\r\0\nc\0\rd'),
]

# Short texts of the bytes that matter, many of them, for what no case above thought of.
_random = random.Random(18)
for _i in range(150):
    _quoted = _i % 3 != 0
    _delimiter = ";" if _i % 5 == 0 else ","
    _bytes = b'ab ' + b'"' * 2 + b"\n\r" + _delimiter.encode() * 2 + b"\t1."
    CASES.append(("random %d" % _i, _delimiter, _quoted,
                  bytes(_random.choice(_bytes) for _ in range(_random.randint(0, 24)))))


def main():
    out = [
        "// Made by make_delimited_cases.py from Python's csv module: do not edit.\n",
        "// clang-format off\n",
    ]
    for name, delimiter, quoted, raw in CASES:
        out.append(
            "{%s, %s, %s,\n %s,\n %s},\n"
            % (
                '"%s"' % name,
                "'\\t'" if delimiter == "\t" else "'%s'" % delimiter,
                "true" if quoted else "false",
                c_literal(raw),
                c_literal(listing(raw, delimiter, quoted).encode()),
            )
        )
    out.append("// clang-format on\n")
    with open("delimited_cases.inc", "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
