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
            # A token that must follow the previous one directly is the more specific one.
            self.rank[sym.index] = (sym.lex_prec, 1 if sym.immediate else 0,
                                    1 if sym.is_string else 0, tuple(-x for x in sym.order))
        for rule in g.separators:
            s, e = self._build(rule, "extras")
            self.nfa.accept[e] = SEPARATOR
            self._own(SEPARATOR)
            self.sep_starts.append(s)
        self.word = g.word.index if g.word is not None else None
        self.keywords = set()
        self._dfas = {}
        if self.word is not None:
            # Tokens whose every string is a word are lexed as the word, then told apart
            # by the keyword lexer where the parse state wants them.
            for sym in g.terminals:
                if sym is g.word or sym.immediate or sym.extra:
                    continue
                if sym.is_string:
                    if self._matches(self.word, sym.text):
                        self.keywords.add(sym.index)
                elif self._finite_subset(sym.index, self.word):
                    self.keywords.add(sym.index)
        self.states = []
        self._memo = {}
        self._first = {}
        self._conf = None
        self._follow_chars = {}
        self.followers = {}  # token -> tokens that may come right after it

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

    def _finite_subset(self, t, w):
        """Whether token t matches finitely many strings, all of them matched by w."""
        a, b = self._token_dfa(t), self._token_dfa(w)
        seen = set()
        stack = [(0, 0, frozenset([0]))]
        while stack:
            x, y, path = stack.pop()
            if a[x][0] and (y < 0 or not b[y][0]):
                return False
            for ra, nx in a[x][1]:
                if nx in path:
                    return False  # a cycle: infinitely many strings
                rest = ra
                for rb, ny in (b[y][1] if y >= 0 else ()):
                    if cs.intersects(rest, rb):
                        rest = _minus(rest, rb)
                        key = (nx, ny)
                        if key not in seen:
                            seen.add(key)
                            stack.append((nx, ny, path | {nx}))
                if rest:
                    return False
        return True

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

    def _token_dfa(self, tok):
        """Subset automaton of one token alone: [(accepting, [(ranges, next)])]."""
        d = self._dfas.get(tok)
        if d is not None:
            return d
        nfa = self.nfa
        start = nfa.closure(self.sep_starts if tok == SEPARATOR else [self.start[tok]])
        index = {start: 0}
        sets = [start]
        out = []
        i = 0
        while i < len(sets):
            cur = sets[i]
            acc = any(nfa.accept.get(x) == tok for x in cur if x in nfa.accept)
            moves = [(r, t) for x in cur for r, t in nfa.trans[x]]
            trans = []
            for ranges, targets in _partition(moves):
                nxt = nfa.closure(targets)
                j = index.get(nxt)
                if j is None:
                    j = len(sets)
                    index[nxt] = j
                    sets.append(nxt)
                trans.append((ranges, j))
            out.append((acc, trans))
            i += 1
            if len(sets) > 2000:
                break
        self._dfas[tok] = out
        return out

    def _displaces(self, t, u):
        """Whether adding t to a lexer that knows u can make it return t where it returned
        u: t matches a string u matches, or u followed by the start of a token that may
        follow u, or t's higher precedence cuts a longer u."""
        a, b = self._token_dfa(t), self._token_dfa(u)
        pt, pu = self.prec[t], self.prec[u]
        t_wins_tie = self.rank.get(t, (pt,)) > self.rank.get(u, (pu,))
        follow = self.follow_chars(u)
        seen = set()
        # flag: 0 = u not accepted yet, 1 = u accepted just here, 2 = t went on with a
        # character that can start what follows u.
        work = [(0, 0, 0)]
        while work:
            x, y, flag = work.pop()
            for ra, nx in a[x][1]:
                pieces = []
                rest = ra
                for rb, ny in (b[y][1] if y >= 0 else ()):
                    if cs.intersects(rest, rb):
                        pieces.append((_intersect_all(rest, rb), ny))
                        rest = _minus(rest, rb)
                if rest:
                    pieces.append((rest, -1))
                for r, ny in pieces:
                    if flag == 1:
                        nflags = []
                        if cs.intersects(r, follow):
                            nflags.append(2)
                        if _minus(r, follow):
                            nflags.append(0)
                    else:
                        nflags = [flag]
                    for nf in nflags:
                        u_acc = ny >= 0 and b[ny][0]
                        if a[nx][0]:
                            if nf == 2 or (u_acc and t_wins_tie):
                                return True
                            if pt > pu and ny >= 0 and b[ny][1]:
                                return True
                        if nf == 2 and pu > pt:
                            continue  # t's thread is dropped once u has been accepted
                        if u_acc and nf == 0:
                            nf = 1
                        key = (nx, ny, nf)
                        if key not in seen:
                            seen.add(key)
                            work.append(key)
        return False

    def follow_chars(self, u):
        f = self._follow_chars.get(u)
        if f is None:
            acc = [self.first_chars(SEPARATOR)] if self.sep_starts else []
            for v in self.followers.get(u, ()):
                if v in self.start:
                    acc.append(self.first_chars(v))
            f = cs.union(*acc) if acc else ()
            self._follow_chars[u] = f
        return f

    def conflicts(self, t, toks):
        """Whether making token t valid next to toks may change what is lexed."""
        if t not in self.start:
            return False
        if self._conf is None:
            self._conf = {}
            self._sep_first = self.first_chars(SEPARATOR) if self.sep_starts else ()
        if self.word is not None and t in self.keywords:
            t = self.word  # keywords are lexed as the word
        if t in toks:
            return False
        ft = self.first_chars(t)
        if self.sep_starts:
            c = self._conf.get((t, SEPARATOR))
            if c is None:
                c = cs.intersects(ft, self._sep_first) and self._displaces(t, SEPARATOR)
                self._conf[(t, SEPARATOR)] = c
            if c:
                return True
        for u in toks:
            if self.word is not None and u in self.keywords:
                u = self.word
            if u == t or u not in self.start:
                continue
            key = (t, u)
            c = self._conf.get(key)
            if c is None:
                c = cs.intersects(ft, self.first_chars(u)) and self._displaces(t, u)
                self._conf[key] = c
            if c:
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
            if tok_t and len(tok_t) < len(tg):
                # A separator could go on as well. It wins, except over tokens that must
                # touch what precedes them, have a positive precedence, or are complete with
                # this character at no negative precedence.
                def keeps(x):
                    tok = self.owner[x]
                    p = self.prec[tok]
                    if p > 0 or self.g_symbol(tok).immediate:
                        return True
                    return p == 0 and any(nfa.accept.get(y) == tok for y in nfa.closure([x]))

                tok_t = [x for x in tok_t if keeps(x)]
            if tok_t:
                nxt = self._state(nfa.closure(tok_t), False, end_ok, after_skip)
                skip = False
            else:
                c = nfa.closure([x for x in tg if self.owner[x] == SEPARATOR])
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
    if starts:
        starts = minimize(lx, starts)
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
        minimize(kw, [0])
    return lx, starts, kw


