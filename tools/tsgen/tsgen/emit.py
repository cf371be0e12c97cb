"""Writes the tables as a parser.c for the runtime's ABI 15 language layout."""

from .lr import ACCEPT, RECOVER, REDUCE, SHIFT, SHIFT_EXTRA, SHIFT_REPEAT

ABI_VERSION = 15


def c_string(s):
    out = []
    for ch in s:
        o = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif o < 32 or o == 127:
            out.append("\\x%02x\"\"" % o)
        elif o > 127:
            out.append("".join("\\x%02x\"\"" % b for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


_PUNCT = {
    "!": "BANG", '"': "DQUOTE", "#": "POUND", "$": "DOLLAR", "%": "PERCENT", "&": "AMP",
    "'": "SQUOTE", "(": "LPAREN", ")": "RPAREN", "*": "STAR", "+": "PLUS", ",": "COMMA",
    "-": "DASH", ".": "DOT", "/": "SLASH", ":": "COLON", ";": "SEMI", "<": "LT", "=": "EQ",
    ">": "GT", "?": "QMARK", "@": "AT", "[": "LBRACK", "\\": "BSLASH", "]": "RBRACK",
    "^": "CARET", "`": "BQUOTE", "{": "LBRACE", "|": "PIPE", "}": "RBRACE", "~": "TILDE",
    " ": "SPACE", "\n": "LF", "\r": "CR", "\t": "TAB",
}


def c_ident(name):
    out = []
    for ch in name:
        if ch.isalnum() and ord(ch) < 128 or ch == "_":
            out.append(ch)
        elif ch in _PUNCT:
            if out and out[-1] != "_":
                out.append("_")
            out.append(_PUNCT[ch])
            out.append("_")
        else:
            out.append("u%04x_" % ord(ch))
    s = "".join(out).strip("_") or "x"
    return s


def c_char(cp):
    if cp == ord("'"):
        return "'\\''"
    if cp == ord("\\"):
        return "'\\\\'"
    if 32 <= cp < 127:
        return "'%s'" % chr(cp)
    if cp == 9:
        return "'\\t'"
    if cp == 10:
        return "'\\n'"
    if cp == 13:
        return "'\\r'"
    return "0x%x" % cp


class Emitter:
    def __init__(self, tables, function_name, version=(0, 0, 0), scanner_prefix=None):
        self.t = tables
        self.fn = function_name
        self.version = version
        self.scanner_prefix = scanner_prefix or function_name
        self.out = []
        self.sets = {}
        self.set_defs = []

    def w(self, s=""):
        self.out.append(s)

    def emit(self):
        t = self.t
        self._names()
        self._header()
        self._symbol_enum()
        self._symbol_names()
        self._public_map()
        self._metadata()
        self._fields()
        self._aliases()
        self._primary()
        lex_code = self._lexer_code()
        self._parse_tables()
        self.out.extend(lex_code)
        self._externals()
        self._language()
        return "\n".join(self.out) + "\n"

    # -- symbols ---------------------------------------------------------------------------

    def _names(self):
        t = self.t
        used = set()
        self.ids = []
        for s in t.symbols + t.alias_symbols:
            if s.kind == "end":
                ident = "ts_builtin_sym_end"
            else:
                prefix = {"token": "sym_" if s.named else "anon_sym_", "external": "sym_",
                          "rule": "sym_", "aux": "aux_sym_", "alias": "alias_sym_"}[s.kind]
                if s.kind == "external" and not s.named:
                    prefix = "anon_sym_"
                base = prefix + c_ident(s.name)
                ident = base
                k = 2
                while ident in used:
                    ident = "%s%d" % (base, k)
                    k += 1
            used.add(ident)
            self.ids.append(ident)

    def _header(self):
        t = self.t
        self.w('#include "tree_sitter/parser.h"')
        self.w()
        self.w("#if defined(__GNUC__) || defined(__clang__)")
        self.w('#pragma GCC diagnostic ignored "-Wmissing-field-initializers"')
        self.w('#pragma GCC diagnostic ignored "-Wunused-parameter"')
        self.w("#endif")
        self.w()
        self.w("#define LANGUAGE_VERSION %d" % ABI_VERSION)
        self.w("#define STATE_COUNT %d" % t.state_count)
        self.w("#define LARGE_STATE_COUNT %d" % t.large_state_count)
        self.w("#define SYMBOL_COUNT %d" % len(t.symbols))
        self.w("#define ALIAS_COUNT %d" % len(t.alias_symbols))
        self.w("#define TOKEN_COUNT %d" % t.token_count)
        self.w("#define EXTERNAL_TOKEN_COUNT %d" % len(t.g.externals))
        self.w("#define FIELD_COUNT %d" % len(t.field_names))
        self.w("#define MAX_ALIAS_SEQUENCE_LENGTH %d" % t.max_alias_len)
        self.w("#define MAX_RESERVED_WORD_SET_SIZE 0")
        self.w("#define PRODUCTION_ID_COUNT %d" % len(t.production_info))
        self.w("#define SUPERTYPE_COUNT %d" % len(t.supertypes))
        self.w()

    def _symbol_enum(self):
        self.w("enum ts_symbol_identifiers {")
        for i, ident in enumerate(self.ids):
            if i == 0:
                continue
            self.w("  %s = %d," % (ident, i))
        self.w("};")
        self.w()

    def _symbol_names(self):
        t = self.t
        self.w("static const char * const ts_symbol_names[] = {")
        for i, s in enumerate(t.symbols + t.alias_symbols):
            name = s.name
            pub = getattr(s, "public_name", None)
            if pub is not None:
                name = pub[0]
            self.w("  [%s] = %s," % (self.ids[i], c_string(name)))
        self.w("};")
        self.w()

    def _public_map(self):
        self.w("static const TSSymbol ts_symbol_map[] = {")
        for i, p in enumerate(self.t.public):
            self.w("  [%s] = %s," % (self.ids[i], self.ids[p]))
        self.w("};")
        self.w()

    def _metadata(self):
        t = self.t
        self.w("static const TSSymbolMetadata ts_symbol_metadata[] = {")
        for i, s in enumerate(t.symbols + t.alias_symbols):
            visible, named = s.visible, s.named
            pub = getattr(s, "public_name", None)
            if pub is not None:
                visible, named = True, pub[1]
            self.w("  [%s] = {.visible = %s, .named = %s%s}," % (
                self.ids[i], "true" if visible else "false", "true" if named else "false",
                ", .supertype = true" if s.supertype else ""))
        self.w("};")
        self.w()

    def _fields(self):
        t = self.t
        if not t.field_names:
            return
        self.w("enum ts_field_identifiers {")
        for i, n in enumerate(t.field_names):
            self.w("  field_%s = %d," % (c_ident(n), i + 1))
        self.w("};")
        self.w()
        self.w("static const char * const ts_field_names[] = {")
        self.w("  [0] = NULL,")
        for i, n in enumerate(t.field_names):
            self.w("  [field_%s] = %s," % (c_ident(n), c_string(n)))
        self.w("};")
        self.w()
        slices = []
        entries = []
        index = {}
        for aliases, fields in t.production_info:
            if not fields:
                slices.append(None)
                continue
            if fields not in index:
                index[fields] = len(entries)
                entries.extend(fields)
            slices.append((index[fields], len(fields)))
        self.w("static const TSMapSlice ts_field_map_slices[PRODUCTION_ID_COUNT] = {")
        for pid, sl in enumerate(slices):
            if sl:
                self.w("  [%d] = {.index = %d, .length = %d}," % (pid, sl[0], sl[1]))
        self.w("};")
        self.w()
        self.w("static const TSFieldMapEntry ts_field_map_entries[] = {")
        for f, ci, inh in entries:
            self.w("  {field_%s, %d%s}," % (c_ident(t.field_names[f - 1]), ci,
                                          ", .inherited = true" if inh else ""))
        self.w("};")
        self.w()

    def _aliases(self):
        t = self.t
        n = max(t.max_alias_len, 1)
        self.w("static const TSSymbol ts_alias_sequences[PRODUCTION_ID_COUNT][%d] = {" % n)
        for pid, (aliases, fields) in enumerate(t.production_info):
            if any(aliases):
                body = ", ".join("[%d] = %s" % (i, self.ids[a]) for i, a in enumerate(aliases)
                                 if a)
                self.w("  [%d] = {%s}," % (pid, body))
        self.w("};")
        self.w()
        self.w("static const uint16_t ts_non_terminal_alias_map[] = {")
        for sym, lst in t.alias_map:
            self.w("  %s, %d," % (self.ids[sym], len(lst)))
            self.w("    " + ", ".join(self.ids[x] for x in lst) + ",")
        self.w("  0,")
        self.w("};")
        self.w()

    def _primary(self):
        t = self.t
        self.w("static const TSStateId ts_primary_state_ids[STATE_COUNT] = {")
        for i in range(t.state_count):
            self.w("  [%d] = %d," % (i, i))
        self.w("};")
        self.w()

    # -- parse tables ----------------------------------------------------------------------

    def _action_c(self, a):
        k = a[0]
        if k == SHIFT:
            return "SHIFT(%d)" % a[1]
        if k == SHIFT_REPEAT:
            return "SHIFT_REPEAT(%d)" % a[1]
        if k == SHIFT_EXTRA:
            return "SHIFT_EXTRA()"
        if k == REDUCE:
            p = a[1]
            return "REDUCE(%s, %d, %d, %d)" % (self.ids[p.lhs.index], len(p.steps), p.dynamic,
                                               p.production_id)
        if k == ACCEPT:
            return "ACCEPT_INPUT()"
        if k == RECOVER:
            return "RECOVER()"
        raise ValueError(k)

    def _parse_tables(self):
        t = self.t
        action_lists = {(): 0}
        order = [()]
        offset = {(): 0}
        pos = 1

        def action_index(acts):
            nonlocal pos
            key = tuple(self._action_c(a) for a in acts)
            if key not in offset:
                offset[key] = pos
                order.append(key)
                pos += 1 + len(key)
            return offset[key]

        cells = []
        for i in range(t.state_count):
            row = {}
            for sym, acts in t.rows[i].items():
                row[sym] = action_index(acts)
            for sym, j in t.gotos[i].items():
                row[sym] = j
            cells.append(row)
        self.w("static const uint16_t ts_parse_table[LARGE_STATE_COUNT][SYMBOL_COUNT] = {")
        for i in range(t.large_state_count):
            self.w("  [STATE(%d)] = {" % i)
            for sym in sorted(cells[i]):
                v = cells[i][sym]
                if sym < t.token_count:
                    self.w("    [%s] = ACTIONS(%d)," % (self.ids[sym], v))
                else:
                    self.w("    [%s] = STATE(%d)," % (self.ids[sym], v))
            self.w("  },")
        self.w("};")
        self.w()
        self.w("static const uint16_t ts_small_parse_table[] = {")
        small_map = []
        idx = 0
        for i in range(t.large_state_count, t.state_count):
            small_map.append(idx)
            groups = {}
            for sym in sorted(cells[i]):
                v = cells[i][sym]
                kind = "ACTIONS" if sym < t.token_count else "STATE"
                groups.setdefault((kind, v), []).append(sym)
            self.w("  [%d] = %d," % (idx, len(groups)))
            idx += 1
            for (kind, v), syms in sorted(groups.items(), key=lambda kv: (len(kv[1]), kv[0])):
                self.w("    %s(%d), %d," % (kind, v, len(syms)))
                self.w("      " + ", ".join(self.ids[s] for s in syms) + ",")
                idx += 2 + len(syms)
        if idx == 0:
            self.w("  0,")
        self.w("};")
        self.w()
        self.w("static const uint32_t ts_small_parse_table_map[] = {")
        for k, v in enumerate(small_map):
            self.w("  [SMALL_STATE(%d)] = %d," % (k + t.large_state_count, v))
        if not small_map:
            self.w("  0,")
        self.w("};")
        self.w()
        self.w("static const TSParseActionEntry ts_parse_actions[] = {")
        self.w("  [0] = {.entry = {.count = 0, .reusable = false}},")
        for key in order[1:]:
            self.w("  [%d] = {.entry = {.count = %d, .reusable = false}}, %s," % (
                offset[key], len(key), ", ".join(key)))
        self.w("};")
        self.w()
        self.w("static const TSLexerMode ts_lex_modes[STATE_COUNT] = {")
        for i in range(t.state_count):
            self.w("  [%d] = {.lex_state = %d, .external_lex_state = %d}," % (
                i, t.lex_start[i], t.external_state[i]))
        self.w("};")
        self.w()

    # -- lexer -----------------------------------------------------------------------------

    def _cond(self, ranges):
        # Undecodable bytes arrive as -1; sets that reach the top of the code space are
        # complements and take them too.
        if ranges[-1][1] >= 0x10FFFF:
            return "lookahead < 0 || " + self._cond_ranges(ranges)
        return self._cond_ranges(ranges)

    def _cond_ranges(self, ranges):
        if len(ranges) > 6:
            key = tuple(ranges)
            name = self.sets.get(key)
            if name is None:
                name = "character_set_%d" % (len(self.sets) + 1)
                self.sets[key] = name
                body = ", ".join("{%s, %s}" % (c_char(lo), c_char(hi)) for lo, hi in ranges)
                self.set_defs.append("static const TSCharacterRange %s[] = {%s};" % (name, body))
            return "set_contains(%s, %d, lookahead)" % (name, len(ranges))
        parts = []
        for lo, hi in ranges:
            if lo == hi:
                parts.append("lookahead == %s" % c_char(lo))
            elif hi == lo + 1:
                parts.append("lookahead == %s || lookahead == %s" % (c_char(lo), c_char(hi)))
            elif hi >= 0x10FFFF:
                parts.append("lookahead >= %s" % c_char(lo))
            elif lo == 0:
                parts.append("lookahead <= %s" % c_char(hi))
            else:
                parts.append("(%s <= lookahead && lookahead <= %s)" % (c_char(lo), c_char(hi)))
        return " ||\n          ".join(parts)

    def _lex_fn(self, name, lexer):
        lines = ["static bool %s(TSLexer *lexer, TSStateId state) {" % name,
                 "  START_LEXER();", "  eof = lexer->eof(lexer);", "  switch (state) {"]
        for d in lexer.states:
            lines.append("    case %d:" % d.id)
            if d.accept is not None:
                lines.append("      ACCEPT_TOKEN(%s);" % self.ids[d.accept])
            if d.eof_end:
                lines.append("      if (eof) {")
                lines.append("        ACCEPT_TOKEN(ts_builtin_sym_end);")
                lines.append("        END_STATE();")
                lines.append("      }")
            elif d.trans:
                lines.append("      if (eof) END_STATE();")
            for ranges, tgt, skip in d.trans:
                lines.append("      if (%s) %s(%d);" % (self._cond(ranges),
                                                         "SKIP" if skip else "ADVANCE", tgt))
            lines.append("      END_STATE();")
        lines += ["    default:", "      return false;", "  }", "}", ""]
        return lines

    def _lexer_code(self):
        t = self.t
        body = self._lex_fn("ts_lex", t.lexer)
        if t.keyword_lexer is not None:
            body += self._lex_fn("ts_lex_keywords", t.keyword_lexer)
        return self.set_defs + [""] + body

    # -- externals and the language --------------------------------------------------------

    def _externals(self):
        t = self.t
        g = t.g
        if not g.externals:
            return
        self.w("enum ts_external_scanner_symbol_identifiers {")
        for k, s in enumerate(g.externals):
            self.w("  ts_external_token_%s = %d," % (c_ident(self.ids[s.index]), k))
        self.w("};")
        self.w()
        self.w("static const TSSymbol ts_external_scanner_symbol_map[EXTERNAL_TOKEN_COUNT] = {")
        for k, s in enumerate(g.externals):
            self.w("  [%d] = %s," % (k, self.ids[s.index]))
        self.w("};")
        self.w()
        self.w("static const bool ts_external_scanner_states[%d][EXTERNAL_TOKEN_COUNT] = {" %
               len(t.external_rows))
        for r, row in enumerate(t.external_rows):
            if any(row):
                self.w("  [%d] = {%s}," % (r, ", ".join("[%d] = true" % k
                                                       for k, v in enumerate(row) if v)))
        self.w("};")
        self.w()
        p = self.scanner_prefix
        self.w("#ifdef __cplusplus")
        self.w('extern "C" {')
        self.w("#endif")
        self.w("void *%s_external_scanner_create(void);" % p)
        self.w("void %s_external_scanner_destroy(void *);" % p)
        self.w("bool %s_external_scanner_scan(void *, TSLexer *, const bool *);" % p)
        self.w("unsigned %s_external_scanner_serialize(void *, char *);" % p)
        self.w("void %s_external_scanner_deserialize(void *, const char *, unsigned);" % p)
        self.w("#ifdef __cplusplus")
        self.w("}")
        self.w("#endif")
        self.w()

    def _language(self):
        t = self.t
        g = t.g
        if t.supertypes:
            self.w("static const TSSymbol ts_supertype_symbols[SUPERTYPE_COUNT] = {")
            for s, subs in t.supertypes:
                self.w("  %s," % self.ids[s])
            self.w("};")
            self.w()
            self.w("static const TSMapSlice ts_supertype_map_slices[] = {")
            entries = []
            for s, subs in t.supertypes:
                self.w("  [%s] = {.index = %d, .length = %d}," % (self.ids[s], len(entries),
                                                                  len(subs)))
                entries.extend(subs)
            self.w("};")
            self.w()
            self.w("static const TSSymbol ts_supertype_map_entries[] = {")
            for e in entries:
                self.w("  %s," % self.ids[e])
            self.w("};")
            self.w()
        self.w("#ifdef _WIN32")
        self.w("#define TS_PUBLIC __declspec(dllexport)")
        self.w("#else")
        self.w('#define TS_PUBLIC __attribute__((visibility("default")))')
        self.w("#endif")
        self.w()
        self.w("#ifdef __cplusplus")
        self.w('extern "C" {')
        self.w("#endif")
        self.w("TS_PUBLIC const TSLanguage *%s(void) {" % self.fn)
        self.w("  static const TSLanguage language = {")
        f = self.w
        f("    .abi_version = LANGUAGE_VERSION,")
        f("    .symbol_count = SYMBOL_COUNT,")
        f("    .alias_count = ALIAS_COUNT,")
        f("    .token_count = TOKEN_COUNT,")
        f("    .external_token_count = EXTERNAL_TOKEN_COUNT,")
        f("    .state_count = STATE_COUNT,")
        f("    .large_state_count = LARGE_STATE_COUNT,")
        f("    .production_id_count = PRODUCTION_ID_COUNT,")
        f("    .supertype_count = SUPERTYPE_COUNT,")
        f("    .field_count = FIELD_COUNT,")
        f("    .max_alias_sequence_length = MAX_ALIAS_SEQUENCE_LENGTH,")
        f("    .parse_table = &ts_parse_table[0][0],")
        f("    .small_parse_table = ts_small_parse_table,")
        f("    .small_parse_table_map = ts_small_parse_table_map,")
        f("    .parse_actions = ts_parse_actions,")
        f("    .symbol_names = ts_symbol_names,")
        if t.field_names:
            f("    .field_names = ts_field_names,")
            f("    .field_map_slices = ts_field_map_slices,")
            f("    .field_map_entries = ts_field_map_entries,")
        if t.supertypes:
            f("    .supertype_map_slices = ts_supertype_map_slices,")
            f("    .supertype_map_entries = ts_supertype_map_entries,")
            f("    .supertype_symbols = ts_supertype_symbols,")
        f("    .symbol_metadata = ts_symbol_metadata,")
        f("    .public_symbol_map = ts_symbol_map,")
        f("    .alias_map = ts_non_terminal_alias_map,")
        f("    .alias_sequences = &ts_alias_sequences[0][0],")
        f("    .lex_modes = ts_lex_modes,")
        f("    .lex_fn = ts_lex,")
        if t.keyword_lexer is not None:
            f("    .keyword_lex_fn = ts_lex_keywords,")
            f("    .keyword_capture_token = %s," % self.ids[g.word.index])
        if g.externals:
            p = self.scanner_prefix
            f("    .external_scanner = {")
            f("      &ts_external_scanner_states[0][0],")
            f("      ts_external_scanner_symbol_map,")
            f("      %s_external_scanner_create," % p)
            f("      %s_external_scanner_destroy," % p)
            f("      %s_external_scanner_scan," % p)
            f("      %s_external_scanner_serialize," % p)
            f("      %s_external_scanner_deserialize," % p)
            f("    },")
        f("    .primary_state_ids = ts_primary_state_ids,")
        f("    .name = %s," % c_string(g.name))
        f("    .max_reserved_word_set_size = 0,")
        f("    .metadata = {")
        f("      .major_version = %d," % self.version[0])
        f("      .minor_version = %d," % self.version[1])
        f("      .patch_version = %d," % self.version[2])
        f("    },")
        self.w("  };")
        self.w("  return &language;")
        self.w("}")
        self.w("#ifdef __cplusplus")
        self.w("}")
        self.w("#endif")
