"""Final parse tables: state order, lex modes, production ids, aliases, fields, symbols."""

from .grammar import Symbol
from .lexer import build_lexers
from .lr import ACCEPT, RECOVER, REDUCE, SHIFT, SHIFT_EXTRA, SHIFT_REPEAT, Automaton

LARGE_STATE_THRESHOLD = 64


class Tables:
    def __init__(self, g, log=None):
        self.g = g
        self.log = log or (lambda *a: None)
        a = Automaton(g, self.log)
        a.build()
        a.resolve()
        self.a = a
        self.symbols = a.symbols
        self.token_count = a.token_count
        self.ext_lo = a.token_count - len(g.externals)
        # A lexer without DFAs yet, for the token conflict relation used by merging.
        probe, _, _ = build_lexers(g, self.symbols, [])
        probe.followers = a.followers()
        a.merge(probe.conflicts)
        self._order_states()
        self._aliases_and_productions()
        self._lex()
        self._externals()
        self._public_map()
        self._supertypes()

    # -- states -----------------------------------------------------------------------------

    def _order_states(self):
        a = self.a
        n = len(a.merged_actions)
        counts = [len(a.merged_actions[i]) + len(a.merged_gotos[i]) for i in range(n)]
        rest = [i for i in range(n) if i != a.start_state]
        rest.sort(key=lambda i: -counts[i])
        order = [a.start_state] + rest
        new_id = {old: k + 1 for k, old in enumerate(order)}
        self.state_count = n + 1
        self.rows = [None]  # state 0 is the error state, filled below
        self.gotos = [{}]
        for old in order:
            row = {}
            for t, acts in a.merged_actions[old].items():
                row[t] = tuple((x[0], new_id[x[1]]) if x[0] in (SHIFT, SHIFT_REPEAT) else x
                               for x in acts)
            self.rows.append(row)
            self.gotos.append({x: new_id[j] for x, j in a.merged_gotos[old].items()})
        err = {}
        for t in range(self.token_count):
            err[t] = ((RECOVER,),)
        for s in self.g.extra_symbols:
            err[s.index] = ((SHIFT_EXTRA,),)
        self.rows[0] = err
        large = 2
        for i in range(2, self.state_count):
            if len(self.rows[i]) + len(self.gotos[i]) > LARGE_STATE_THRESHOLD:
                large = i + 1
        self.large_state_count = min(large, self.state_count)

    # -- productions, aliases, fields -------------------------------------------------------

    def _aliases_and_productions(self):
        g = self.g
        by_key = {}
        for s in self.symbols:
            if s.visible and s.kind != "aux":
                by_key.setdefault((s.name, s.named), s)
        self.alias_symbols = []
        alias_index = {}

        def alias_sym(alias):
            name, named = alias
            s = by_key.get((name, named))
            if s is not None:
                return s.index
            if alias not in alias_index:
                sym = Symbol(name, "alias", True, named)
                sym.index = len(self.symbols) + len(self.alias_symbols)
                self.alias_symbols.append(sym)
                alias_index[alias] = sym.index
            return alias_index[alias]

        field_names = set()
        for p in self.a.productions:
            for st in p.steps:
                if st.field:
                    field_names.add(st.field)
        self.field_names = sorted(field_names)
        fid = {n: i + 1 for i, n in enumerate(self.field_names)}
        # Fields that hidden nonterminals expose to their parents.
        self._hidden_fields = {}

        def hidden_fields(sym, seen):
            if sym.index in self._hidden_fields:
                return self._hidden_fields[sym.index]
            if sym.index in seen:
                return set()
            seen = seen | {sym.index}
            out = set()
            for p in self.a.prods_of.get(sym.index, ()):
                for st in p.steps:
                    if st.field:
                        out.add(st.field)
                    elif (st.symbol.kind in ("rule", "aux") and not st.symbol.visible
                          and st.alias is None):
                        out |= hidden_fields(st.symbol, seen)
            self._hidden_fields[sym.index] = out
            return out

        ids = {((), ()): 0}
        self.production_info = [((), ())]
        self.max_alias_len = 0
        for p in self.a.productions:
            aliases = tuple(alias_sym(st.alias) if st.alias else 0 for st in p.steps)
            if not any(aliases):
                aliases = ()
            fields = []
            for i, st in enumerate(p.steps):
                if st.field:
                    fields.append((fid[st.field], i, False))
                elif (st.symbol.kind in ("rule", "aux") and not st.symbol.visible
                      and st.alias is None):
                    for f in sorted(hidden_fields(st.symbol, frozenset())):
                        fields.append((fid[f], i, True))
            fields.sort()
            key = (aliases, tuple(fields))
            if key not in ids:
                ids[key] = len(self.production_info)
                self.production_info.append(key)
            p.production_id = ids[key]
            if p.production_id:
                # The runtime reads one alias slot per child of any non-zero production id.
                self.max_alias_len = max(self.max_alias_len, len(p.steps))
            if len(p.steps) > 255:
                raise ValueError("production of %s has more than 255 steps" % p.lhs.name)
        # Which symbols appear under which aliases.
        amap = {}
        for p in self.a.productions:
            for st in p.steps:
                if st.alias:
                    amap.setdefault(st.symbol.index, set()).add(alias_sym(st.alias))
        self.alias_map = []
        for sym in sorted(amap):
            self.alias_map.append((sym, [sym] + sorted(amap[sym])))

    # -- lexing -----------------------------------------------------------------------------

    def _lex(self):
        g = self.g
        probe, _, _ = build_lexers(g, self.symbols, [])
        keywords = probe.keywords
        word = g.word.index if g.word is not None else None
        extras = [s.index for s in g.extra_symbols if s.index < self.ext_lo]
        valid_sets = []
        set_index = {}
        self.lex_set_of_state = []
        for i, row in enumerate(self.rows):
            if i == 0:
                v = set(range(self.ext_lo))
            else:
                v = set(t for t in row if t < self.ext_lo)
            v |= set(extras)
            if word is not None and v & keywords:
                v -= keywords
                v.add(word)
            key = frozenset(v)
            if key not in set_index:
                set_index[key] = len(valid_sets)
                valid_sets.append(key)
            self.lex_set_of_state.append(set_index[key])
        lx, starts, kw = build_lexers(g, self.symbols, valid_sets)
        self.lexer = lx
        self.keyword_lexer = kw
        self.lex_start = [starts[k] for k in self.lex_set_of_state]
        self.keywords = keywords
        self.log("lex modes: %d, lexer states: %d, keywords: %d" % (
            len(valid_sets), len(lx.states), len(keywords)))

    def _externals(self):
        g = self.g
        n = len(g.externals)
        self.external_rows = []
        self.external_state = []
        if n == 0:
            self.external_state = [0] * self.state_count
            return
        rows = {(False,) * n: 0, (True,) * n: 1}
        self.external_rows = [(False,) * n, (True,) * n]
        for i, row in enumerate(self.rows):
            if i == 0:
                self.external_state.append(1)
                continue
            r = tuple((self.ext_lo + k) in row for k in range(n))
            if r not in rows:
                rows[r] = len(self.external_rows)
                self.external_rows.append(r)
            self.external_state.append(rows[r])

    def _public_map(self):
        seen = {}
        self.public = []
        all_syms = self.symbols + self.alias_symbols
        for s in all_syms:
            key = (s.name, s.visible, s.named, s.kind in ("token", "external", "end"))
            pub = getattr(s, "public_name", None)
            if pub is not None:
                key = (pub[0], True, pub[1], True)
            if key[3] and key in seen:
                self.public.append(seen[key])
            else:
                seen.setdefault(key, s.index)
                self.public.append(s.index)
        # Externals that stand for an ordinary token report that token.
        for s in self.g.externals:
            pub = getattr(s, "public_name", None)
            if pub is not None:
                for t in self.g.terminals:
                    if (t.name, t.named) == pub:
                        self.public[s.index] = t.index
                        break

    def _supertypes(self):
        self.supertypes = []
        for s in self.g.nonterminals:
            if not s.supertype:
                continue
            subs = set()

            def walk(sym, seen):
                for p in self.a.prods_of.get(sym.index, ()):
                    for st in p.steps:
                        x = st.symbol
                        if st.alias:
                            subs.add(self._alias_index(st.alias, x))
                        elif x.visible or x.supertype:
                            subs.add(x.index)
                        elif x.index not in seen and x.kind in ("rule", "aux"):
                            walk(x, seen | {x.index})

            walk(s, frozenset([s.index]))
            self.supertypes.append((s.index, sorted(subs)))

    def _alias_index(self, alias, sym):
        for a in self.alias_symbols:
            if (a.name, a.named) == alias:
                return a.index
        for s in self.symbols:
            if s.visible and (s.name, s.named) == alias:
                return s.index
        return sym.index
