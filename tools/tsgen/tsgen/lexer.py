"""Context-aware lexer automata: one DFA entry per set of valid tokens, and the keyword DFA."""

import bisect

from . import charset as cs
from .nfa import NFA, GrammarError, RegexParser

SEPARATOR = -1


class DState:
    __slots__ = ("id", "accept", "eof_end", "trans")

    def __init__(self, id_):
        self.id = id_
        self.accept = None  # symbol index
        self.eof_end = False  # at a token start with the end token valid
        self.trans = []  # [(ranges, target id, skip)]


class Lexer:
    def __init__(self, g, symbols):
        self.g = g
        self.nfa = NFA()
        self.owner = []  # nfa state -> token symbol index or SEPARATOR
        self.start = {}  # token symbol index -> nfa start state
        self.prec = {SEPARATOR: -(1 << 30)}
        self.rank = {}  # tie-breaking key: higher precedence, strings, grammar order
        self.sep_starts = []
        for sym in g.terminals:
            s, e = self._build(sym.rule, sym.name)
            self.nfa.accept[e] = sym.index
            self._own(sym.index)
            self.start[sym.index] = s
            self.prec[sym.index] = sym.lex_prec
            self.rank[sym.index] = (sym.lex_prec, 1 if sym.is_string else 0, -sym.order)
        for rule in g.separators:
            s, e = self._build(rule, "extras")
            self.nfa.accept[e] = SEPARATOR
            self._own(SEPARATOR)
            self.sep_starts.append(s)
        self.word = g.word.index if g.word is not None else None
        self.keywords = set()
        if self.word is not None:
            for sym in g.terminals:
                if sym.is_string and sym is not g.word and self._matches(self.word, sym.text):
                    self.keywords.add(sym.index)
        self.states = []
        self._memo = {}
        self._first = {}
        self._conf = None

    def _own(self, owner):
        self.owner.extend([owner] * (len(self.nfa.trans) - len(self.owner)))

    def _build(self, rule, name):
        n = self.nfa
        t = rule["type"]
        if t == "STRING":
            if not rule["value"]:
                raise GrammarError("empty string token in %s" % name)
            return n.string(rule["value"])
        if t == "PATTERN":
            return RegexParser(n, rule["value"], rule.get("flags", "")).parse()
        if t == "SEQ":
            return n.seq([self._build(m, name) for m in rule["members"]])
        if t == "CHOICE":
            return n.alt([self._build(m, name) for m in rule["members"]])
        if t == "REPEAT":
            return n.star(self._build(rule["content"], name))
        if t == "REPEAT1":
            return n.plus(self._build(rule["content"], name))
        if t == "BLANK":
            return n.empty()
        if t in ("TOKEN", "IMMEDIATE_TOKEN", "PREC", "PREC_LEFT", "PREC_RIGHT", "PREC_DYNAMIC",
                 "ALIAS", "FIELD"):
            return self._build(rule["content"], name)
        raise GrammarError("rule type %s cannot appear inside token %s" % (t, name))

    def _matches(self, tok, text):
        cur = self.nfa.closure([self.start[tok]])
        for ch in text:
            cp = ord(ch)
            nxt = []
            for s in cur:
                for ranges, tgt in self.nfa.trans[s]:
                    if cs.contains(ranges, cp):
                        nxt.append(tgt)
            if not nxt:
                return False
            cur = self.nfa.closure(nxt)
        return any(self.nfa.accept.get(s) == tok for s in cur)

    # -- conflicts between tokens, for state merging ---------------------------------------

    def first_chars(self, tok):
        f = self._first.get(tok)
        if f is None:
            starts = [self.start[tok]] if tok != SEPARATOR else self.sep_starts
            acc = []
            for s in self.nfa.closure(starts):
                for ranges, tgt in self.nfa.trans[s]:
                    acc.extend(ranges)
            f = cs.normalize(acc)
            self._first[tok] = f
        return f

    def conflicts(self, t, toks):
        """Whether making token t valid next to toks may change what is lexed."""
        if t not in self.start:
            return False
        if self._conf is None:
            self._conf = {}
            sep = self.first_chars(SEPARATOR) if self.sep_starts else ()
            all_toks = list(self.start)
            for a in all_toks:
                fa = self.first_chars(a)
                s = set()
                for b in all_toks:
                    if b != a and cs.intersects(fa, self.first_chars(b)):
                        s.add(b)
                self._conf[a] = (s, cs.intersects(fa, sep))
        s, with_sep = self._conf[t]
        if with_sep:
            return True
        if self.word is not None and t in self.keywords:
            return True
        for u in toks:
            if u in s:
                return True
        return False

    # -- DFA construction ------------------------------------------------------------------

    def _accept_of(self, nset):
        best = None
        for s in nset:
            tok = self.nfa.accept.get(s)
            if tok is not None and tok != SEPARATOR:
                if best is None or self.rank[tok] > self.rank[best]:
                    best = tok
        return best

    def start_state(self, valid, end_ok, use_separators=True):
        """The DFA state that lexes the given token set (symbol indices)."""
        toks = sorted(t for t in valid if t in self.start)
        seps = self.sep_starts if use_separators else []
        s0 = self.nfa.closure([self.start[t] for t in toks] + seps)
        after_skip = self.nfa.closure(
            [self.start[t] for t in toks if not self.g_symbol(t).immediate] + seps)
        return self._state(s0, True, end_ok, after_skip)

    def g_symbol(self, idx):
        return self._symbols[idx]

    def _state(self, nset, at_start, end_ok, after_skip):
        key = (nset, at_start, end_ok, after_skip if self.sep_starts else None)
        d = self._memo.get(key)
        if d is not None:
            return d.id
        d = DState(len(self.states))
        self.states.append(d)
        self._memo[key] = d
        d.accept = self._accept_of(nset)
        d.eof_end = at_start and end_ok
        self._pending.append((d, nset, end_ok, after_skip))
        return d.id

    def run(self):
        while self._pending:
            d, nset, end_ok, after_skip = self._pending.pop()
            self._expand(d, nset, end_ok, after_skip)

    def _expand(self, d, nset, end_ok, after_skip):
        nfa = self.nfa
        floor = self.prec[d.accept] if d.accept is not None else None
        moves = []
        points = set()
        for s in nset:
            o = self.owner[s]
            if floor is not None and o != SEPARATOR and self.prec[o] < floor:
                continue
            for ranges, tgt in nfa.trans[s]:
                moves.append((ranges, tgt))
                for lo, hi in ranges:
                    points.add(lo)
                    points.add(hi + 1)
        if not moves:
            return
        pts = sorted(points)
        buckets = [None] * len(pts)
        for ranges, tgt in moves:
            for lo, hi in ranges:
                a = bisect.bisect_left(pts, lo)
                b = bisect.bisect_left(pts, hi + 1)
                for k in range(a, b):
                    if buckets[k] is None:
                        buckets[k] = set()
                    buckets[k].add(tgt)
        by_target = {}
        for k in range(len(pts) - 1):
            tg = buckets[k]
            if not tg:
                continue
            key = frozenset(tg)
            by_target.setdefault(key, []).append((pts[k], pts[k + 1] - 1))
        for tg, ranges in by_target.items():
            tok_t = [s for s in tg if self.owner[s] != SEPARATOR]
            if tok_t:
                nxt = self._state(nfa.closure(tok_t), False, end_ok, after_skip)
                skip = False
            else:
                c = nfa.closure(tg)
                done = any(nfa.accept.get(s) == SEPARATOR for s in c)
                if done:
                    c = c | after_skip
                nxt = self._state(c, done, end_ok, after_skip)
                skip = True
            d.trans.append((cs.normalize(ranges), nxt, skip))
        d.trans.sort(key=lambda x: x[0][0][0])


def build_lexers(g, symbols, valid_sets, keyword_lexer=True):
    """Returns (lexer, [start state per valid set], keyword lexer or None)."""
    lx = Lexer(g, symbols)
    lx._symbols = symbols
    lx._pending = []
    starts = []
    for valid in valid_sets:
        starts.append(lx.start_state(valid, 0 in valid))
    lx.run()
    kw = None
    if lx.keywords:
        kw = Lexer.__new__(Lexer)
        kw.__dict__.update(lx.__dict__)
        kw.sep_starts = []
        kw.states = []
        kw._memo = {}
        kw._pending = []
        kw.start_state(lx.keywords, False, use_separators=False)
        kw.run()
    return lx, starts, kw
