/*
 * Turns syntax nodes into short labels such as "fn main" and joins the labels around a position
 * into a path. symbol_path finds the smallest node that covers a byte range, climbs through its
 * parents and asks definition_label about each one. That function first tries a per-language table
 * of node kinds, then special_label for kinds whose name needs more work to find. Names are cut
 * from the text by the tree's byte offsets, so tree and text must belong together. A missing or
 * unreadable name leads to no label, not to an error.
 */
#include "syntax/symbols.h"

#include "base/utf8.h"

#include <cstring>
#include <span>
#include <vector>

namespace kiv::syntax::symbols {
namespace {

using L = LanguageId;

std::string_view kind_of(TSNode node) {
    return ts_node_type(node);
}

// Returns a view into the text, not a copy. The bounds are checked first because the offsets come
// from the tree and could lie past the end of a text that no longer matches it.
std::optional<std::string_view> node_text(TSNode node, std::string_view text) {
    std::size_t s = ts_node_start_byte(node), e = ts_node_end_byte(node);
    if (s > e || e > text.size())
        return std::nullopt;
    std::string_view slice = text.substr(s, e - s);
    if (!text::utf8::is_valid(slice))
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

// Replaces the first "{}" only: "def self.{}" with "build" becomes "def self.build". Passes a
// missing name on as no label.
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

// Labels a section by its heading, which has to be the first named child; a section that opens
// with anything else has no label. "## Setup ##" loses its leading marks, then the space, then the
// closing marks and the last space, which leaves "Setup".
std::optional<std::string> markdown_heading(TSNode section, std::string_view text) {
    if (ts_node_named_child_count(section) == 0)
        return std::nullopt;
    TSNode first = ts_node_named_child(section, 0);
    if (!kind_of(first).ends_with("_heading"))
        return std::nullopt;
    auto raw = node_text(first, text);
    if (!raw)
        return std::nullopt;
    std::string_view t = text::utf8::trim(*raw);
    while (t.starts_with('#'))
        t.remove_prefix(1);
    t = text::utf8::trim(t);
    while (t.ends_with('#'))
        t.remove_suffix(1);
    t = text::utf8::trim(t);
    // A heading made of marks alone, such as "##", names nothing.
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

} // namespace

// Trimmed text of a named field. A field that is present but empty counts as missing, so labels
// never end in a blank name.
std::optional<std::string> field(TSNode node, const char* name, std::string_view text) {
    auto child = child_by_field(node, name);
    if (!child)
        return std::nullopt;
    auto raw = node_text(*child, text);
    if (!raw)
        return std::nullopt;
    std::string_view trimmed = text::utf8::trim(*raw);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Looks at direct children only, anonymous tokens included, and returns the first match.
std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind) {
    uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_child(node, i);
        if (kind_of(child) == kind)
            return child;
    }
    return std::nullopt;
}

// In C the name sits inside nested declarators. For "int *f(int)" the loop goes from the pointer
// declarator to the function declarator and stops at the identifier "f". A node of any other kind
// ends the descent and its whole text is the name, so a qualified "Foo::bar" stays complete.
std::optional<std::string> c_declarator_name(TSNode node, std::string_view text) {
    auto current = child_by_field(node, "declarator");
    if (!current)
        return std::nullopt;
    while (is_one_of(kind_of(*current), "pointer_declarator", "function_declarator",
                     "reference_declarator", "parenthesized_declarator")) {
        auto next = child_by_field(*current, "declarator");
        // Some wrappers have no "declarator" field; the first named child is entered instead.
        if (!next && ts_node_named_child_count(*current) > 0)
            next = ts_node_named_child(*current, 0);
        if (!next)
            return std::nullopt;
        current = next;
    }
    auto raw = node_text(*current, text);
    if (!raw)
        return std::nullopt;
    return std::string(text::utf8::trim(*raw));
}

namespace {

// A node kind labelled by its "name" field put into `format` ("{}" alone: the bare name).
struct KindLabel {
    std::string_view kind;
    // Must contain "{}": labelled searches for it without a check, and replacing at a position
    // that was not found throws.
    const char* format;
};

// The kinds here and in the tables below are node names of each language's grammar and have to
// match them exactly; a misspelt one is never found and gives no warning.
constexpr KindLabel rust_labels[] = {
    {"mod_item", "mod {}"},           {"enum_item", "enum {}"},
    {"type_item", "type {}"},         {"union_item", "union {}"},
    {"trait_item", "trait {}"},       {"const_item", "const {}"},
    {"struct_item", "struct {}"},     {"static_item", "static {}"},
    {"function_item", "fn {}"},       {"function_signature_item", "fn {}"},
    {"macro_definition", "macro {}"},
};
constexpr KindLabel go_labels[] = {
    {"method_declaration", "func {}"},
    {"function_declaration", "func {}"},
};
// Ruby's, which Corvane shares.
constexpr KindLabel ruby_labels[] = {
    {"class", "class {}"},
    {"module", "module {}"},
    {"enum", "enum {}"},
    {"method", "def {}"},
    {"singleton_method", "def self.{}"},
};
constexpr KindLabel python_labels[] = {
    {"class_definition", "class {}"},
    {"function_definition", "def {}"},
};
constexpr KindLabel php_labels[] = {
    {"enum_declaration", "enum {}"},          {"class_declaration", "class {}"},
    {"trait_declaration", "trait {}"},        {"interface_declaration", "interface {}"},
    {"namespace_definition", "namespace {}"}, {"function_definition", "function {}"},
    {"method_declaration", "{}()"},
};
constexpr KindLabel script_labels[] = {
    {"enum_declaration", "enum {}"},
    {"class_declaration", "class {}"},
    {"abstract_class_declaration", "class {}"},
    {"interface_declaration", "interface {}"},
    {"type_alias_declaration", "type {}"},
    {"function_declaration", "function {}"},
    {"generator_function_declaration", "function {}"},
    {"method_definition", "{}()"},
};
constexpr KindLabel c_labels[] = {
    {"enum_specifier", "enum {}"},
    {"class_specifier", "class {}"},
    {"struct_specifier", "struct {}"},
    {"namespace_definition", "namespace {}"},
};
// The Swift grammar uses class_declaration for structs, enums and extensions too, so the bare name
// is shown without a keyword.
constexpr KindLabel swift_labels[] = {
    {"class_declaration", "{}"},
    {"function_declaration", "func {}"},
    {"protocol_declaration", "protocol {}"},
};
constexpr KindLabel java_labels[] = {
    {"enum_declaration", "enum {}"},           {"class_declaration", "class {}"},
    {"interface_declaration", "interface {}"}, {"method_declaration", "{}()"},
    {"constructor_declaration", "{}()"},
};

// A language without a table gets an empty span, which sends its nodes straight to special_label.
std::span<const KindLabel> kind_labels(LanguageId language) {
    switch (language) {
    case L::Rust:
        return rust_labels;
    case L::Go:
        return go_labels;
    case L::Ruby:
    case L::Corvane:
        return ruby_labels;
    case L::Python:
        return python_labels;
    case L::Php:
    case L::PhpOnly:
        return php_labels;
    case L::JavaScript:
    case L::TypeScript:
    case L::Tsx:
        return script_labels;
    case L::C:
    case L::Cpp:
        return c_labels;
    case L::Swift:
        return swift_labels;
    case L::Java:
        return java_labels;
    default:
        return {};
    }
}

// Gives "impl Display for Point" when a trait is named, otherwise "impl Point".
std::optional<std::string> rust_impl_label(TSNode node, std::string_view text) {
    auto type = field(node, "type", text);
    if (!type)
        return std::nullopt;
    if (auto trait = field(node, "trait", text))
        return "impl " + *trait + " for " + *type;
    return "impl " + *type;
}

// Drops the "create_" prefix from the kind and adds the object's name, so create_table on users
// gives "table users". The kind must start with that prefix; the caller passes only such kinds.
std::optional<std::string> sql_create_label(TSNode node, std::string_view kind,
                                            std::string_view text) {
    auto reference = first_child_of_kind(node, "object_reference");
    if (!reference)
        return std::nullopt;
    auto raw = node_text(*reference, text);
    if (!raw)
        return std::nullopt;
    return std::string(kind.substr(std::strlen("create_"))) + " " + std::string(*raw);
}

// The kinds whose label is not their name in a format.
std::optional<std::string> special_label(TSNode node, std::string_view kind, std::string_view text,
                                         LanguageId language) {
    switch (language) {
    case L::Rust:
        if (kind == "impl_item")
            return rust_impl_label(node, text);
        return std::nullopt;
    case L::Go:
        if (kind == "type_declaration") {
            // The name belongs to the type_spec child, not to the declaration around it.
            auto type_spec = first_child_of_kind(node, "type_spec");
            return type_spec ? labelled("type {}", field(*type_spec, "name", text)) : std::nullopt;
        }
        return std::nullopt;
    case L::Corvane:
        if (kind == "type_alias")
            return labelled("type {}", field(node, "name", text));
        return std::nullopt;
    case L::JavaScript:
    case L::TypeScript:
    case L::Tsx:
        // Only variables that hold a function or class count as definitions: "const add = (a) =>
        // a" is labelled "add", "const n = 3" gets nothing.
        if (kind == "variable_declarator") {
            auto value = child_by_field(node, "value");
            if (!value || !is_one_of(kind_of(*value), "class", "function", "arrow_function",
                                     "function_expression"))
                return std::nullopt;
            return field(node, "name", text);
        }
        return std::nullopt;
    case L::Markdown:
        if (kind == "section")
            return markdown_heading(node, text);
        return std::nullopt;
    case L::Sql:
        if (is_one_of(kind, "create_view", "create_table", "create_trigger", "create_function"))
            return sql_create_label(node, kind, text);
        if (kind == "create_index")
            return labelled("index {}", field(node, "column", text));
        return std::nullopt;
    case L::C:
    case L::Cpp:
        // A C function has no "name" field, so its name is dug out of the declarators: "int
        // main()" gives "main()".
        if (kind == "function_definition")
            return labelled("{}()", c_declarator_name(node, text));
        return std::nullopt;
    // For these languages the table of kinds is all there is.
    case L::Ruby:
    case L::Python:
    case L::Php:
    case L::PhpOnly:
    case L::Swift:
    case L::Java:
        return std::nullopt;
    default:
        // Languages without rules of their own get a guess by the ending of the kind, with the
        // bare name as label.
        if (ends_with_any(kind, {"_definition", "_declaration", "_item"}))
            return field(node, "name", text);
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> definition_label(TSNode node, std::string_view text,
                                            LanguageId language) {
    std::string_view kind = kind_of(node);
    // A kind found in the table is final: when its name is missing, as in an anonymous struct, the
    // result is no label and special_label is not asked. A kind listed in both places would
    // therefore never reach special_label.
    for (const KindLabel& label : kind_labels(language))
        if (label.kind == kind)
            return labelled(label.format, field(node, "name", text));
    return special_label(node, kind, text, language);
}

std::optional<std::string> symbol_path(TSNode root, std::string_view text, LanguageId language,
                                       std::size_t start_offset, std::size_t end_offset) {
    // Clamps the range into the text and puts it in order. With 10 bytes of text, offsets 12 and 5
    // both become 10; with a longer text, 8 and 3 become the single point 8.
    std::size_t end = std::min(std::max(start_offset, end_offset), text.size());
    std::size_t start = std::min(start_offset, end);
    TSNode node = ts_node_descendant_for_byte_range(root, static_cast<uint32_t>(start),
                                                    static_cast<uint32_t>(end));
    if (ts_node_is_null(node))
        return std::nullopt;
    std::vector<std::string> labels;
    bool php = language == L::Php || language == L::PhpOnly;
    // Climbs until a node has no parent, so labels are gathered from the innermost outwards.
    while (!ts_node_is_null(node)) {
        if (auto label = definition_label(node, text, language))
            labels.push_back(std::move(*label));
        TSNode parent = ts_node_parent(node);
        // In PHP, "namespace App;" without a body is an earlier sibling of the code it covers, not
        // its parent, so climbing alone would miss it. Once the climb is at a top-level node, its
        // preceding siblings are searched backwards. A namespace node itself is left out, having
        // been labelled already.
        if (php && !ts_node_is_null(parent) && ts_node_eq(parent, root) &&
            kind_of(node) != "namespace_definition") {
            for (TSNode sibling = ts_node_prev_named_sibling(node); !ts_node_is_null(sibling);
                 sibling = ts_node_prev_named_sibling(sibling)) {
                if (kind_of(sibling) != "namespace_definition")
                    continue;
                // A namespace with a body covers only what is inside it, so it adds nothing to
                // code that follows.
                if (!child_by_field(sibling, "body"))
                    if (auto name = field(sibling, "name", text))
                        labels.push_back("namespace " + *name);
                // Only the nearest namespace before the node counts, with or without a body.
                break;
            }
        }
        node = parent;
    }
    if (labels.empty())
        return std::nullopt;
    std::string out;
    const std::string* previous = nullptr;
    // Walks backwards to put the outermost label first: "save()", "class User", "namespace App"
    // are printed as namespace, class, method.
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        // Equal neighbours are printed once, so x, x, y becomes x, y; equal labels with another
        // between them both stay.
        if (previous && *previous == *it)
            continue;
        if (!out.empty())
            out += " \u203A ";
        out += *it;
        // The pointer stays valid because the vector no longer changes in this loop.
        previous = &*it;
    }
    return out;
}

} // namespace kiv::syntax::symbols
