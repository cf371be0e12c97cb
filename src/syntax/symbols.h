// Definition breadcrumbs: the definitions enclosing a position, outermost first.
#pragma once

#include "syntax/language.h"

#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>

namespace kiv::syntax::symbols {

// The breadcrumb of the definitions enclosing [start, end), joined with " › "; none outside any.
std::optional<std::string> symbol_path(TSNode root, std::string_view text, LanguageId language,
                                       std::size_t start, std::size_t end);

// The label of a node when it is a definition in the language.
std::optional<std::string> definition_label(TSNode node, std::string_view text,
                                            LanguageId language);

// The trimmed text of the node's child in a field; none when missing, not UTF-8 or empty.
std::optional<std::string> field(TSNode node, const char* name, std::string_view text);

// The first child, named or anonymous, of a kind.
std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind);

// The name inside a C or C++ definition's declarator.
std::optional<std::string> c_declarator_name(TSNode node, std::string_view text);

} // namespace kiv::syntax::symbols
