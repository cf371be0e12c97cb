"""Loads a JSON grammar and lowers it to terminals, nonterminals and flat productions."""

import json

from .nfa import GrammarError

LEXICAL = ("STRING", "PATTERN", "TOKEN", "IMMEDIATE_TOKEN")


class Symbol:
    """A terminal or nonterminal of the lowered grammar."""

    def __init__(self, name, kind, visible, named):
        self.name = name
        self.kind = kind  # "end", "token", "external", "rule", "aux"
        self.visible = visible
        self.named = named
        self.index = -1
        self.rule = None  # lexical rule (tokens) or the named rule an aux belongs to
        self.immediate = False
        self.is_string = False
        self.text = None
        self.lex_prec = 0
        self.order = 0
        self.supertype = False
        self.public = None  # canonical symbol for duplicate names
        self.extra = False

    def __repr__(self):
        return "Symbol(%s)" % self.name


class Step:
    __slots__ = ("symbol", "prec", "assoc", "alias", "field")

    def __init__(self, symbol, prec=0, assoc=None, alias=None, field=None):
        self.symbol = symbol
        self.prec = prec
        self.assoc = assoc
        self.alias = alias  # (name, named) or None
        self.field = field

    def key(self):
        return (self.symbol.name, self.symbol.kind, self.prec, self.assoc, self.alias, self.field)


class Production:
    def __init__(self, lhs, steps, prec, assoc, dynamic):
        self.lhs = lhs
        self.steps = steps
        self.prec = prec
        self.assoc = assoc
        self.dynamic = dynamic
        self.index = -1
        self.production_id = 0


class Context:
    __slots__ = ("prec", "assoc", "alias", "field", "has_prec")

    def __init__(self, prec=0, assoc=None, alias=None, field=None, has_prec=False):
        self.prec = prec
        self.assoc = assoc
        self.alias = alias
        self.field = field
        self.has_prec = has_prec

    def with_(self, **kw):
        c = Context(self.prec, self.assoc, self.alias, self.field, self.has_prec)
        for k, v in kw.items():
            setattr(c, k, v)
        return c


