"""Thompson automata for tokens, built from lexical rules and patterns."""

from . import charset as cs


class GrammarError(Exception):
    pass


class NFA:
    def __init__(self):
        self.trans = []  # state -> [(ranges, target)]
        self.eps = []  # state -> [target]
        self.accept = {}  # final state -> token index

    def new_state(self):
        self.trans.append([])
        self.eps.append([])
        return len(self.trans) - 1

    def closure(self, states):
        seen = set(states)
        stack = list(states)
        while stack:
            s = stack.pop()
            for t in self.eps[s]:
                if t not in seen:
                    seen.add(t)
                    stack.append(t)
        return frozenset(seen)

    # Fragments are (start, end) pairs; end has no transitions yet.
    def chars(self, ranges):
        a, b = self.new_state(), self.new_state()
        self.trans[a].append((cs.normalize(ranges), b))
        return a, b

    def empty(self):
        a = self.new_state()
        return a, a

    def seq(self, frags):
        if not frags:
            return self.empty()
        start, end = frags[0]
        for s, e in frags[1:]:
            self.eps[end].append(s)
            end = e
        return start, end

    def alt(self, frags):
        a, b = self.new_state(), self.new_state()
        for s, e in frags:
            self.eps[a].append(s)
            self.eps[e].append(b)
        return a, b

    def star(self, frag):
        a, b = self.new_state(), self.new_state()
        s, e = frag
        self.eps[a] += [s, b]
        self.eps[e] += [s, b]
        return a, b

    def plus(self, frag):
        a, b = self.new_state(), self.new_state()
        s, e = frag
        self.eps[a].append(s)
        self.eps[e] += [s, b]
        return a, b

    def opt(self, frag):
        a, b = self.new_state(), self.new_state()
        s, e = frag
        self.eps[a] += [s, b]
        self.eps[e].append(b)
        return a, b

    def string(self, text, fold=False):
        return self.seq([self.chars(_fold(cs.single(ord(c))) if fold else cs.single(ord(c)))
                         for c in text])


def _fold(ranges):
    out = list(ranges)
    for lo, hi in ranges:
        if hi - lo > 256:
            continue
        for cp in range(lo, hi + 1):
            c = chr(cp)
            for d in (c.lower(), c.upper()):
                if len(d) == 1:
                    out.append((ord(d), ord(d)))
    return cs.normalize(out)


DIGIT = ((0x30, 0x39),)
WORD = ((0x30, 0x39), (0x41, 0x5A), (0x5F, 0x5F), (0x61, 0x7A))
SPACE = cs.normalize([(9, 13), (32, 32), (0xA0, 0xA0), (0x1680, 0x1680), (0x2000, 0x200A),
                      (0x2028, 0x2029), (0x202F, 0x202F), (0x205F, 0x205F), (0x3000, 0x3000),
                      (0xFEFF, 0xFEFF)])
DOT = cs.negate(cs.single(10))


