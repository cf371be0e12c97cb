"""A small Python notation for grammars; `Grammar.json()` gives the JSON grammar tsgen reads."""

import json


def _rule(x):
    if isinstance(x, str):
        return {"type": "STRING", "value": x}
    if isinstance(x, Re):
        return {"type": "PATTERN", "value": x.pattern}
    return x


class Re:
    """A pattern, written re(r"...")."""

    def __init__(self, pattern):
        self.pattern = pattern


def re(pattern):
    return Re(pattern)


class _Symbols:
    def __getattr__(self, name):
        return {"type": "SYMBOL", "name": name}


R = _Symbols()


def seq(*members):
    return {"type": "SEQ", "members": [_rule(m) for m in members]}


def choice(*members):
    return {"type": "CHOICE", "members": [_rule(m) for m in members]}


def optional(x):
    return choice(x, blank())


def blank():
    return {"type": "BLANK"}


def repeat(x):
    return {"type": "REPEAT", "content": _rule(x)}


def repeat1(x):
    return {"type": "REPEAT1", "content": _rule(x)}


def comma_sep1(x):
    return seq(x, repeat(seq(",", x)))


def comma_sep(x):
    return optional(comma_sep1(x))


def prec(value, x):
    return {"type": "PREC", "value": value, "content": _rule(x)}


def prec_left(value, x):
    return {"type": "PREC_LEFT", "value": value, "content": _rule(x)}


def prec_right(value, x):
    return {"type": "PREC_RIGHT", "value": value, "content": _rule(x)}


def prec_dynamic(value, x):
    return {"type": "PREC_DYNAMIC", "value": value, "content": _rule(x)}


def token(x):
    return {"type": "TOKEN", "content": _rule(x)}


def immediate(x):
    return {"type": "IMMEDIATE_TOKEN", "content": _rule(x)}


def alias(x, name, named=True):
    """alias(rule, "name") names a node; alias(rule, "text", named=False) an anonymous one."""
    return {"type": "ALIAS", "content": _rule(x), "named": named, "value": name}


def field(name, x):
    return {"type": "FIELD", "name": name, "content": _rule(x)}


def external(name, public=None, named=False):
    """An external token; `public` is the ordinary token it stands for in the tree."""
    e = {"type": "SYMBOL", "name": name}
    if public is not None:
        e["public"] = {"value": public, "named": named}
    return e


def grammar(name, rules, extras=(), externals=(), conflicts=(), inline=(), word=None,
            supertypes=(), version=None):
    g = {
        "name": name,
        "rules": {k: _rule(v) for k, v in rules.items()},
        "extras": [_rule(e) for e in extras],
        "externals": [_rule(e) for e in externals],
        "conflicts": [list(c) for c in conflicts],
        "inline": list(inline),
        "supertypes": list(supertypes),
        "precedences": [],
    }
    if word:
        g["word"] = word
    if version:
        g["version"] = version
    return g


def write(g, path=None):
    text = json.dumps(g, indent=1, ensure_ascii=False) + "\n"
    if path is None or path == "-":
        import sys

        sys.stdout.write(text)
    else:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