class Grammar:
    """The lowered grammar: symbols, productions and the lexical side."""

    def __init__(self, data):
        self.data = data
        self.name = data["name"]
        self.rules = data["rules"]
        if not self.rules:
            raise GrammarError("the grammar has no rules")
        self.start_name = next(iter(self.rules))
        self.inline = set(data.get("inline") or [])
        self.supertype_names = list(data.get("supertypes") or [])
        self.conflicts = [frozenset(c) for c in (data.get("conflicts") or [])]
        self.word_name = data.get("word")
        self._named_precs = self._order_precedences(data.get("precedences") or [])
        reserved = data.get("reserved") or {}
        if any(v for v in reserved.values()):
            raise GrammarError("reserved word sets are not supported")
        self.terminals = []  # internal tokens, in grammar order
        self.externals = []
        self.nonterminals = []
        self.separators = []  # lexical rules skipped between tokens
        self.extra_symbols = []
        self.productions = []
        self.by_name = {}
        self.anon_tokens = {}
        self.aux_count = {}
        self.end = Symbol("end", "end", False, True)
        self._lower()

    # -- precedence -------------------------------------------------------------------------

    def _order_precedences(self, lists):
        # Named levels: earlier entries in a list bind tighter. Levels in different lists
        # are ordered by a longest-path layering of the combined order.
        names = []
        edges = {}
        for lst in lists:
            items = []
            for entry in lst:
                if entry["type"] == "STRING":
                    items.append(entry["value"])
                else:
                    items.append("$" + entry["name"])
            for a, b in zip(items, items[1:]):
                edges.setdefault(a, set()).add(b)
            for n in items:
                if n not in names:
                    names.append(n)
        depth = {}

        def d(n, seen=()):
            if n in depth:
                return depth[n]
            if n in seen:
                raise GrammarError("cyclic precedences at " + n)
            v = 0
            for m in edges.get(n, ()):
                v = max(v, d(m, seen + (n,)) + 1)
            depth[n] = v
            return v

        for n in names:
            d(n)
        # Named levels sit far above integers so that they are compared among themselves.
        return {n: 1000 + v for n, v in depth.items()}

    def _prec_value(self, v):
        if isinstance(v, int):
            return v
        if isinstance(v, str):
            if v not in self._named_precs:
                raise GrammarError("undeclared precedence: " + v)
            return self._named_precs[v]
        raise GrammarError("bad precedence value: %r" % (v,))

    # -- lowering ---------------------------------------------------------------------------

    @staticmethod
    def _is_lexical(rule):
        t = rule["type"]
        if t in LEXICAL:
            return True
        if t in ("PREC", "PREC_LEFT", "PREC_RIGHT", "PREC_DYNAMIC"):
            return Grammar._is_lexical(rule["content"])
        return False

    def _new_token(self, name, visible, named, rule):
        sym = Symbol(name, "token", visible, named)
        sym.rule = rule
        # Grammar order: where the token first appears in a pass over the rules.
        self._token_counter += 1
        sym.order = (self._rule_pos.get(self._current_rule, len(self.rules)), self._token_counter)
        r = rule
        while r["type"] in ("PREC", "PREC_LEFT", "PREC_RIGHT", "PREC_DYNAMIC", "TOKEN",
                            "IMMEDIATE_TOKEN"):
            if r["type"] == "IMMEDIATE_TOKEN":
                sym.immediate = True
            if r["type"] == "PREC" and sym.lex_prec == 0:
                sym.lex_prec = self._prec_value(r["value"])
            r = r["content"]
        sym.is_string = r["type"] == "STRING"
        if sym.is_string:
            sym.text = r["value"]
        self.terminals.append(sym)
        return sym

    def _anon_token(self, rule, owner):
        # Literals: deduplicated by their lexical content.
        key = json.dumps(rule, sort_keys=True)
        if key in self.anon_tokens:
            return self.anon_tokens[key]
        r = rule
        immediate = False
        while r["type"] in ("TOKEN", "IMMEDIATE_TOKEN", "PREC"):
            immediate = immediate or r["type"] == "IMMEDIATE_TOKEN"
            r = r["content"]
        if r["type"] == "STRING":
            ext = self._string_externals.get(r["value"])
            if ext is not None:
                self.anon_tokens[key] = ext
                return ext
            sym = self._new_token(r["value"], True, False, rule)
        else:
            n = self.aux_count.get(owner, 0) + 1
            self.aux_count[owner] = n
            sym = self._new_token("%s_token%d" % (owner, n), False, False, rule)
        self.anon_tokens[key] = sym
        return sym

    def _lower(self):
        rules = self.rules
        self._rule_pos = {name: i for i, name in enumerate(rules)}
        self._token_counter = 0
        self._current_rule = None
        # Externals first: their names may shadow rule names.
        self._string_externals = {}
        for i, e in enumerate(self.data.get("externals") or []):
            if e["type"] == "SYMBOL":
                name = e["name"]
                sym = Symbol(name, "external", not name.startswith("_"), True)
            elif e["type"] == "STRING":
                name = e["value"]
                sym = Symbol(name, "external", True, False)
                self._string_externals[name] = sym
            else:
                raise GrammarError("unsupported external: %r" % (e,))
            pub = e.get("public")
            if pub is not None:
                sym.public_name = (pub["value"], bool(pub.get("named", False)))
            sym.order = i
            self.externals.append(sym)
            if e["type"] == "SYMBOL":
                self.by_name[name] = sym
        # Literals used inside syntactic rules. A named rule whose body is one of them
        # wraps that shared token instead of being a token of its own.
        used = set()

        def collect(r):
            if self._is_lexical(r):
                used.add(json.dumps(r, sort_keys=True))
                return
            for m in r.get("members", ()):
                collect(m)
            if "content" in r:
                collect(r["content"])

        for name, rule in rules.items():
            if not self._is_lexical(rule):
                collect(rule)
        # Named rules: tokens or nonterminals.
        for name, rule in rules.items():
            if name in self.by_name:
                continue
            if name in self.inline:
                continue
            if (self._is_lexical(rule) and name != self.start_name
                    and json.dumps(rule, sort_keys=True) not in used):
                self._current_rule = name
                sym = self._new_token(name, not name.startswith("_"), True, rule)
            else:
                sym = Symbol(name, "rule", not name.startswith("_"), True)
                sym.rule = rule
                self.nonterminals.append(sym)
            self.by_name[name] = sym
        for name in self.inline:
            if name not in rules:
                raise GrammarError("inline rule is not defined: " + name)
        for name in self.supertype_names:
            sym = self.by_name.get(name)
            if sym is None or sym.kind != "rule":
                raise GrammarError("supertype is not a rule: " + name)
            sym.supertype = True
            sym.visible = False
        # Extras.
        for e in self.data.get("extras") or []:
            if e["type"] == "SYMBOL":
                sym = self.by_name.get(e["name"])
                if sym is None:
                    raise GrammarError("undefined extra: " + e["name"])
                if sym.kind == "rule":
                    raise GrammarError("nonterminal extras are not supported: " + e["name"])
                sym.extra = True
                self.extra_symbols.append(sym)
            elif e["type"] in ("STRING", "PATTERN"):
                self.separators.append(e)
            elif self._is_lexical(e):
                self._current_rule = None
                sym = self._anon_token(e, "extra")
                sym.extra = True
                self.extra_symbols.append(sym)
            else:
                raise GrammarError("unsupported extra: %r" % (e,))
        # Productions.
        self._aux_by_key = {}
        for sym in list(self.nonterminals):
            if sym.kind != "rule":
                continue
            for steps, prec, assoc, dyn in self._flatten(sym.rule, Context(), sym.name, ()):
                self._add_production(sym, steps, prec, assoc, dyn)
        if self.word_name is not None:
            w = self.by_name.get(self.word_name)
            if w is None or w.kind != "token":
                raise GrammarError("the word rule is not a token: %s" % self.word_name)
            self.word = w
        else:
            self.word = None
        self._validate()

    def _add_production(self, lhs, steps, prec, assoc, dyn):
        p = Production(lhs, steps, prec, assoc, dyn)
        p.index = len(self.productions)
        self.productions.append(p)
        return p

    def _new_aux(self, owner, alternatives, kind_name="repeat"):
        n = self.aux_count.get((owner, kind_name), 0) + 1
        self.aux_count[(owner, kind_name)] = n
        sym = Symbol("%s_%s%d" % (owner, kind_name, n), "aux", False, False)
        sym.rule = owner
        self.nonterminals.append(sym)
        return sym

    def _flatten(self, rule, ctx, owner, inlining):
        """Returns the alternatives of a rule: [(steps, prec, assoc, dynamic)]."""
        t = rule["type"]
        if t == "BLANK":
            return [((), ctx.prec, ctx.assoc, 0)]
        if t == "SEQ":
            result = [((), ctx.prec, ctx.assoc, 0)]
            for m in rule["members"]:
                parts = self._flatten(m, ctx, owner, inlining)
                nxt = []
                for steps, p, a, d in result:
                    for s2, p2, a2, d2 in parts:
                        if s2:
                            np, na = p2, a2
                        elif steps:
                            np, na = p, a
                        else:
                            np, na = p2, a2
                        nd = d if abs(d) >= abs(d2) else d2
                        nxt.append((steps + s2, np, na, nd))
                result = nxt
                if len(result) > 20000:
                    raise GrammarError("rule %s expands to too many alternatives" % owner)
            return result
        if t == "CHOICE":
            out = []
            for m in rule["members"]:
                out.extend(self._flatten(m, ctx, owner, inlining))
            return out
        if t in ("REPEAT", "REPEAT1"):
            # Equal repeats share one helper wherever they occur, so that rules with a
            # common repeated part can be told apart after it. The helper takes the
            # precedence around its first use.
            key = json.dumps(rule["content"], sort_keys=True)
            aux = self._aux_by_key.get(key)
            if aux is None:
                aux = self._new_aux(owner, None)
                self._aux_by_key[key] = aux
                inner_ctx = Context(ctx.prec, ctx.assoc, has_prec=ctx.has_prec)
                self._add_production(aux, (Step(aux, ctx.prec, ctx.assoc),
                                           Step(aux, ctx.prec, ctx.assoc)),
                                     ctx.prec, ctx.assoc, 0)
                for steps, p, a, d in self._flatten(rule["content"], inner_ctx, owner, inlining):
                    if not steps:
                        raise GrammarError("a repeat in %s matches the empty string" % owner)
                    self._add_production(aux, steps, p, a, d)
            step = Step(aux, ctx.prec, ctx.assoc, ctx.alias, ctx.field)
            alts = [((step,), ctx.prec, ctx.assoc, 0)]
            if t == "REPEAT":
                alts.append(((), ctx.prec, ctx.assoc, 0))
            return alts
        if t in ("PREC", "PREC_LEFT", "PREC_RIGHT"):
            v = self._prec_value(rule["value"])
            assoc = {"PREC": None, "PREC_LEFT": "left", "PREC_RIGHT": "right"}[t]
            return self._flatten(rule["content"], ctx.with_(prec=v, assoc=assoc, has_prec=True),
                                 owner, inlining)
        if t == "PREC_DYNAMIC":
            v = self._prec_value(rule["value"])
            out = []
            for steps, p, a, d in self._flatten(rule["content"], ctx, owner, inlining):
                out.append((steps, p, a, v if abs(v) >= abs(d) else d))
            return out
        if t == "FIELD":
            return self._flatten(rule["content"], ctx.with_(field=rule["name"]), owner, inlining)
        if t == "ALIAS":
            alias = (rule["value"], bool(rule["named"]))
            content = rule["content"]
            if content["type"] == "SYMBOL" or self._is_lexical(content):
                return self._flatten(content, ctx.with_(alias=alias), owner, inlining)
            # Over a choice of single symbols the alias names each of them.
            alts = self._flatten(content, ctx.with_(alias=alias), owner, inlining)
            if all(len(steps) == 1 for steps, p, a, d in alts):
                return alts
            # An alias over a compound rule names a hidden helper rule.
            key = ("alias", json.dumps(content, sort_keys=True), owner)
            aux = self._aux_by_key.get(key)
            if aux is None:
                aux = self._new_aux(owner, None, "alias")
                self._aux_by_key[key] = aux
                for steps, p, a, d in self._flatten(content, Context(), owner, inlining):
                    self._add_production(aux, steps, p, a, d)
            return [((Step(aux, ctx.prec, ctx.assoc, alias, ctx.field),), ctx.prec, ctx.assoc,
                     0)]
        if t in LEXICAL:
            self._current_rule = owner
            sym = self._anon_token(rule, owner)
            return [((Step(sym, ctx.prec, ctx.assoc, ctx.alias, ctx.field),), ctx.prec, ctx.assoc,
                     0)]
        if t == "SYMBOL":
            name = rule["name"]
            if name in self.inline and name not in self.by_name:
                if name in inlining:
                    raise GrammarError("recursive inline rule: " + name)
                out = []
                for steps, p, a, d in self._flatten(self.rules[name], Context(), name,
                                                    inlining + (name,)):
                    new_steps = []
                    for s in steps:
                        ns = Step(s.symbol, s.prec, s.assoc, s.alias or ctx.alias,
                                  s.field or ctx.field)
                        if ctx.has_prec and s.prec == 0 and s.assoc is None:
                            ns.prec, ns.assoc = ctx.prec, ctx.assoc
                        new_steps.append(ns)
                    if ctx.has_prec and p == 0 and a is None:
                        p, a = ctx.prec, ctx.assoc
                    out.append((tuple(new_steps), p, a, d))
                return out
            sym = self.by_name.get(name)
            if sym is None:
                raise GrammarError("undefined symbol %s in rule %s" % (name, owner))
            return [((Step(sym, ctx.prec, ctx.assoc, ctx.alias, ctx.field),), ctx.prec, ctx.assoc,
                     0)]
        if t == "RESERVED":
            return self._flatten(rule["content"], ctx, owner, inlining)
        raise GrammarError("unsupported rule type %s in %s" % (t, owner))

    def _validate(self):
        start = self.by_name.get(self.start_name)
        if start is None or start.kind != "rule":
            raise GrammarError("the start rule must be a syntactic rule")
        self.start = start
        names = [s.name for s in self.externals]
        if len(set(names)) != len(names):
            raise GrammarError("duplicate external tokens")
