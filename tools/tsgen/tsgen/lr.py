"""LR(1) automaton with precedence, declared conflicts kept for GLR, and state merging."""

from .grammar import Production, Step, Symbol
from .nfa import GrammarError

SHIFT, REDUCE, ACCEPT, RECOVER, SHIFT_EXTRA, SHIFT_REPEAT = range(6)


def bits(x):
    while x:
        low = x & -x
        yield low.bit_length() - 1
        x ^= low


class Automaton:
    def __init__(self, g, log=None):
        self.g = g
        self.log = log or (lambda *a: None)
        self._number_symbols()
        self._prepare_items()
        self._first_sets()

    # -- symbols and items ------------------------------------------------------------------

    def _number_symbols(self):
        g = self.g
        self.symbols = [g.end] + g.terminals + g.externals
        self.token_count = len(self.symbols)
        self.aug = Symbol("_start", "aug", False, False)
        self.symbols += g.nonterminals
        for i, s in enumerate(self.symbols):
            s.index = i
        self.aug.index = len(self.symbols)
        p = Production(self.aug, (Step(g.start),), 0, None, 0)
        p.index = len(g.productions)
        self.productions = g.productions + [p]
        self.aug_prod = p
        self.prods_of = {}
        for p in self.productions:
            self.prods_of.setdefault(p.lhs.index, []).append(p)

    def _prepare_items(self):
        self.base = []
        n = 0
        for p in self.productions:
            self.base.append(n)
            n += len(p.steps) + 1
        self.item_prod = [0] * n
        self.item_dot = [0] * n
        self.item_next = [-1] * n
        for p in self.productions:
            b = self.base[p.index]
            for d in range(len(p.steps) + 1):
                self.item_prod[b + d] = p.index
                self.item_dot[b + d] = d
                self.item_next[b + d] = p.steps[d].symbol.index if d < len(p.steps) else -1

    def _first_sets(self):
        tc = self.token_count
        first = {}
        nullable = set()
        for s in self.symbols[tc:]:
            first[s.index] = 0
        first[self.aug.index] = 0
        changed = True
        while changed:
            changed = False
            for p in self.productions:
                lhs = p.lhs.index
                acc = 0
                all_null = True
                for st in p.steps:
                    x = st.symbol.index
                    if x < tc:
                        acc |= 1 << x
                        all_null = False
                        break
                    acc |= first[x]
                    if x not in nullable:
                        all_null = False
                        break
                if acc & ~first[lhs]:
                    first[lhs] |= acc
                    changed = True
                if all_null and lhs not in nullable:
                    nullable.add(lhs)
                    changed = True
        self.first = first
        self.nullable = nullable
        n = len(self.item_prod)
        self.first_rest = [0] * n
        self.null_rest = [False] * n
        for p in self.productions:
            b = self.base[p.index]
            acc = 0
            null = True
            self.first_rest[b + len(p.steps)] = 0
            self.null_rest[b + len(p.steps)] = True
            # first_rest[item] = FIRST(steps after the next symbol)
            for d in range(len(p.steps) - 1, -1, -1):
                self.first_rest[b + d] = acc
                self.null_rest[b + d] = null
                x = p.steps[d].symbol.index
                if x < self.token_count:
                    acc = 1 << x
                    null = False
                else:
                    acc = first[x] | (acc if x in nullable else 0)
                    null = null and x in nullable
        self._templates = {}

    def template(self, nt):
        """Dot-0 items in the closure of nt: prod -> (spontaneous lookahead, propagates)."""
        t = self._templates.get(nt)
        if t is not None:
            return t
        res = {}
        work = []
        for p in self.prods_of.get(nt, ()):
            res[p.index] = (0, True)
            work.append(p.index)
        tc = self.token_count
        while work:
            q = work.pop()
            s, pr = res[q]
            b = self.base[q]
            x = self.item_next[b]
            if x < tc:
                continue
            fr = self.first_rest[b]
            nr = self.null_rest[b]
            ns = fr | (s if nr else 0)
            npr = pr and nr
            for r in self.prods_of.get(x, ()):
                old = res.get(r.index)
                if old is None:
                    res[r.index] = (ns, npr)
                    work.append(r.index)
                else:
                    m = (old[0] | ns, old[1] or npr)
                    if m != old:
                        res[r.index] = m
                        work.append(r.index)
        t = [(self.base[q], s, pr) for q, (s, pr) in res.items()]
        self._templates[nt] = t
        return t

    # -- canonical LR(1) --------------------------------------------------------------------

    def closure(self, kernel):
        cl = dict(kernel)
        tc = self.token_count
        for it, la in kernel:
            x = self.item_next[it]
            if x < tc:
                continue
            m = self.first_rest[it] | (la if self.null_rest[it] else 0)
            for b, s, pr in self.template(x):
                v = s | m if pr else s
                cl[b] = cl.get(b, 0) | v
        return cl

    def build(self):
        start_kernel = ((self.base[self.aug_prod.index], 1 << 0),)
        self.kernels = [start_kernel]
        index = {start_kernel: 0}
        self.closures = []
        self.gotos = []
        i = 0
        while i < len(self.kernels):
            cl = self.closure(self.kernels[i])
            self.closures.append(cl)
            groups = {}
            for it, la in cl.items():
                x = self.item_next[it]
                if x >= 0:
                    groups.setdefault(x, []).append((it + 1, la))
            gt = {}
            for x, items in groups.items():
                items.sort()
                key = tuple(items)
                j = index.get(key)
                if j is None:
                    j = len(self.kernels)
                    index[key] = j
                    self.kernels.append(key)
                gt[x] = j
            self.gotos.append(gt)
            i += 1
            if len(self.kernels) > 400000:
                raise GrammarError("too many LR(1) states")
        self.log("canonical LR(1) states: %d" % len(self.kernels))

    # -- conflict resolution ----------------------------------------------------------------

    def _owner(self, sym):
        if sym.kind == "aux":
            return sym.rule
        return sym.name

    def resolve(self):
        g = self.g
        tc = self.token_count
        extras = [s.index for s in g.extra_symbols]
        self.actions = []  # per state: terminal -> tuple of (kind, arg...)
        self.conflict_states = 0
        used_conflicts = set()
        for si, cl in enumerate(self.closures):
            gt = self.gotos[si]
            reduces = {}
            for it, la in cl.items():
                if self.item_next[it] == -1:
                    p = self.productions[self.item_prod[it]]
                    for t in bits(la):
                        reduces.setdefault(t, []).append(p)
            row = {}
            terms = set(t for t in gt if t < tc) | set(reduces)
            for t in terms:
                rs = reduces.get(t, [])
                shift = gt.get(t)
                acts = self._resolve_cell(si, cl, t, rs, shift, used_conflicts)
                if acts:
                    row[t] = acts
            for e in extras:
                if e not in row:
                    row[e] = ((SHIFT_EXTRA,),)
            self.actions.append(row)
        for c in g.conflicts:
            if c not in used_conflicts:
                self.log("warning: declared conflict never needed: %s" % ", ".join(sorted(c)))

    def _resolve_cell(self, si, cl, t, rs, shift, used):
        if len(rs) == 1 and rs[0] is self.aug_prod:
            return ((ACCEPT,),)
        if not rs:
            return ((SHIFT, shift),)
        shift_items = self._shift_items(cl, t) if shift is not None else []
        # Reduce against reduce: the higher precedence wins.
        if len(rs) > 1:
            top = max(p.prec for p in rs)
            rs = [p for p in rs if p.prec == top]
        if shift is None:
            if len(rs) == 1:
                return ((REDUCE, rs[0]),)
            return self._conflict(si, cl, t, rs, [], None, used)
        sp = [p.steps[d].prec for p, d in shift_items]
        sp_max, sp_min = max(sp), min(sp)
        keep = []
        shift_wins = False
        shift_loses = False
        open_ = []
        for p in rs:
            if p.prec > sp_max:
                shift_loses = True
                keep.append(p)
            elif p.prec < sp_min:
                shift_wins = True
            elif p.prec == sp_max == sp_min:
                assoc = p.assoc
                if assoc is None:
                    assocs = set(pp.steps[d].assoc for pp, d in shift_items)
                    if len(assocs) == 1:
                        assoc = assocs.pop()
                if assoc == "left":
                    shift_loses = True
                    keep.append(p)
                elif assoc == "right":
                    shift_wins = True
                else:
                    open_.append(p)
            else:
                open_.append(p)
        if not open_:
            if shift_loses and not shift_wins:
                if len(keep) == 1:
                    return ((REDUCE, keep[0]),)
                return self._conflict(si, cl, t, keep, [], None, used)
            if shift_wins and not shift_loses:
                return ((SHIFT, shift),)
            if not keep:
                return ((SHIFT, shift),)
        # Repetition: reduce the helper and keep the repeat shift for the runtime.
        cand = open_ + keep
        if all(p.lhs.kind == "aux" and len(p.steps) == 2 and p.steps[0].symbol is p.lhs
               and p.steps[1].symbol is p.lhs for p in cand):
            return tuple((REDUCE, p) for p in cand) + ((SHIFT_REPEAT, shift),)
        return self._conflict(si, cl, t, cand, shift_items, shift, used)

    def _shift_items(self, cl, t):
        """Items whose precedence counts for shifting t: those in progress with t next, else
        those in progress whose next nonterminal starts with t (closure items at their
        start have no precedence of their own yet)."""
        tc = self.token_count
        direct = []
        starting = []
        for it in cl:
            x = self.item_next[it]
            if x < 0:
                continue
            d = self.item_dot[it]
            if x == t:
                p = self.productions[self.item_prod[it]]
                (direct if d > 0 else starting).append((p, d))
        if direct:
            return direct
        bit = 1 << t
        parents = []
        for it in cl:
            x = self.item_next[it]
            d = self.item_dot[it]
            if x >= tc and d > 0 and self.first[x] & bit:
                parents.append((self.productions[self.item_prod[it]], d))
        return parents or starting

    def _conflict(self, si, cl, t, rs, shift_items, shift, used):
        # Repeat helpers are shared between rules; the rules that hold them are named.
        syms = set(p.lhs.name for p in rs if p.lhs.kind != "aux")
        syms |= set(p.lhs.name for p, d in shift_items if d > 0 and p.lhs.kind != "aux")
        if not syms:
            syms = set(self._owner(p.lhs) for p in rs)
        for c in self.g.conflicts:
            if syms <= c:
                used.add(c)
                acts = tuple((REDUCE, p) for p in rs)
                if shift is not None:
                    acts += ((SHIFT, shift),)
                self.conflict_states += 1
                return acts
        raise GrammarError(self._describe_conflict(si, t, rs, shift_items, syms))

    def _describe_conflict(self, si, t, rs, shift_items, syms):
        name = self.symbols[t].name
        lines = ["unresolved conflict on %r in state %d between: %s" % (name, si,
                                                                        ", ".join(sorted(syms)))]
        for p in rs:
            lines.append("  reduce %s -> %s  (prec %d)" % (
                p.lhs.name, " ".join(s.symbol.name for s in p.steps), p.prec))
        for p, d in shift_items:
            steps = [s.symbol.name for s in p.steps]
            steps.insert(d, ".")
            lines.append("  shift  %s -> %s  (prec %d)" % (p.lhs.name, " ".join(steps),
                                                          p.steps[d].prec))
        lines.append("  after: %s" % " ".join(self._prefix(si)))
        lines.append("  fix: give the rules precedence (prec, prec.left, prec.right), or declare "
                     "the conflict [%s] to parse it with GLR" % ", ".join(sorted(syms)))
        return "\n".join(lines)

    def _prefix(self, target):
        """A shortest sequence of grammar symbols leading from the start to a state."""
        parent = {0: None}
        queue = [0]
        for i in queue:
            if i == target:
                break
            for x, j in sorted(self.gotos[i].items()):
                if j not in parent and j < len(self.gotos):
                    parent[j] = (i, x)
                    queue.append(j)
        out = []
        k = target
        while parent.get(k) is not None:
            k, x = parent[k]
            out.append(self.symbols[x].name)
        return list(reversed(out)) or ["(start)"]

    def followers(self):
        """For each terminal, the terminals that can come right after it."""
        out = {}
        for row in self.actions:
            for t, acts in row.items():
                for x in acts:
                    if x[0] in (SHIFT, SHIFT_REPEAT):
                        out.setdefault(t, set()).update(self.actions[x[1]].keys())
        return out

    # -- merging ----------------------------------------------------------------------------

    def merge(self, lex_conflicts):
        """Merges states with the same core whose rows agree and whose extra tokens do not
        change what the lexer would return; lex_conflicts(t, tokens) says whether adding
        token t to a state valid for tokens may change the lexing."""
        tc = self.token_count
        n = len(self.kernels)
        ext_lo = tc - len(self.g.externals)
        cores = {}
        for i, k in enumerate(self.kernels):
            core = tuple(it for it, la in k)
            ext = frozenset(t for t in self.actions[i] if t >= ext_lo)
            cores.setdefault((core, ext), []).append(i)

        def shape(acts):
            return tuple((a[0], a[1].index if a[0] == REDUCE else 0) for a in acts)

        group_of = [0] * n
        groups = []
        for members in cores.values():
            subs = []  # (members, union row shapes, token set)
            for i in members:
                row = self.actions[i]
                toks = set(t for t in row if t < ext_lo)
                placed = False
                for sub in subs:
                    urow, utoks = sub[1], sub[2]
                    ok = True
                    for t, acts in row.items():
                        u = urow.get(t)
                        if u is None:
                            if t < ext_lo and lex_conflicts(t, utoks):
                                ok = False
                                break
                        elif u != shape(acts):
                            ok = False
                            break
                    if ok:
                        for t in utoks - toks:
                            if lex_conflicts(t, toks):
                                ok = False
                                break
                    if ok:
                        sub[0].append(i)
                        for t, acts in row.items():
                            urow[t] = shape(acts)
                        utoks |= toks
                        placed = True
                        break
                if not placed:
                    subs.append(([i], {t: shape(a) for t, a in row.items()}, set(toks)))
            for sub in subs:
                for i in sub[0]:
                    group_of[i] = len(groups)
                groups.append(sub[0])

        def succ(i):
            out = {}
            for t, acts in self.actions[i].items():
                for a in acts:
                    if a[0] in (SHIFT, SHIFT_REPEAT):
                        out[t] = a[1]
            for x, j in self.gotos[i].items():
                if x >= tc:
                    out[x] = j
            return out

        succs = [succ(i) for i in range(n)]
        self.log("compatible groups: %d" % len(groups))
        changed = True
        while changed:
            changed = False
            new_groups = []
            for members in groups:
                if len(members) == 1:
                    new_groups.append(members)
                    continue
                subs = []
                for i in members:
                    si = succs[i]
                    for sub in subs:
                        smap = sub[1]
                        if all(smap.get(x, group_of[j]) == group_of[j] for x, j in si.items()):
                            sub[0].append(i)
                            for x, j in si.items():
                                smap[x] = group_of[j]
                            break
                    else:
                        subs.append(([i], {x: group_of[j] for x, j in si.items()}))
                if len(subs) > 1:
                    changed = True
                new_groups.extend(s[0] for s in subs)
            if changed:
                groups = new_groups
                for gi, members in enumerate(groups):
                    for i in members:
                        group_of[i] = gi
        # Build merged rows.
        self.merged_actions = []
        self.merged_gotos = []
        self.merged_core = []
        for members in groups:
            row = {}
            gt = {}
            for i in members:
                for t, acts in self.actions[i].items():
                    row[t] = tuple((a[0], group_of[a[1]]) if a[0] in (SHIFT, SHIFT_REPEAT)
                                   else a for a in acts)
                for x, j in self.gotos[i].items():
                    if x >= tc:
                        gt[x] = group_of[j]
            self.merged_actions.append(row)
            self.merged_gotos.append(gt)
            self.merged_core.append(tuple(it for it, la in self.kernels[members[0]]))
        self.start_state = group_of[0]
        self.log("merged states: %d" % len(groups))
