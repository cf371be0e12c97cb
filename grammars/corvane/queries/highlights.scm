; Corvane highlighting. Where two captures cover the same bytes the later pattern wins,
; so general captures come first and the roles that override them later.

(constant) @type

((constant) @module.builtin
  (#any-of? @module.builtin "JSON" "Regex" "Math" "Time" "Duration"))

(identifier) @variable

[
  "def" "end" "class" "module" "enum" "if" "elsif" "else" "then" "while" "for" "in"
  "case" "when" "begin" "rescue" "ensure" "raise" "return" "yield" "private" "public"
  "protected" "alias" "alias_method" "property" "getter" "setter" "export" "type"
] @keyword

["break" "next"] @keyword
(retry) @keyword

(class name: (constant) @type)
(module name: (constant) @type)
(enum name: [(constant) (identifier)] @type)

(enum_member) @constant

(call method: [(identifier) (constant)] @function.call)
(command_call method: [(identifier) (constant)] @function.call)

((call !receiver method: (identifier) @function.builtin)
  (#any-of? @function.builtin "assert" "format" "loop" "money" "money_cents" "p" "print"
    "puts" "rand" "random_id" "srand" "to_float" "to_int" "uuid" "warn"))
((command_call method: (identifier) @function.builtin)
  (#any-of? @function.builtin "assert" "format" "loop" "money" "money_cents" "p" "print"
    "puts" "rand" "random_id" "srand" "to_float" "to_int" "uuid" "warn"))

(type_name [(identifier) (constant)] @type)
(qualified_type_name (constant) @type)

(type_name ["type" "nil"] @type.builtin)

(type_shape_field name: [(identifier) (constant)] @property)

((type_name (identifier) @type.builtin)
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|type|comparable)[?]?$"))

((hash_entry value: (type_annotation) @type.builtin)
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|comparable)[?]$"))

(string) @string
(string_content) @string

(escape_sequence) @string.escape

[(integer) (float)] @number

[(symbol) (quoted_symbol)] @string.special.symbol

(regex) @string.regexp

[(true) (false) (nil)] @constant.builtin

(self) @variable.builtin

[(instance_variable) (class_variable)] @property

(keyword_separator) @operator

(typed_parameter name: [(identifier) (constant)] @variable.parameter)
(splat_parameter name: [(identifier) (constant)] @variable.parameter)
(double_splat_parameter name: [(identifier) (constant)] @variable.parameter)
(ivar_parameter . (instance_variable) @variable.parameter)
(block_parameters [(identifier) (constant)] @variable.parameter)
(destructured_parameter [(identifier) (constant)] @variable.parameter)
(destructured_parameter (splat_target [(identifier) (constant)] @variable.parameter))

(rescue binding: [(identifier) (constant)] @variable)

[(comment) (block_comment) (directive_comment)] @comment

[
  "+" "-" "*" "/" "//" "%" "**" "<<" "==" "===" "!=" "=~" "!~" "<" ">" "<=" ">=" "<=>"
  "&&" "||" "&" "=" ".." "..." "::" "&." "?" "->" "!" "=>" "+=" "-=" "*=" "/=" "//="
  "%=" "**=" "||=" "&&="
] @operator

["(" ")" "[" "]" "{" "}"] @punctuation.bracket

[";" "," ":" "." "|"] @punctuation.delimiter

(keyword_argument key: [(identifier) (constant)] @variable.parameter)

(hash_entry key: [(identifier) (constant)] @property)

(require "require" @keyword)

(require "as" @variable.parameter)

(require (string) (string . (string_content) @type .))

((call !receiver
   method: (identifier) @function.call
   (argument_list
     (keyword_argument
       key: (identifier) @variable.parameter
       value: (string . (string_content) @type .))))
  (#eq? @function.call "require")
  (#eq? @variable.parameter "as"))
((command_call
   method: (identifier) @function.call
   arguments: (command_arguments
     (keyword_argument
       key: (identifier) @variable.parameter
       value: (string . (string_content) @type .))))
  (#eq? @function.call "require")
  (#eq? @variable.parameter "as"))

(type_alias name: (constant) @type.definition)

(block_parameter name: [(identifier) (constant)] @variable.parameter)

(member_access ["." "&."] . [(identifier) (constant)] @function.method)
(member_access ["." "&."] . (operator_name) @function.method)

(symbol ["?" "!"] @string.special.symbol)

(method_name) @function.call
(method_name [(identifier) (constant)] @function.call)
(method_name ["?" "!"] @function.call)

(member_access ["." "&."] . (method_name) @function.method)
(member_access ["." "&."] . (method_name [(identifier) (constant)] @function.method))
(member_access ["." "&."] . (method_name ["?" "!"] @function.method))

(hash_entry key: (method_name) @property)
(hash_entry key: (method_name [(identifier) (constant) "?" "!"] @property))

(keyword_argument key: (method_name) @variable.parameter)
(keyword_argument key: (method_name [(identifier) (constant) "?" "!"] @variable.parameter))

(alias (method_name) @function.method)
(alias (method_name [(identifier) (constant) "?" "!"] @function.method))

(method name: (method_name) @function.method)
(method name: (method_name [(identifier) (constant) "?" "!"] @function.method))
(method name: (self_method_name (method_name) @function.method))
(method name: (self_method_name (method_name [(identifier) (constant) "?" "!"] @function.method)))
(method name: (self_method_name [(identifier) (constant)] @function.method))
(method name: [(identifier) (constant)] @function.method)

(self_method_name "self" @variable.builtin)

(method name: (setter_name (identifier) @function.method "=" @function.method))

(method name: (operator_name) @function.method)

(accessor_name (identifier) @property)

(alias name: [(identifier) (constant)] @function.method)
(alias target: [(identifier) (constant)] @function.method)

(interpolation "#{" @punctuation.special "}" @punctuation.special)

(type_annotation "|" @operator)

((call
   receiver: (_)
   method: (identifier) @function.call
   (argument_list . (identifier) @type.builtin .))
  (#eq? @function.call "as")
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|type|comparable)$"))
((command_call
   method: (member_access (identifier) @function.method .)
   arguments: (command_arguments . (identifier) @type.builtin .))
  (#eq? @function.method "as")
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|type|comparable)$"))

((call
   receiver: (constant) @module.builtin
   method: (identifier) @function.call
   (argument_list . (_) . (identifier) @type.builtin .))
  (#eq? @module.builtin "JSON")
  (#eq? @function.call "parse_as")
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|type|comparable)$"))

((call
   receiver: (_)
   method: (identifier) @function.call
   (argument_list . (method_name (identifier) @type.builtin "?" @operator) @type.builtin .))
  (#eq? @function.call "as")
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|type|comparable)[?]?$"))
((command_call
   method: (member_access (identifier) @function.method .)
   arguments: (command_arguments . (method_name (identifier) @type.builtin "?" @operator) @type.builtin .))
  (#eq? @function.method "as")
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|type|comparable)[?]?$"))
((call
   receiver: (constant) @module.builtin
   method: (identifier) @function.call
   (argument_list . (_) . (method_name (identifier) @type.builtin "?" @operator) @type.builtin .))
  (#eq? @module.builtin "JSON")
  (#eq? @function.call "parse_as")
  (#match? @type.builtin "^(any|array|bool|duration|float|hash|int|money|number|range|string|symbol|time|regex|match_data|error|enum_value|enum_type|type|comparable)[?]?$"))
