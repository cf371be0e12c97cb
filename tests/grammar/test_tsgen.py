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


def rep(x):
    return {"type": "REPEAT", "content": x}


def tok(x):
    return {"type": "TOKEN", "content": x}


class LoweringTest(unittest.TestCase):
    def test_named_rule_over_a_shared_literal_wraps_it(self):
        # "to" is used as a literal elsewhere, so the rule to is a node above that token,
        # while "from" becomes a token of its own.
        rules = {"p": rep(choice(sym("from"), sym("to"), seq(s("to"), s(";")))),
                 "from": s("from"), "to": s("to")}
        g = Grammar(grammar(rules))
        kinds = {x.name: x.kind for x in g.terminals + g.nonterminals}
        self.assertEqual(g.by_name["from"].kind, "token")
        self.assertEqual(g.by_name["to"].kind, "rule")
        self.assertEqual(kinds.get("to"), "rule")

    def test_equal_repeats_share_one_helper(self):
        rules = {"p": rep(choice(sym("a"), sym("b"))),
                 "a": seq(s("x"), rep(s(","))), "b": seq(s("y"), rep(s(",")))}
        g = Grammar(grammar(rules))
        helpers = [n for n in g.nonterminals if n.kind == "aux"]
        self.assertEqual(len(helpers), 2)  # one for p, one shared by a and b

    def test_alias_over_a_choice_names_each_member(self):
        rules = {"p": rep({"type": "ALIAS", "named": True, "value": "name",
                           "content": choice(sym("a"), sym("b"))}),
                 "a": s("a"), "b": s("b")}
        g = Grammar(grammar(rules))
        self.assertFalse([n for n in g.nonterminals if n.kind == "aux" and "alias" in n.name])


class LexerTest(unittest.TestCase):
    def lexer(self, rules, **extra):
        t = Tables(Grammar(grammar(rules, **extra)))
        return t

    def test_word_list_tokens_are_keywords(self):
        rules = {"p": rep(choice(sym("type"), sym("id"), s("if"))),
                 "type": tok(choice(s("int"), s("char"))),
                 "id": {"type": "PATTERN", "value": "[a-z]+"}}
        t = self.lexer(rules, word="id")
        self.assertEqual(sorted(t.symbols[k].name for k in t.keywords), ["if", "type"])

    def test_immediate_form_wins_over_the_plain_form(self):
        rules = {"p": rep(choice(seq(sym("id"), {"type": "IMMEDIATE_TOKEN",
                                                  "content": s("(")}, s(")")),
                                 seq(s("("), sym("id"), s(")")), sym("id"))),
                 "id": {"type": "PATTERN", "value": "[a-z]+"}}
        code, t = generate(grammar(rules))
        lx = t.lexer
        imm = [x.index for x in t.symbols if x.name == "(" and x.immediate][0]
        plain = [x.index for x in t.symbols if x.name == "(" and not x.immediate][0]
        self.assertGreater(lx.rank[imm], lx.rank[plain])

    def test_public_external_reports_the_ordinary_token(self):
        rules = {"p": rep(choice(sym("id"), seq(sym("id"), sym("_star"), sym("id")),
                                 seq(sym("id"), s("*"), sym("id"))))}
        rules["id"] = {"type": "PATTERN", "value": "[a-z]+"}
        data = grammar(rules, externals=[{"type": "SYMBOL", "name": "_star",
                                          "public": {"value": "*", "named": False}}],
                       conflicts=[["p"]])
        code, t = generate(data)
        ext = [x for x in t.symbols if x.name == "_star"][0]
        star = [x for x in t.symbols if x.name == "*" and x.kind == "token"][0]
        self.assertEqual(t.public[ext.index], star.index)
        self.assertIn('[sym_star] = "*"', code)


class PublishedGrammarTest(unittest.TestCase):
    def test_json_generates_quickly_and_small(self):
        path = os.path.join(SOURCE, "node_modules", "tree-sitter-json", "src", "grammar.json")
        with open(path) as f:
            code, t = generate(json.load(f), "tree_sitter_json_ours")
        self.assertIn("tree_sitter_json_ours", code)
        self.assertLess(t.state_count, 120)


if __name__ == "__main__":
    unittest.main()
