#!/usr/bin/env python3
"""Writes the deep and long seeds of the grammar and markdown targets (the format is deep.h's).

Each seed is a few bytes that the target expands to a text nested to the depths where an external
scanner's saved state meets the parser's 1,024-byte buffer, or where a walk over the Markdown model
meets its nesting limit. Run from the repository root; it rewrites corpus/*/deep-* files, and
replay/*/deep-* for the seeds too slow to fuzz (SLOW).

With --sweep DIR it writes instead, into DIR, every grammar shape in every language it grows the
scanner state of at depths from 1 to 2,000: the first few, those around where 1, 2 or 4 bytes per
level meet the buffer, and the deepest. ctest replays them through the grammar target.

With --long DIR it writes into DIR Markdown texts past the conversion's 2 MB limit, longer than
the compact form reaches: a table, prose with an edited second version, one unbroken line and a
file of link definitions. ctest replays them through the markdown target.
"""
import pathlib
import struct
import sys

FUZZ = pathlib.Path(__file__).resolve().parent

# The first byte of a grammar input picks the language by its place in grammar.cpp's list.
LANGUAGES = ["rust", "go", "ruby", "corvane", "python", "php", "javascript", "typescript", "tsx",
             "markdown", "json", "sql", "toml", "yaml", "bash", "html", "css", "c", "cpp", "swift",
             "java", "diff", "php-only"]


def deep(count, prefix, unit, tail):
    prefix, unit, tail = (s.encode() for s in (prefix, unit, tail))
    return b"\xfe" + struct.pack("<H", count) + bytes([len(prefix)]) + prefix + \
        bytes([len(unit)]) + unit + tail


GRAMMAR = [
    # name, languages, prefix, unit, tail, depths
    ("quotes", ["markdown"], "", "> ", "a\n", [255, 2000]),
    ("bullets", ["markdown"], "", "* ", "a\n", [255, 2000]),
    ("numbered", ["markdown"], "", "1. ", "a\n", [255, 2000]),
    ("emphasis", ["markdown"], "", "*a **a ", "\n", [2000]),
    ("markdown-fence", ["markdown"], "```markdown\n", "* ", "a\n```\n", [255]),
    ("dashes", ["yaml", "markdown"], "", "- ", "a\n", [254, 2000]),
    ("mappings", ["yaml"], "", "\x01k:\n", "\x01v\n", [300]),
    ("blocks-then-string", ["python"], "", "\x01if 1:\n", "\x01f'{x}'\n", [511]),
    ("f-strings", ["python"], "x = ", "f'{", "\n", [600]),
    ("interpolations", ["ruby"], "x = ", "\"#{", "\n", [300]),
    ("command-substitutions", ["bash"], "x=", "\"$(", "\n", [600]),
    ("heredoc-word", ["ruby", "bash"], "x = <<", "W", "\nbody\n", [300]),
    ("heredocs", ["ruby"], "f(", "<<WORDWORDWORD, ", ")\nbody\nWORDWORDWORD\n", [80]),
    ("shell-heredocs", ["bash"], "cat ", "<<WORDWORDWORD ", "\nbody\nWORDWORDWORD\n", [80]),
    ("php-heredoc-word", ["php", "php-only"], "<?php\n$x = <<<", "W", "\nbody\n", [300]),
    ("raw-string-delimiter", ["cpp"], "auto x = R\"", "d", "(a)\n", [300]),
    ("dollar-quotes", ["sql"], "select $", "t", "$ a\n", [300]),
    ("tags", ["html"], "", "<custom-element>", "\n", [600]),
    ("template-strings", ["javascript", "typescript", "tsx"], "x = ", "`${", "\n", [600]),
    ("raw-string-hashes", ["swift", "rust"], "let x = ", "#", "\"a\"\n", [600]),
    ("brackets", ["c", "cpp", "java", "go", "json", "css", "sql", "toml", "php", "corvane"],
     "x = ", "([{", "\n", [2000]),
]