def _minus(a, b):
    return cs.normalize([r for r in _intersect_all(a, cs.negate(b))])


def _intersect_all(a, b):
    out = []
    i = j = 0
    while i < len(a) and j < len(b):
        lo = max(a[i][0], b[j][0])
        hi = min(a[i][1], b[j][1])
        if lo <= hi:
            out.append((lo, hi))
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return out


def _partition(moves):
    """Splits (ranges, target) moves into disjoint classes: [(ranges, targets)]."""
    points = set()
    for ranges, _ in moves:
        for lo, hi in ranges:
            points.add(lo)
            points.add(hi + 1)
    pts = sorted(points)
    buckets = [None] * len(pts)
    for ranges, tgt in moves:
        for lo, hi in ranges:
            for k in range(bisect.bisect_left(pts, lo), bisect.bisect_left(pts, hi + 1)):
                if buckets[k] is None:
                    buckets[k] = set()
                buckets[k].add(tgt)
    by = {}
    for k in range(len(pts) - 1):
        if buckets[k]:
            by.setdefault(frozenset(buckets[k]), []).append((pts[k], pts[k + 1] - 1))
    return [(cs.normalize(r), t) for t, r in by.items()]


def minimize(lexer, starts):
    """Merges equivalent DFA states (Moore refinement); returns the new ids of starts.
    The first start becomes state 0."""
    states = lexer.states
    block = {}
    keys = {}
    for d in states:
        k = (d.accept, d.eof_end)
        block[d.id] = keys.setdefault(k, len(keys))
    count = len(keys)
    while True:
        sigs = {}
        new_block = {}
        for d in states:
            sig = (block[d.id], _grouped(d.trans, block))
            new_block[d.id] = sigs.setdefault(sig, len(sigs))
        block = new_block
        if len(sigs) == count:
            break
        count = len(sigs)
    order = {}
    for s in starts:
        order.setdefault(block[s], len(order))
    for d in states:
        order.setdefault(block[d.id], len(order))
    reps = {}
    for d in states:
        reps.setdefault(block[d.id], d)
    new_states = [None] * len(order)
    for b, d in reps.items():
        nd = DState(order[b])
        nd.accept = d.accept
        nd.eof_end = d.eof_end
        nd.trans = [(r, order[t], skip) for (t, skip), r in
                    sorted(_grouped_map(d.trans, block).items(), key=lambda kv: kv[1][0][0])]
        new_states[nd.id] = nd
    lexer.states = new_states
    return [order[block[s]] for s in starts]


def _grouped_map(trans, block):
    by = {}
    for r, t, skip in trans:
        by.setdefault((block[t], skip), []).extend(r)
    return {k: cs.normalize(v) for k, v in by.items()}


def _grouped(trans, block):
    return tuple(sorted(_grouped_map(trans, block).items()))
