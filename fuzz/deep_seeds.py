#!/usr/bin/env python3
"""Writes the deep and long seeds of the grammar and markdown targets (the format is deep.h's).

Each seed is a few bytes that the target expands to a text nested to the depths where an external
scanner's saved state meets the parser's 1,024-byte buffer, or where a walk over the Markdown model
meets its nesting limit. Run from the repository root; it rewrites corpus/*/deep-* files.
"""
import pathlib
import struct

FUZZ = pathlib.Path(__file__).resolve().parent

# The first byte of a grammar input picks the language by its place in grammar.cpp's list.
LANGUAGES = ["rust", "go", "ruby", "corvane", "python", "php", "javascript", "typescript", "tsx",
             "markdown", "json", "sql", "toml", "yaml", "bash", "html", "css", "c", "cpp", "swift",
             "java", "diff"]


def deep(count, prefix, unit, tail):
    prefix, unit, tail = (s.encode() for s in (prefix, unit, tail))
    return b"\xfe" + struct.pack("<H", count) + bytes([len(prefix)]) + prefix + \
        bytes([len(unit)]) + unit + tail


GRAMMAR = [
    # name, languages, prefix, unit, tail, depths
    ("quotes", ["markdown"], "", "> ", "a\n", [255, 2000]),
    ("bullets", ["markdown"], "", "* ", "a\n", [255, 2000]),
    ("markdown-fence", ["markdown"], "```markdown\n", "* ", "a\n```\n", [255]),
    ("dashes", ["yaml", "markdown"], "", "- ", "a\n", [254, 2000]),
    ("mappings", ["yaml"], "", "\x01k:\n", "\x01v\n", [300]),
    ("blocks-then-string", ["python"], "", "\x01if 1:\n", "\x01f'{x}'\n", [511]),
    ("interpolations", ["ruby"], "x = ", "\"#{", "\n", [300]),
    ("heredoc-word", ["ruby", "bash"], "x = <<", "W", "\nbody\n", [300]),
    ("heredocs", ["ruby"], "f(", "<<WORDWORDWORD, ", ")\nbody\nWORDWORDWORD\n", [80]),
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


def write(folder, name, data):
    path = FUZZ / "corpus" / folder / name
    path.write_bytes(data)


def main():
    for folder in ("grammar", "markdown"):
        for old in (FUZZ / "corpus" / folder).glob("deep-*"):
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