class RegexParser:
    """Parses the pattern syntax of grammar files into an NFA fragment."""

    def __init__(self, nfa, pattern, flags=""):
        self.nfa = nfa
        self.p = pattern
        self.i = 0
        self.fold = "i" in (flags or "")

    def error(self, msg):
        raise GrammarError("pattern /%s/: %s at offset %d" % (self.p, msg, self.i))

    def peek(self):
        return self.p[self.i] if self.i < len(self.p) else None

    def take(self):
        c = self.peek()
        if c is None:
            self.error("unexpected end")
        self.i += 1
        return c

    def parse(self):
        frag = self.alternation()
        if self.i != len(self.p):
            self.error("unexpected ')'")
        return frag

    def alternation(self):
        alts = [self.sequence()]
        while self.peek() == "|":
            self.i += 1
            alts.append(self.sequence())
        return alts[0] if len(alts) == 1 else self.nfa.alt(alts)

    def sequence(self):
        frags = []
        while self.peek() not in (None, "|", ")"):
            frags.append(self.quantified())
        return self.nfa.seq(frags)

    def quantified(self):
        start = self.i
        atom = self.atom()
        while True:
            c = self.peek()
            if c == "*":
                self.i += 1
                atom = self.nfa.star(atom)
            elif c == "+":
                self.i += 1
                atom = self.nfa.plus(atom)
            elif c == "?":
                self.i += 1
                atom = self.nfa.opt(atom)
            elif c == "{" and self._is_count():
                lo, hi = self._count()
                atom = self._repeat(start, atom, lo, hi)
            else:
                break
            if self.peek() == "?":  # lazy marker: longest match anyway
                self.i += 1
        return atom

    def _is_count(self):
        j = self.i + 1
        while j < len(self.p) and (self.p[j].isdigit() or self.p[j] == ","):
            j += 1
        return j < len(self.p) and self.p[j] == "}" and j > self.i + 1

    def _count(self):
        self.i += 1
        body = ""
        while self.peek() != "}":
            body += self.take()
        self.i += 1
        if "," in body:
            a, b = body.split(",", 1)
            return int(a or 0), (int(b) if b else None)
        return int(body), int(body)

    def _repeat(self, start, atom, lo, hi):
        end = self.i
        text = self.p[start:end]
        # Re-parse the atom text for each copy so every copy has its own states.
        atom_text = text[: text.rindex("{")]

        def copy():
            sub = RegexParser(self.nfa, atom_text, "i" if self.fold else "")
            return sub.quantified_only()

        frags = [atom] + [copy() for _ in range(max(lo, 1) - 1)]
        if lo == 0:
            frags = [self.nfa.opt(atom)]
            extra = (hi - 1) if hi is not None else None
        else:
            extra = (hi - lo) if hi is not None else None
        if extra is None:
            frags.append(self.nfa.star(copy()))
        else:
            for _ in range(extra):
                frags.append(self.nfa.opt(copy()))
        return self.nfa.seq(frags)

    def quantified_only(self):
        return self.quantified()

    def atom(self):
        c = self.take()
        if c == "(":
            if self.p.startswith("?:", self.i):
                self.i += 2
            elif self.p.startswith("?", self.i):
                self.error("lookaround is not supported")
            frag = self.alternation()
            if self.peek() != ")":
                self.error("missing ')'")
            self.i += 1
            return frag
        if c == "[":
            return self._chars(self.char_class())
        if c == ".":
            return self.nfa.chars(DOT)
        if c == "\\":
            return self._chars(self.escape(in_class=False))
        if c in "^$":
            self.error("anchors are not supported")
        return self._chars(cs.single(ord(c)))

    def _chars(self, ranges):
        return self.nfa.chars(_fold(ranges) if self.fold else ranges)

    def escape(self, in_class):
        c = self.take()
        simple = {"n": 10, "r": 13, "t": 9, "f": 12, "v": 11, "0": 0, "a": 7, "e": 27}
        if c == "b" and in_class:
            return cs.single(8)
        if c in simple:
            return cs.single(simple[c])
        if c == "d":
            return DIGIT
        if c == "D":
            return cs.negate(DIGIT)
        if c == "w":
            return WORD
        if c == "W":
            return cs.negate(WORD)
        if c == "s":
            return SPACE
        if c == "S":
            return cs.negate(SPACE)
        if c == "x":
            h = self.p[self.i:self.i + 2]
            self.i += 2
            return cs.single(int(h, 16))
        if c == "u":
            if self.peek() == "{":
                j = self.p.index("}", self.i)
                v = int(self.p[self.i + 1:j], 16)
                self.i = j + 1
                return cs.single(v)
            h = self.p[self.i:self.i + 4]
            self.i += 4
            return cs.single(int(h, 16))
        if c in "pP":
            if self.peek() != "{":
                self.error("expected '{' after \\p")
            j = self.p.index("}", self.i)
            name = self.p[self.i + 1:j]
            self.i = j + 1
            if "=" in name:
                name = name.split("=", 1)[1]
            r = cs.category(name)
            return cs.negate(r) if c == "P" else r
        if c == "b" or c == "B":
            self.error("word boundaries are not supported")
        return cs.single(ord(c))

    def char_class(self):
        negated = False
        if self.peek() == "^":
            negated = True
            self.i += 1
        ranges = []
        first = True
        while True:
            c = self.take()
            if c == "]" and not first:
                break
            first = False
            if c == "\\":
                item = self.escape(in_class=True)
            else:
                item = cs.single(ord(c))
            if (self.peek() == "-" and self.i + 1 < len(self.p) and self.p[self.i + 1] != "]"
                    and len(item) == 1 and item[0][0] == item[0][1]):
                self.i += 1
                d = self.take()
                hi = self.escape(in_class=True) if d == "\\" else cs.single(ord(d))
                ranges.append((item[0][0], hi[0][0]))
            else:
                ranges.extend(item)
        ranges = cs.normalize(ranges)
        if self.fold:
            ranges = _fold(ranges)
        return cs.negate(ranges) if negated else ranges