MARKDOWN = [
    ("quotes", "", "> ", "deep\n", 2000),
    ("bullets", "", "* ", "deep\n", 2000),
    ("emphasis", "", "*a **a ", "\n", 2000),
    ("links", "", "[a", "](u)\n", 2000),
    ("html-lists", "<div>\n", "<ul><li>", "deep\n</div>\n", 2000),
    ("table-rows", "| a | b |\n|---|---|\n", "| 1 | *2* |\n", "\n", 2000),
    ("quoted-fence", "", "> ", "```\ncode\n```\n", 300),
    ("list-items", "", "- item\n", "\n", 2000),
    ("quoted-list", "", "- > a\n  >\n  > b\n\n", "\n", 600),
    ("code-lines", "```\n", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789\n", "```\n", 2000),
]


# Seeds too slow for a fuzzing run's time-out in the sanitizer build: they are written to replay/,
# which make test replays whole and the fuzzer never loads.
SLOW = {
    "grammar": {"deep-markdown-emphasis-2000", "deep-markdown-bullets-2000",
                "deep-markdown-dashes-2000", "deep-yaml-dashes-2000",
                "deep-python-blocks-then-string-511"} |
               {f"deep-{language}-brackets-2000" for language in
                ["c", "cpp", "java", "go", "json", "css", "sql", "toml", "corvane"]},
}


def write(folder, name, data):
    kind = "replay" if name in SLOW.get(folder, ()) else "corpus"
    path = FUZZ / kind / folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


# Depths of the sweep: the shallowest, where a scanner saving 4, 2 or 1 bytes per level (after a
# few of its own) fills the buffer, and the deepest.
SWEEP = sorted({1, 2, 3, 4, 8, 64, 128, 1000, 1500, 2000} | set(range(250, 259)) |
               set(range(506, 515)) | set(range(1016, 1027)))
# Shapes whose text grows with the square of the depth stop here.
SQUARE = {"mappings", "blocks-then-string"}
# Brackets grow the parser's stack, not a scanner's state: a few depths suffice.
BRACKET_DEPTHS = [1, 2, 255, 512, 1024, 2000]


def sweep(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name, languages, prefix, unit, tail, _ in GRAMMAR:
        for language in languages:
            for depth in BRACKET_DEPTHS if name == "brackets" else SWEEP:
                if name in SQUARE and depth > 520:
                    continue
                data = bytes([LANGUAGES.index(language)]) + deep(depth, prefix, unit, tail)
                (folder / f"{language}-{name}-{depth}").write_bytes(data)


def long_markdown(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    size = 2200 * 1024
    table = "| h | h | h | h | h | h | h | h |\n|---|---|---|---|---|---|---|---|\n"
    row = "| cell | cell | cell | cell | cell | cell | cell | cell |\n"
    (folder / "table-past-the-limit").write_text(table + row * (size // len(row)))
    section = "## Part\n\nSome *prose* with a [link][d] and #12.\n\n- [ ] a task\n\n"
    prose = section * (size // len(section)) + "[d]: https://example.com/d\n"
    edited = prose.replace("## Part", "## Edited part", 1)
    (folder / "prose-past-the-limit-edited").write_text(prose + "\f" + edited)
    (folder / "one-line-past-the-limit").write_text("word " * (size // 5) + "\n")
    (folder / "definitions-past-the-limit").write_text(
        "[a]\n\n" + "".join(f"[d{i}]: https://example.com/{i}\n" for i in range(size // 32)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--sweep":
        sweep(sys.argv[2])
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--long":
        long_markdown(sys.argv[2])
        return
    for folder in ("grammar", "markdown"):
        for kind in ("corpus", "replay"):
            for old in (FUZZ / kind / folder).glob("deep-*"):
                old.unlink()
    for name, languages, prefix, unit, tail, depths in GRAMMAR:
        for language in languages:
            for depth in depths:
                data = bytes([LANGUAGES.index(language)]) + deep(depth, prefix, unit, tail)
                write("grammar", f"deep-{language}-{name}-{depth}", data)
    for name, prefix, unit, tail, depth in MARKDOWN:
        write("markdown", f"deep-{name}-{depth}", deep(depth, prefix, unit, tail))


if __name__ == "__main__":
    main()
