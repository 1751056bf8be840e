# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT
"""The rack file's text against Python's TOML reader (tomllib).

Writes TOML files with characters that are not ASCII in every kind of
string, in quoted keys and in comments (and the same files with a few
characters inserted, deleted or replaced), then for each that tomllib reads:
- the rack reader takes it (unless it is nested beyond the reader's bound),
- the ASCII text the TOML parser is handed reads in tomllib to the same
  values as the file,
- the parser reads the same values from that text as tomllib from the file,
  every string to the same characters,
- a file of ASCII is handed to the parser as it stands.
The files are the same on every run (a fixed seed).
    rack_text_differential.py VALUES_PROGRAM [COUNT [SEED]]
"""

import datetime
import json
import os
import random
import subprocess
import sys
import tempfile
import tomllib

# Characters of each UTF-8 length and the edges between them, blanks and
# line ends of other scripts (the parser's fault was in asking whether such
# a character is a blank), a byte order mark, a combining mark.
WIDE = [
    "Ω", "ö", "Я", "§", "€", "✓", "中", "𝄞", "😀", "\u0080", "\u00a1", "\u0100", "\u07ff",
    "\u0800", "\ud7ff", "\ue000", "\ufffd", "\uffff", "\U00010000", "\U0010ffff", "\u00a0",
    "\u1680", "\u180e", "\u2000", "\u200b", "\u2028", "\u2029", "\u202f", "\u205f", "\u2060",
    "\u3000", "\ufeff", "\u0301",
]
ASCII = list("abcXYZ019 _-.:,=[]{}#'\"\\\t")
ESCAPES = ["\\\\", '\\"', "\\n", "\\t", "\\b", "\\f", "\\r", "\\u03A9", "\\u00e9", "\\U0001D11E",
           "\\u0000", "\\u00A0"]
VALUES = ["1", "-17", "0x1F", "3.25", "1e3", "inf", "+0.0", "true", "false", "1979-05-27",
          "07:32:00", "1979-05-27T07:32:00Z", "1979-05-27 07:32:00.5+01:00"]


class Writer:
    """Random TOML documents that tomllib reads, mostly."""

    def __init__(self, seed):
        self.rng = random.Random(seed)

    def char(self, leave_out=""):
        while True:
            c = self.rng.choice(WIDE) if self.rng.random() < 0.45 else self.rng.choice(ASCII)
            if c not in leave_out:
                return c

    def chars(self, most, leave_out=""):
        return "".join(self.char(leave_out) for _ in range(self.rng.randint(0, most)))

    def basic(self):
        parts = [self.rng.choice(ESCAPES) if self.rng.random() < 0.15 else self.char('"\\')
                 for _ in range(self.rng.randint(0, 8))]
        return '"' + "".join(parts) + '"'

    def literal(self):
        return "'" + self.chars(8, "'") + "'"

    def multi_line(self, quote, extras):
        parts = []
        for _ in range(self.rng.randint(0, 10)):
            r = self.rng.random()
            if r < 0.1:
                parts.append("\n")
            elif r < 0.25:
                parts.append(self.rng.choice(extras))
            else:
                parts.append(self.char('"\\' if quote == '"' else ""))
        text = "".join(parts)
        while quote * 3 in text:
            text = text.replace(quote * 3, quote * 2)
        # At most two quotes before the closing three.
        tail = "" if text.endswith(quote) else self.rng.choice(["", quote, quote * 2])
        return quote * 3 + self.rng.choice(["", "\n"]) + text + tail + quote * 3

    def multi_basic(self):
        # A line-ending backslash with its blanks and lines after, then text.
        ends = [
            "\\" + self.rng.choice(["", " ", "\t "]) + "\n" + self.rng.choice(["", "  ", "\n "])
        ]
        return self.multi_line('"', ends + ESCAPES[:2] + ['"', '""'] + ESCAPES[7:10])

    def multi_literal(self):
        return self.multi_line("'", ["'", "''", "\\", '"""', "\\\n"])

    def string(self):
        return self.rng.choice([self.basic, self.literal, self.multi_basic, self.multi_literal])()

    def key(self):
        r = self.rng.random()
        if r < 0.4:
            return self.rng.choice(["a", "name", "id", "x-1", "k_2"]) + str(self.rng.randint(0, 99))
        if r < 0.7:
            return self.rng.choice([self.basic, self.literal])()
        return f"p{self.rng.randint(0, 999)}.q{self.rng.randint(0, 999)}"

    def value(self, depth=0):
        r = self.rng.random()
        if depth < 2 and r < 0.12:
            items = [self.value(depth + 1) for _ in range(self.rng.randint(0, 3))]
            return "[" + ", ".join(items) + (self.rng.choice(["", ","]) if items else "") + "]"
        if depth < 2 and r < 0.2:
            keys = sorted({f"i{self.rng.randint(0, 999)}" for _ in range(self.rng.randint(0, 3))})
            return "{" + ", ".join(f"{k} = {self.value(depth + 1)}" for k in keys) + "}"
        return self.string() if r < 0.6 else self.rng.choice(VALUES)

    def comment(self):
        return "#" + self.chars(6)

    def document(self):
        lines = ["\ufeff"] if self.rng.random() < 0.1 else []
        for t in range(self.rng.randint(1, 3)):
            if t:
                name = self.rng.choice([f"t{t}", f'"Ω{t}"', f"'§ {t}'"])
                lines.append(f"\n[{name}]" + self.rng.choice(["", "  " + self.comment()]) + "\n")
            for _ in range(self.rng.randint(1, 6)):
                if self.rng.random() < 0.2:
                    lines.append(self.comment() + "\n")
                lines.append(self.key() + self.rng.choice([" = ", "=", "\t=  "]) + self.value() +
                             self.rng.choice(["", " ", "  " + self.comment()]) +
                             self.rng.choice(["\n", "\r\n"]))
        return "".join(lines)

    def mutated(self, text):
        chars = list(text)
        alphabet = WIDE + list("'\"\\#\n =[]{},a1.")
        for _ in range(self.rng.randint(1, 3)):
            at = self.rng.randint(0, max(0, len(chars) - 1))
            r = self.rng.random()
            if r < 0.4 or not chars:
                chars.insert(at, self.rng.choice(alphabet))
            elif r < 0.7:
                chars.pop(at)
            else:
                chars[at] = self.rng.choice(alphabet)
        return "".join(chars)


