#!/usr/bin/env python3
"""The Corvane grammar. Run: grammar.py OUTPUT.json (tools/tsgen turns it into parser.c)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "tsgen"))

from tsgen.dsl import (R, alias, blank, choice, comma_sep, comma_sep1, external, field,  # noqa
                       grammar, immediate, optional, prec, prec_dynamic, prec_left, prec_right,
                       re, repeat, repeat1, seq, token, write)

PREC = dict(
    statement=-2, modifier=-3, rescue=1, ternary=2, range=3, or_=4, and_=5, not_=6,
    equality=7, comparison=8, bitor=9, bitand=10, shift=11, additive=12, multiplicative=13,
    unary=14, power=15, call=17, member=18,
)

# Identifier characters: letters that are not upper case start names, constants start with Lu.
ID_START = r"[_\p{Ll}\p{Lt}\p{Lm}\p{Lo}]"
ID_CONT = r"[_\p{L}\p{Nd}]"
CONST_START = r"\p{Lu}"

# Multiplication always comes from the scanner, which leaves a "*" that starts a spread to
# the lexer.
STAR = R._star
SLASH = choice("/", R._slash)
ARROW = choice("->", R._arrow)
IF = choice("if", R._if_modifier)
WHILE = choice("while", R._while_modifier)
QUESTION = R._question_suffix
BANG = R._bang_suffix
BUILTIN_TYPES = ["any", "array", "bool", "duration", "float", "hash", "int", "money", "number",
                 "range", "string", "symbol", "time", "regex", "match_data", "error",
                 "enum_value", "enum_type", "comparable"]


def binary(p, ops, left=True):
    f = prec_left if left else prec_right
    return f(p, seq(R._expression, choice(*ops) if len(ops) > 1 else ops[0], R._expression))


def digits(d):
    return "%s(_?%s)*" % (d, d)


rules = {
    "program": repeat(choice(R._statement, ";")),

    # -- statements ---------------------------------------------------------------------------
    "_statement": choice(
        R._declaration,
        R._non_alias_statement,
        R.alias,
    ),
    "_non_alias_statement": choice(
        prec(PREC["statement"], R._expression_statement),
        R.assignment,
        R.typed_assignment,
        R.destructuring_assignment,
        R.compound_assignment,
        R.command_call,
        R.modifier,
        R.rescue_modifier,
        R.return_, R.break_, R.next_, R.raise_, R.yield_,
        R.require,
    ),
    "_expression_statement": R._expression,
    "_body": repeat1(choice(R._statement, ";")),

    "_declaration": choice(
        R.method, R.class_, R.module, R.enum, R.type_alias, R.export_method,
        R.visibility_directive, R.alias_method, R.property_declaration, R.getter_declaration,
        R.setter_declaration, R.class_variable_assignment,
    ),

    "_visibility_modifier": choice("private", "public", "protected"),

    "method": seq(
        optional(field("visibility", R._visibility_modifier)),
        "def",
        field("name", choice(R.identifier, R.constant, R.method_name, R.setter_name,
                             R.operator_name, R.self_method_name)),
        optional(choice(R.parameters, R.bare_parameters)),
        optional(R.return_type),
        optional(R._body),
        "end",
    ),
    "export_method": seq("export", R.method),
    "method_name": seq(R.identifier, choice(QUESTION, BANG)),
    "setter_name": seq(R.identifier, immediate("=")),
    "operator_name": choice("[]", "[]=", "+", "-", "*", "/", "//", "%", "**", "==", "!=", "<",
                            "<=", ">", ">=", "<=>", "===", "=~", "!~", "<<", "!", "&", "|"),
    "self_method_name": seq("self", ".", choice(R.identifier, R.method_name, R.setter_name)),

    "parameters": seq(R._paren, comma_sep(R._parameter), optional(","), ")"),
    "bare_parameters": seq(R._bare_parameter_start, comma_sep1(R._parameter)),
    "_parameter": choice(R.typed_parameter, R.ivar_parameter, R.splat_parameter,
                         R.double_splat_parameter, R.block_parameter, R.keyword_separator),
    "typed_parameter": seq(field("name", R.identifier), optional(seq(":", R.type_annotation)),
                           optional(seq("=", R._expression))),
    "ivar_parameter": seq(R.instance_variable, optional(seq(":", R.type_annotation)),
                          optional(seq("=", R._expression))),
    "splat_parameter": seq("*", field("name", R.identifier),
                           optional(seq(":", R.type_annotation))),
    "double_splat_parameter": seq("**", field("name", R.identifier),
                                  optional(seq(":", R.type_annotation))),
    "block_parameter": choice(
        seq("&", field("name", R.identifier), optional(seq(":", R.block_type))),
        prec(-1, seq("&", field("name", R.identifier), ":", R.type_annotation))),
    "keyword_separator": prec(-1, seq("*")),
    "return_type": seq(ARROW, R.type_annotation),

    # -- types --------------------------------------------------------------------------------
    "type_annotation": prec_left(1, seq(R._type, repeat(seq("|", R._type)))),
    "_type": choice(R.type_name, R.qualified_type_name, R.type_shape, R.type_tuple),
    "type_name": prec_right(0, seq(choice(R.identifier, R.constant, "nil", "type"),
                                optional(R.type_arguments), optional("?"))),
    "qualified_type_name": prec_right(0, seq(field("module", R.constant),
                                          repeat1(seq("::", R.constant)),
                                          optional(R.type_arguments), optional("?"))),
    "type_arguments": seq("<", comma_sep1(R.type_annotation), ">"),
    "type_shape": seq(choice("{", R._block_open), comma_sep(R.type_shape_field), optional(","),
                      "}"),
    "type_shape_field": seq(field("name", R.identifier), optional("?"), ":", R.type_annotation),
    "type_tuple": seq("[", comma_sep(R.type_annotation), "]"),
    "block_type": seq(choice(R.type_annotation, seq("(", comma_sep(R.type_annotation), ")")),
                      ARROW, R.type_annotation),
    "type_alias": prec_dynamic(1, seq("type", field("name", R.constant), "=",
                                      R.type_annotation)),

    # -- definitions --------------------------------------------------------------------------
    "class": seq("class", field("name", choice(R.constant, R.scoped_constant)),
                 optional(seq("<", R._expression)),
                 optional(field("body", alias(R._class_body, "class_body"))), "end"),
    "scoped_constant": prec_left(PREC["member"] + 2, seq(choice(R.constant, R.scoped_constant),
                                                        "::", R.constant)),
    "_class_body": repeat1(choice(R._statement, ";")),
    "module": seq("module", field("name", choice(R.constant, R.scoped_constant)),
                  optional(field("body", alias(R._module_body, "module_body"))), "end"),
    "_module_body": repeat1(choice(R._statement, ";")),
    "enum": seq("enum", field("name", choice(R.constant, R.identifier)),
                repeat(choice(";", ",", field("member", alias(R.constant, "enum_member")))),
                "end"),
    "visibility_directive": prec(-1, seq(R._visibility_modifier,
                                         optional(comma_sep1(choice(R.symbol, R.identifier))))),
    "alias": seq("alias", field("name", R._alias_name), field("target", R._alias_name)),
    "alias_method": seq("alias_method", field("name", R._alias_name), ",",
                        field("target", R._alias_name)),
    "_alias_name": choice(R.identifier, R.constant, R.symbol, R.method_name, R.operator_name),
    "property_declaration": seq(optional(field("visibility", R._visibility_modifier)),
                                "property", comma_sep1(R.accessor_name)),
    "getter_declaration": seq(optional(field("visibility", R._visibility_modifier)), "getter",
                              comma_sep1(R.accessor_name)),
    "setter_declaration": seq(optional(field("visibility", R._visibility_modifier)), "setter",
                              comma_sep1(R.accessor_name)),
    "accessor_name": seq(choice(R.identifier, R.method_name),
                         optional(seq(":", R.type_annotation)),
                         optional(seq("=", R._expression))),
    "class_variable_assignment": seq(R.class_variable, optional(seq(":", R.type_annotation)),
                                     "=", R._rhs_expression),
    "require": prec_dynamic(1, seq(
        optional(seq(field("variable", R.identifier), "=")),
        "require",
        choice(seq(R._paren, R.string, optional(seq(",", "as", ":", R.string)), ")"),
               seq(R.string, optional(seq(",", "as", ":", R.string)))),
    )),

    # -- simple statements --------------------------------------------------------------------
    "assignment": prec_right(-1, seq(R._assignment_target, "=", R._rhs_expression)),
    "_assignment_target": choice(R.identifier, R.constant, R.instance_variable, R.subscript, R.member_access,
                                 R.scope_resolution),
    "typed_assignment": seq(field("name", R.identifier), ":", R.type_annotation,
                            optional(seq("=", R._rhs_expression))),
    "destructuring_assignment": prec_right(-1, seq(
        field("left", R._destructure_target),
        repeat1(seq(",", field("left", R._destructure_target))),
        "=", field("right", choice(R._rhs_expression,
                                   seq(R._expression, repeat1(seq(",", R._expression))))))),
    "_destructure_target": choice(R._assignment_target, R.splat_target, R.destructured_target,
                                  R.parenthesized_target),
    "parenthesized_target": seq("(", R._assignment_target, ")"),
    "splat_target": seq("*", R._assignment_target),
    "destructured_target": seq("(", R._destructure_target,
                               repeat1(seq(",", R._destructure_target)), ")"),
    "compound_assignment": prec_right(-1, seq(
        choice(R._assignment_target, R.class_variable),
        choice("+=", "-=", "*=", "/=", "//=", "%=", "**=", "||=", "&&="),
        R._rhs_expression)),
    "_rhs_expression": choice(R._expression, R.command_call, R.rescue_modifier),

    "command_call": prec_right(-1, seq(
        field("method", choice(R.identifier, R.member_access, R.method_name)),
        R._command_start,
        field("arguments", R.command_arguments))),
    "command_arguments": prec_right(0, comma_sep1(R._command_argument)),
    "_command_argument": choice(R._expression, R.keyword_argument, R.splat_argument,
                                R.double_splat_argument),
    "modifier": prec_left(PREC["modifier"], seq(
        field("body", R._non_alias_statement),
        field("keyword", choice(IF, WHILE)),
        field("condition", R._expression))),
    "rescue_modifier": prec_left(PREC["rescue"], seq(
        field("body", R._expression), R._rescue_modifier, field("handler", R._expression))),
    "return": prec_right(0, seq("return", optional(R._command_value))),
    "break": prec_right(0, seq("break", optional(R._command_value))),
    "next": prec_right(0, seq("next", optional(R._command_value))),
    "raise": prec_right(0, seq("raise", optional(R._command_value))),
    "yield": prec_right(0, seq("yield", optional(choice(R.argument_list, R._command_value)))),
    "_command_value": prec_right(0, seq(R._command_argument,
                                        repeat(seq(",", R._command_argument)))),

    # -- control flow -------------------------------------------------------------------------
    "if": seq("if", field("condition", R._expression), optional("then"),
              optional(R._body), repeat(R.elsif), optional(R.else_), "end"),
    "elsif": seq("elsif", field("condition", R._expression), optional("then"),
                 optional(R._body)),
    "else": seq("else", optional(R._body)),
    "case": seq("case", optional(field("subject", R._expression)), repeat(";"),
                repeat1(R.when), optional(R.else_), "end"),
    "when": seq("when", comma_sep1(R._when_pattern), optional("then"),
                optional(R._body)),
    "_when_pattern": choice(R._expression, R.splat_argument),
    "while": seq("while", field("condition", R._expression), optional(R._body),
                 "end"),
    "for": seq("for", field("variable", R._for_target),
               repeat(seq(",", field("variable", R._for_target))),
               "in", field("iterable", R._expression), optional(R._body), "end"),
    "_for_target": choice(R.identifier, R.destructured_target),
    "begin": seq("begin", optional(R._body), repeat(R.rescue), optional(R.else_),
                 optional(R.ensure), "end"),
    "rescue": seq("rescue", optional(seq(R._rescue_type, repeat(seq("|",
                                                                     R._rescue_type)))),
                  optional(seq("=>", field("binding", R.identifier))),
                  optional("then"), optional(R._body)),
    "_rescue_type": prec_dynamic(1, choice(R.constant, R.scope_resolution)),
    "ensure": seq("ensure", optional(R._body)),

    # -- expressions --------------------------------------------------------------------------
    "_expression": choice(
        R.binary, R.unary, R.ternary, R.beginless_range, R.endless_range, R._primary,
    ),
    "binary": choice(
        binary(PREC["range"], ["..", "..."]),
        binary(PREC["or_"], ["||"]),
        binary(PREC["and_"], ["&&"]),
        binary(PREC["equality"], ["==", "!=", "===", "=~", "!~", "<=>"]),
        binary(PREC["comparison"], ["<", "<=", ">", ">="]),
        binary(PREC["bitor"], ["|"]),
        binary(PREC["bitand"], ["&"]),
        binary(PREC["shift"], ["<<"]),
        binary(PREC["additive"], ["+", "-"]),
        binary(PREC["multiplicative"], [STAR, SLASH, "//", "%"]),
        binary(PREC["power"], ["**"], left=False),
    ),
    "unary": prec(PREC["unary"], seq(choice("-", "!", "+"), R._expression)),
    "ternary": prec_right(PREC["ternary"], seq(
        R._expression, "?", R._expression, ":", R._expression)),
    "beginless_range": prec_left(PREC["range"], seq(choice("..", "..."), R._expression)),
    "endless_range": prec_left(PREC["range"], seq(R._expression, choice("..", "..."),
                                             R._endless_marker)),

    "_primary": choice(
        R.identifier, R.method_name, alias(R._suffixed_keyword, "method_name"), R.constant,
        R.integer, R.float, R.string, R.symbol,
        R.quoted_symbol,
        R.regex, R.true, R.false, R.nil, R.self, R.instance_variable, R.class_variable,
        R.retry, R.array, R.hash, R.parenthesized, R.call, R.computed_call, R.member_access,
        R.subscript, R.scope_resolution, R.if_, R.case, R.while_, R.for_, R.begin,
        R.type_literal,
    ),
    # A generic type used as a value, as in x.as(array<int>); plain names stay names.
    "type_literal": prec_dynamic(-1, alias(R._generic_type_name, "type_name")),
    "_generic_type_name": seq(choice(R.identifier, R.constant), R.type_arguments),
    "parenthesized": seq("(", optional(R._body), ")"),
    "array": seq("[", comma_sep(choice(R._expression, R.splat_argument)), optional(","), "]"),
    "hash": seq("{", comma_sep(choice(R.hash_entry, R.double_splat_argument)), optional(","),
                "}"),
    "hash_entry": choice(
        seq(field("key", choice(R.identifier, R.constant, R.method_name, R._label)), ":",
            field("value", choice(R._expression, R._nullable_builtin))),
        seq(field("key", R._expression), "=>", field("value", R._expression)),
        seq(field("key", R.string), ":", field("value", R._expression)),
    ),
    "_label": R._label_identifier,
    "call": prec(PREC["call"], choice(
        seq(field("receiver", R._primary), choice(".", "&."),
            field("method", choice(R.identifier, R.constant, R.method_name,
                                   alias(R._suffixed_keyword, "method_name"))),
            choice(R.argument_list, R.block, seq(R.argument_list, R.block))),
        seq(field("method", choice(R.identifier, R.method_name)),
            choice(R.argument_list, R.block, seq(R.argument_list, R.block))),
    )),
    "computed_call": prec(PREC["call"], seq(field("function", R._primary), ".",
                                            R.argument_list)),
    "member_access": prec_left(PREC["member"], seq(
        R._primary, choice(".", "&."),
        choice(R.identifier, R.constant, R.method_name, R.operator_name,
               alias(R._suffixed_keyword, "method_name")))),
    "subscript": prec(PREC["member"], seq(R._primary, R._bracket, comma_sep(R._expression),
                                          "]")),
    "scope_resolution": prec_left(PREC["member"] + 1, seq(optional(R._primary), "::",
                                                          R.constant)),
    "argument_list": seq(R._paren, comma_sep(R._argument), optional(","), ")"),
    "_argument": choice(R._expression, R.keyword_argument, R.splat_argument,
                        R.double_splat_argument, R.block_argument),
    "block_argument": seq("&", R._expression),
    "keyword_argument": seq(field("key", choice(R.identifier, R.constant, R.method_name,
                                                R._label)),
                            ":", field("value", R._expression)),
    "splat_argument": seq("*", R._expression),
    "double_splat_argument": seq("**", R._expression),
    "block": seq(R._block_open, optional(R.block_parameters), optional(R._body), "}"),
    "block_parameters": seq("|", comma_sep(R._block_parameter), "|"),
    "_block_parameter": choice(R.identifier, R.destructured_parameter, R.splat_parameter,
                               R.double_splat_parameter, R.block_parameter),
    "destructured_parameter": seq("(", comma_sep1(R._destructured_parameter_element), ")"),
    "_destructured_parameter_element": choice(R.identifier, R.destructured_parameter,
                                              alias(R.splat_parameter, "splat_target")),

    # -- literals -----------------------------------------------------------------------------
    "string": choice(
        seq('"', repeat(choice(R.string_content, R.escape_sequence, R.interpolation,
                               alias(R._hash_content, "string_content"))), '"'),
        seq("'", repeat(choice(alias(R._single_content, "string_content"),
                               alias(R._single_escape, "escape_sequence"))), "'"),
    ),
    "interpolation": seq(immediate(prec(2, "#{")), optional(field("body", R._body)), "}"),
    "symbol": choice(
        seq(R._word_symbol, optional(choice(QUESTION, BANG))),
        R._operator_symbol,
    ),
    "nil": "nil",
    "self": "self",
    "directive_comment": seq(R._directive_start, R._directive_body),

    # -- tokens -------------------------------------------------------------------------------
    "identifier": re("%s%s*" % (ID_START, ID_CONT)),
    "constant": re("%s%s*" % (CONST_START, ID_CONT)),
    "integer": token(choice(
        re(digits("[0-9]")),
        re("0[xX]" + digits("[0-9a-fA-F]")),
        re("0[bB]" + digits("[01]")),
        re("0[oO]" + digits("[0-7]")),
        re("0[dD]" + digits("[0-9]")),
    )),
    "float": token(seq(
        re(digits("[0-9]")),
        choice(seq(re(r"\." + digits("[0-9]")), optional(re("[eE][+-]?" + digits("[0-9]")))),
               re("[eE][+-]?" + digits("[0-9]"))))),
    "instance_variable": re("@%s+" % ID_CONT),
    "class_variable": re("@@%s+" % ID_CONT),
    "_word_symbol": re(":%s+" % ID_CONT),
    "_operator_symbol": token(seq(":", choice(
        "!", "%", "&", "*", "+", "-", "/", "<", ">", "|", "!=", "&&", "**", "<<", "<=", "==",
        ">=", "[]", "||", "<=>", "===", "[]="))),
    "quoted_symbol": token(seq(":", choice(re(r'"([^"\\]|\\(.|\n))*"'),
                                           re(r"'([^'\\]|\\(.|\n))*'")))),
    "comment": token(seq("#", re(r"[^\n]*"))),
    "string_content": immediate(prec(1, re(r'[^"\\#]+'))),
    "_hash_content": immediate(prec(1, "#")),
    "escape_sequence": immediate(prec(1, choice(
        re(r"\\x[0-9a-fA-F][0-9a-fA-F]?"),
        re(r"\\u[0-9a-fA-F]{4}"),
        re(r"\\(.|\n)"),
    ))),
    "_single_content": immediate(prec(1, choice(re(r"[^'\\]+"), re(r"\\[^\\']")))),
    "_single_escape": immediate(prec(1, re(r"\\[\\']"))),
    "_nullable_builtin": alias(token(seq(choice(*BUILTIN_TYPES), "?")), "type_annotation"),
    "true": "true",
    "false": "false",
    "retry": "retry",
    "_directive_start": token(seq("#", "!", "corvane-directive-never")),
    "_directive_body": token(seq("#", "!", "corvane-directive-body-never")),
}


# References to rules named like Python keywords carry a trailing "_".
def _fix_names(x):
    if isinstance(x, dict):
        if x.get("type") == "SYMBOL" and x["name"].endswith("_") and not x["name"].startswith("_"):
            x["name"] = x["name"][:-1]
        for v in x.values():
            if isinstance(v, (dict, list)):
                _fix_names(v)
    elif isinstance(x, list):
        for v in x:
            _fix_names(v)
    return x


EXTERNALS = [
    R.regex,
    R._block_open,
    R._command_start,
    R._endless_marker,
    external("_arrow", "->"),
    {"type": "STRING", "value": "module"},
    {"type": "STRING", "value": "public"},
    {"type": "STRING", "value": "protected"},
    {"type": "STRING", "value": "alias"},
    external("_rescue_modifier", "rescue"),
    external("_star", "*"),
    external("_slash", "/"),
    external("_if_modifier", "if"),
    external("_while_modifier", "while"),
    external("_bracket", "["),
    R._bare_parameter_start,
    R.block_comment,
    external("_label_identifier", "identifier", named=True),
    external("_paren", "("),
    external("_question_suffix", "?"),
    external("_bang_suffix", "!"),
    R._suffixed_keyword,
]

CONFLICTS = [
    ["_primary", "type_literal"],
    ["_primary", "_generic_type_name"],
    ["_primary", "_generic_type_name", "call"],
    ["_primary", "_generic_type_name", "command_call"],
    ["_primary", "_generic_type_name", "call", "command_call"],
    ["_primary", "_generic_type_name", "method_name"],
    ["_primary", "_generic_type_name", "_assignment_target"],
    ["_primary", "_generic_type_name", "typed_assignment"],
    ["_primary", "_generic_type_name", "require"],
    ["_primary", "_generic_type_name", "_assignment_target", "require"],
    ["type_name", "_primary", "_generic_type_name"],
    ["_primary", "_generic_type_name", "hash_entry"],
    ["_primary", "_generic_type_name", "keyword_argument"],
    ["_destructure_target", "_primary", "_generic_type_name"],
    ["_primary", "type_literal", "call"],
    ["_primary", "type_literal", "command_call"],
    ["_primary", "type_literal", "call", "command_call"],
    ["_primary", "type_literal", "method_name"],
    ["_primary", "type_literal", "_assignment_target"],
    ["_primary", "type_literal", "typed_assignment"],
    ["_primary", "type_literal", "require"],
    ["_primary", "type_literal", "_assignment_target", "require"],
    ["type_name", "_primary", "type_literal"],
    ["_primary", "type_literal", "hash_entry"],
    ["_primary", "type_literal", "keyword_argument"],
    ["_destructure_target", "_primary", "type_literal"],
    ["beginless_range", "binary"],
    ["_primary", "_rescue_type"],
    ["_expression", "command_call"],
    ["_primary", "call"],
    ["_primary", "command_call"],
    ["_primary", "call", "command_call"],
    ["_primary", "method_name"],
    ["_primary", "_assignment_target"],
    ["_primary", "typed_assignment"],
    ["_assignment_target", "typed_parameter"],
    ["type_name", "_primary"],
    ["scope_resolution"],
    ["_primary", "hash_entry"],
    ["_primary", "keyword_argument"],
    ["_destructure_target", "_primary"],
    ["_primary", "require"],
    ["_assignment_target", "require"],
    ["method", "visibility_directive"],
    ["property_declaration", "visibility_directive"],
    ["getter_declaration", "visibility_directive"],
    ["setter_declaration", "visibility_directive"],
]


def build():
    # The scanner reports tokens by their index in this list.
    assert len(EXTERNALS) == 22, "the external scanner knows 22 tokens"
    named = {}
    for k, v in rules.items():
        named[k[:-1] if k.endswith("_") and not k.startswith("_") else k] = _fix_names(v)
    return grammar(
        "corvane", named,
        extras=[re(r"[\t\n\x0b\x0c\r ]"), R.comment, R.block_comment],
        externals=EXTERNALS,
        conflicts=CONFLICTS,
        word="identifier",
        version="0.80.0",
    )


if __name__ == "__main__":
    write(build(), sys.argv[1] if len(sys.argv) > 1 else None)
