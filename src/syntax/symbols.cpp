#include "syntax/symbols.h"

#include "syntax/unicode.h"

#include <cstring>
#include <vector>

namespace kiv::syntax::symbols {
namespace {

using L = LanguageId;

std::string_view kind_of(TSNode node) {
    return ts_node_type(node);
}

std::optional<std::string_view> node_text(TSNode node, std::string_view text) {
    std::size_t s = ts_node_start_byte(node), e = ts_node_end_byte(node);
    if (s > e || e > text.size())
        return std::nullopt;
    std::string_view slice = text.substr(s, e - s);
    if (!unicode::is_valid(slice))
        return std::nullopt;
    return slice;
}

std::optional<TSNode> child_by_field(TSNode node, const char* name) {
    TSNode child =
        ts_node_child_by_field_name(node, name, static_cast<uint32_t>(std::strlen(name)));
    if (ts_node_is_null(child))
        return std::nullopt;
    return child;
}

std::optional<std::string> labelled(const char* format, std::optional<std::string> name) {
    if (!name)
        return std::nullopt;
    std::string out(format);
    auto at = out.find("{}");
    out.replace(at, 2, *name);
    return out;
}

bool ends_with_any(std::string_view kind, std::initializer_list<std::string_view> suffixes) {
    for (auto s : suffixes)
        if (kind.ends_with(s))
            return true;
    return false;
}

template <class... Kinds> bool is_one_of(std::string_view kind, Kinds... kinds) {
    return ((kind == kinds) || ...);
}

std::optional<std::string> markdown_heading(TSNode section, std::string_view text) {
    if (ts_node_named_child_count(section) == 0)
        return std::nullopt;
    TSNode first = ts_node_named_child(section, 0);
    if (!kind_of(first).ends_with("_heading"))
        return std::nullopt;
    auto raw = node_text(first, text);
    if (!raw)
        return std::nullopt;
    std::string_view t = unicode::trim(*raw);
    while (t.starts_with('#'))
        t.remove_prefix(1);
    t = unicode::trim(t);
    while (t.ends_with('#'))
        t.remove_suffix(1);
    t = unicode::trim(t);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

} // namespace

std::optional<std::string> field(TSNode node, const char* name, std::string_view text) {
    auto child = child_by_field(node, name);
    if (!child)
        return std::nullopt;
    auto raw = node_text(*child, text);
    if (!raw)
        return std::nullopt;
    std::string_view trimmed = unicode::trim(*raw);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind) {
    uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_child(node, i);
        if (kind_of(child) == kind)
            return child;
    }
    return std::nullopt;
}

std::optional<std::string> c_declarator_name(TSNode node, std::string_view text) {
    auto current = child_by_field(node, "declarator");
    if (!current)
        return std::nullopt;
    while (is_one_of(kind_of(*current), "pointer_declarator", "function_declarator",
                     "reference_declarator", "parenthesized_declarator")) {
        auto next = child_by_field(*current, "declarator");
        if (!next && ts_node_named_child_count(*current) > 0)
            next = ts_node_named_child(*current, 0);
        if (!next)
            return std::nullopt;
        current = next;
    }
    auto raw = node_text(*current, text);
    if (!raw)
        return std::nullopt;
    return std::string(unicode::trim(*raw));
}

std::optional<std::string> definition_label(TSNode node, std::string_view text,
                                            LanguageId language) {
    std::string_view kind = kind_of(node);
    auto name = [&] { return field(node, "name", text); };
    switch (language) {
    case L::Rust:
        if (kind == "mod_item")
            return labelled("mod {}", name());
        if (kind == "enum_item")
            return labelled("enum {}", name());
        if (kind == "type_item")
            return labelled("type {}", name());
        if (kind == "union_item")
            return labelled("union {}", name());
        if (kind == "trait_item")
            return labelled("trait {}", name());
        if (kind == "const_item")
            return labelled("const {}", name());
        if (kind == "struct_item")
            return labelled("struct {}", name());
        if (kind == "static_item")
            return labelled("static {}", name());
        if (is_one_of(kind, "function_item", "function_signature_item"))
            return labelled("fn {}", name());
        if (kind == "macro_definition")
            return labelled("macro {}", name());
        if (kind == "impl_item") {
            auto type = field(node, "type", text);
            if (!type)
                return std::nullopt;
            if (auto trait = field(node, "trait", text))
                return "impl " + *trait + " for " + *type;
            return "impl " + *type;
        }
        return std::nullopt;
    case L::Go:
        if (kind == "type_declaration") {
            auto type_spec = first_child_of_kind(node, "type_spec");
            return type_spec ? labelled("type {}", field(*type_spec, "name", text)) : std::nullopt;
        }
        if (is_one_of(kind, "method_declaration", "function_declaration"))
            return labelled("func {}", name());
        return std::nullopt;
    case L::Ruby:
    case L::Corvane:
        if (kind == "class")
            return labelled("class {}", name());
        if (kind == "module")
            return labelled("module {}", name());
        if (kind == "enum")
            return labelled("enum {}", name());
        if (kind == "method")
            return labelled("def {}", name());
        if (kind == "singleton_method")
            return labelled("def self.{}", name());
        if (language == L::Corvane && kind == "type_alias")
            return labelled("type {}", name());
        return std::nullopt;
    case L::Python:
        if (kind == "class_definition")
            return labelled("class {}", name());
        if (kind == "function_definition")
            return labelled("def {}", name());
        return std::nullopt;
    case L::Php:
    case L::PhpOnly:
        if (kind == "enum_declaration")
            return labelled("enum {}", name());
        if (kind == "class_declaration")
            return labelled("class {}", name());
        if (kind == "trait_declaration")
            return labelled("trait {}", name());
        if (kind == "interface_declaration")
            return labelled("interface {}", name());
        if (kind == "namespace_definition")
            return labelled("namespace {}", name());
        if (kind == "function_definition")
            return labelled("function {}", name());
        if (kind == "method_declaration")
            return labelled("{}()", name());
        return std::nullopt;
    case L::JavaScript:
    case L::TypeScript:
    case L::Tsx:
        if (kind == "enum_declaration")
            return labelled("enum {}", name());
        if (is_one_of(kind, "class_declaration", "abstract_class_declaration"))
            return labelled("class {}", name());
        if (kind == "interface_declaration")
            return labelled("interface {}", name());
        if (kind == "type_alias_declaration")
            return labelled("type {}", name());
        if (is_one_of(kind, "function_declaration", "generator_function_declaration"))
            return labelled("function {}", name());
        if (kind == "method_definition")
            return labelled("{}()", name());
        if (kind == "variable_declarator") {
            auto value = child_by_field(node, "value");
            if (!value || !is_one_of(kind_of(*value), "class", "function", "arrow_function",
                                     "function_expression"))
                return std::nullopt;
            return name();
        }
        return std::nullopt;
    case L::Markdown:
        if (kind == "section")
            return markdown_heading(node, text);
        return std::nullopt;
    case L::Sql:
        if (is_one_of(kind, "create_view", "create_table", "create_trigger", "create_function")) {
            auto reference = first_child_of_kind(node, "object_reference");
            if (!reference)
                return std::nullopt;
            auto raw = node_text(*reference, text);
            if (!raw)
                return std::nullopt;
            return std::string(kind.substr(std::strlen("create_"))) + " " + std::string(*raw);
        }
        if (kind == "create_index")
            return labelled("index {}", field(node, "column", text));
        return std::nullopt;
    case L::C:
    case L::Cpp:
        if (kind == "enum_specifier")
            return labelled("enum {}", name());
        if (kind == "class_specifier")
            return labelled("class {}", name());
        if (kind == "struct_specifier")
            return labelled("struct {}", name());
        if (kind == "namespace_definition")
            return labelled("namespace {}", name());
        if (kind == "function_definition")
            return labelled("{}()", c_declarator_name(node, text));
        return std::nullopt;
    case L::Swift:
        if (kind == "class_declaration")
            return name();
        if (kind == "function_declaration")
            return labelled("func {}", name());
        if (kind == "protocol_declaration")
            return labelled("protocol {}", name());
        return std::nullopt;
    case L::Java:
        if (kind == "enum_declaration")
            return labelled("enum {}", name());
        if (kind == "class_declaration")
            return labelled("class {}", name());
        if (kind == "interface_declaration")
            return labelled("interface {}", name());
        if (is_one_of(kind, "method_declaration", "constructor_declaration"))
            return labelled("{}()", name());
        return std::nullopt;
    default:
        if (ends_with_any(kind, {"_definition", "_declaration", "_item"}))
            return name();
        return std::nullopt;
    }
}

std::optional<std::string> symbol_path(TSNode root, std::string_view text, LanguageId language,
                                       std::size_t start_offset, std::size_t end_offset) {
    std::size_t end = std::min(std::max(start_offset, end_offset), text.size());
    std::size_t start = std::min(start_offset, end);
    TSNode node = ts_node_descendant_for_byte_range(root, static_cast<uint32_t>(start),
                                                    static_cast<uint32_t>(end));
    if (ts_node_is_null(node))
        return std::nullopt;
    std::vector<std::string> labels;
    bool php = language == L::Php || language == L::PhpOnly;
    while (!ts_node_is_null(node)) {
        if (auto label = definition_label(node, text, language))
            labels.push_back(std::move(*label));
        TSNode parent = ts_node_parent(node);
        if (php && !ts_node_is_null(parent) && ts_node_eq(parent, root) &&
            kind_of(node) != "namespace_definition") {
            for (TSNode sibling = ts_node_prev_named_sibling(node); !ts_node_is_null(sibling);
                 sibling = ts_node_prev_named_sibling(sibling)) {
                if (kind_of(sibling) != "namespace_definition")
                    continue;
                if (!child_by_field(sibling, "body"))
                    if (auto name = field(sibling, "name", text))
                        labels.push_back("namespace " + *name);
                break;
            }
        }
        node = parent;
    }
    if (labels.empty())
        return std::nullopt;
    std::string out;
    const std::string* previous = nullptr;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        if (previous && *previous == *it)
            continue;
        if (!out.empty())
            out += " \u203A ";
        out += *it;
        previous = &*it;
    }
    return out;
}

} // namespace kiv::syntax::symbols