def tagged(value):
    """tomllib's values as rack_text_values tags them."""
    if isinstance(value, dict):
        return {k: tagged(v) for k, v in value.items()}
    if isinstance(value, list):
        return [tagged(v) for v in value]
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, str):
        return {"string": value}
    if isinstance(value, int):
        return {"integer": value}
    if isinstance(value, float):
        return {"float": "%.17g" % value}

    def time(t):
        return "%02d:%02d:%02d.%09d" % (t.hour, t.minute, t.second, t.microsecond * 1000)

    if isinstance(value, datetime.datetime):
        offset = value.utcoffset()
        return {"datetime": value.date().isoformat() + "T" + time(value),
                "offset": None if offset is None else int(offset.total_seconds() // 60)}
    if isinstance(value, datetime.date):
        return {"date": value.isoformat()}
    return {"time": time(value)}


def tomllib_values(text):
    """tomllib's tagged values of the text, or None where it refuses it."""
    try:
        return tagged(tomllib.loads(text))
    except tomllib.TOMLDecodeError:
        return None


def fault(file, got, expected):
    if "refused" in got:
        return None if "nested deeper" in got["refused"] else "refused"
    if tomllib_values(got["text"]) != expected:
        return "its ASCII text reads otherwise in tomllib"
    if got.get("values") != expected:
        return "the parser reads otherwise than tomllib"
    if file.isascii() and got["text"] != file.removeprefix("\ufeff"):
        return "a file of ASCII is not handed over as it stands"
    return None


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    writer = Writer(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    files = []
    for _ in range(count):
        files.append(writer.document())
        if writer.rng.random() < 0.5:
            files.append(writer.mutated(files[-1]))
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, text in enumerate(files):
            paths.append(os.path.join(folder, f"{i:05}.toml"))
            with open(paths[-1], "w", encoding="utf-8", newline="") as out:
                out.write(text)
        results = []
        for start in range(0, len(paths), 500):
            out = subprocess.run([program] + paths[start:start + 500], capture_output=True,
                                 check=True).stdout.decode()
            # One line each: U+2028 and its kin are not line ends here.
            results += [json.loads(line) for line in out.split("\n") if line]
    read = faults = 0
    for text, got in zip(files, results):
        # tomllib reads a str: the byte order mark is the caller's to drop.
        expected = tomllib_values(text.removeprefix("\ufeff"))
        if expected is None:
            continue
        read += 1
        what = fault(text, got, expected)
        if what:
            faults += 1
            print(f"{what}:\n  file {text!r}\n  ours {json.dumps(got, ensure_ascii=False)}\n"
                  f"  tomllib {json.dumps(expected, ensure_ascii=False)}")
    print(f"{len(files)} files, {read} read by tomllib, {faults} faults")
    # A writer that no longer writes TOML would leave nothing to compare.
    if read < len(files) // 2:
        print("too few files that tomllib reads")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
