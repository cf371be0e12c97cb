"""Unit tests of the parser generator: grammar errors, patterns, keywords, tables."""

import json
import os
import unittest

from tsgen import charset
from tsgen.cli import generate
from tsgen.grammar import Grammar
from tsgen.lexer import build_lexers
from tsgen.nfa import NFA, GrammarError, RegexParser
from tsgen.tables import Tables

SOURCE = os.environ.get("KIV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def grammar(rules, **extra):
    data = {"name": "t", "rules": rules, "extras": [{"type": "PATTERN", "value": "\\s"}]}
    data.update(extra)
    return data


def sym(n):
    return {"type": "SYMBOL", "name": n}


def s(v):
    return {"type": "STRING", "value": v}


def seq(*m):
    return {"type": "SEQ", "members": list(m)}


def choice(*m):
    return {"type": "CHOICE", "members": list(m)}


def matches(pattern, text):
    nfa = NFA()
    start, end = RegexParser(nfa, pattern).parse()
    cur = nfa.closure([start])
    for ch in text:
        nxt = [t for st in cur for r, t in nfa.trans[st] if charset.contains(r, ord(ch))]
        cur = nfa.closure(nxt)
    return end in cur


class PatternTest(unittest.TestCase):
    def test_pattern_syntax(self):
        cases = [
            ("[^\\\\\"\\n]+", "abc", True), ("[^\\\\\"\\n]+", "a\"", False),
            ("\\d+(\\.\\d+)?", "12.5", True), ("\\d+(\\.\\d+)?", "12.", False),
            ("a{2,3}", "aaa", True), ("a{2,3}", "aaaa", False), ("a{2}", "a", False),
            ("x{1,}", "xxxx", True), ("(?:ab|cd)*", "abcdab", True),
            ("[\\p{L}_][\\p{L}\\d_]*", "\u00e9t\u00e9_1", True), ("\\w", "\u00e9", False), ("\\p{Lu}", "a", False),
            ("[a-c-]", "-", True), ("[\\]]", "]", True), (".", "\n", False),
            ("\\u00e9", "\u00e9", True), ("\\u{1F600}", "\U0001F600", True),
        ]
        for pattern, text, expected in cases:
            with self.subTest(pattern=pattern, text=text):
                self.assertEqual(matches(pattern, text), expected)

    def test_unsupported_syntax_is_an_error(self):
        for pattern in ("(?=a)", "a\\b", "^a", "(a"):
            with self.subTest(pattern=pattern):
                with self.assertRaises(GrammarError):
                    RegexParser(NFA(), pattern).parse()


class ConflictTest(unittest.TestCase):
    AMBIGUOUS = {"e": choice(seq(sym("e"), s("+"), sym("e")), {"type": "PATTERN", "value": "\\d"})}

    def test_undeclared_conflict_names_the_rules(self):
        with self.assertRaises(GrammarError) as cm:
            generate(grammar(self.AMBIGUOUS))
        self.assertIn("'+'", str(cm.exception))
        self.assertIn("declare the conflict [e]", str(cm.exception))

    def test_declared_conflict_keeps_both_actions(self):
        _, t = generate(grammar(self.AMBIGUOUS, conflicts=[["e"]]))
        cells = [acts for row in t.rows[1:] for acts in row.values() if len(acts) > 1]
        self.assertTrue(cells)
        # Reductions come first and the shift last, as the runtime expects.
        for acts in cells:
            self.assertEqual(acts[-1][0], 0)

    def test_precedence_resolves_without_declaration(self):
        rules = {"e": choice({"type": "PREC_LEFT", "value": 1,
                              "content": seq(sym("e"), s("+"), sym("e"))},
                             {"type": "PATTERN", "value": "\\d"})}
        _, t = generate(grammar(rules))
        self.assertEqual(t.a.conflict_states, 0)


class GrammarErrorTest(unittest.TestCase):
    def test_errors(self):
        cases = [
            (grammar({"a": seq(sym("b"))}), "undefined symbol b"),
            (grammar({"a": s("x")}, inline=["b"]), "inline rule is not defined"),
            (grammar({"a": {"type": "REPEAT", "content": {"type": "BLANK"}}}), "empty string"),
            (grammar({"a": sym("b"), "b": {"type": "PATTERN", "value": "\\w+"}}, word="a"),
             "word rule"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(GrammarError) as cm:
                    generate(data)
                self.assertIn(message, str(cm.exception))


class KeywordTest(unittest.TestCase):
    def test_strings_matched_by_the_word_are_keywords(self):
        rules = {"p": {"type": "REPEAT", "content": choice(seq(s("if"), sym("id")), s("=>"),
                                                           sym("id"))},
                 "id": {"type": "PATTERN", "value": "[a-z]+"}}
        g = Grammar(grammar(rules, word="id"))
        t = Tables(g)
        names = sorted(t.symbols[k].name for k in t.keywords)
        self.assertEqual(names, ["if"])


class PublishedGrammarTest(unittest.TestCase):
    def test_json_generates_quickly_and_small(self):
        path = os.path.join(SOURCE, "node_modules", "tree-sitter-json", "src", "grammar.json")
        with open(path) as f:
            code, t = generate(json.load(f), "tree_sitter_json_ours")
        self.assertIn("tree_sitter_json_ours", code)
        self.assertLess(t.state_count, 120)


if __name__ == "__main__":
    unittest.main()
