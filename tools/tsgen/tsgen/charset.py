"""Sets of code points as sorted, disjoint, inclusive ranges."""

import unicodedata

MAX_CP = 0x10FFFF


def normalize(ranges):
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            if hi > out[-1][1]:
                out[-1] = (out[-1][0], hi)
        else:
            out.append((lo, hi))
    return tuple(out)


def negate(ranges):
    out = []
    nxt = 0
    for lo, hi in normalize(ranges):
        if lo > nxt:
            out.append((nxt, lo - 1))
        nxt = hi + 1
    if nxt <= MAX_CP:
        out.append((nxt, MAX_CP))
    return tuple(out)


def union(*sets):
    return normalize([r for s in sets for r in s])


def intersects(a, b):
    i = j = 0
    while i < len(a) and j < len(b):
        if a[i][1] < b[j][0]:
            i += 1
        elif b[j][1] < a[i][0]:
            j += 1
        else:
            return True
    return False


def contains(ranges, cp):
    for lo, hi in ranges:
        if lo <= cp <= hi:
            return True
        if lo > cp:
            return False
    return False


def single(cp):
    return ((cp, cp),)


_category_cache = {}

# Property aliases as written in patterns.
_CATEGORY_ALIASES = {
    "L": "L", "Letter": "L", "Lu": "Lu", "Uppercase_Letter": "Lu", "Ll": "Ll",
    "Lowercase_Letter": "Ll", "Lt": "Lt", "Lm": "Lm", "Lo": "Lo", "M": "M", "Mn": "Mn",
    "Mc": "Mc", "Me": "Me", "N": "N", "Number": "N", "Nd": "Nd", "Nl": "Nl", "No": "No",
    "P": "P", "Pc": "Pc", "Pd": "Pd", "Ps": "Ps", "Pe": "Pe", "Pi": "Pi", "Pf": "Pf", "Po": "Po",
    "S": "S", "Sm": "Sm", "Sc": "Sc", "Sk": "Sk", "So": "So", "Z": "Z", "Zs": "Zs", "Zl": "Zl",
    "Zp": "Zp", "C": "C", "Cc": "Cc", "Cf": "Cf", "Co": "Co", "Cn": "Cn",
}


def _all_categories():
    if _category_cache:
        return
    current = None
    start = 0
    buckets = {}
    for cp in range(MAX_CP + 2):
        cat = unicodedata.category(chr(cp)) if cp <= MAX_CP else None
        if cat != current:
            if current is not None:
                buckets.setdefault(current, []).append((start, cp - 1))
            current = cat
            start = cp
    for cat, ranges in buckets.items():
        _category_cache[cat] = tuple(ranges)


def category(name):
    """Code points of a general category such as Lu or L."""
    key = _CATEGORY_ALIASES.get(name)
    if key is None:
        if name in ("XID_Start", "ID_Start", "Alphabetic", "Alpha"):
            return union(category("L"), category("Nl"))
        if name in ("XID_Continue", "ID_Continue"):
            return union(category("L"), category("Nl"), category("Mn"), category("Mc"),
                         category("Nd"), category("Pc"))
        raise ValueError("unknown Unicode property: " + name)
    _all_categories()
    if len(key) == 1:
        return union(*[v for k, v in _category_cache.items() if k[0] == key])
    return _category_cache.get(key, ())
