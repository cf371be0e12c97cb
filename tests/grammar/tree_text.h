#pragma once
// Text forms of syntax trees, for comparing parsers in tests.

#include <string>
#include <tree_sitter/api.h>

namespace kiv::grammar_test {

// The S-expression of a parse of `source` with `language` ("" if the language does not load).
std::string sexp(const TSLanguage* language, const std::string& source);

// One line per node, named and anonymous: depth, field, kind, byte range; catches range
// and anonymous-node differences the S-expression hides.
std::string outline(const TSLanguage* language, const std::string& source);

// Whether the parse of `source` contains an error or missing node.
bool has_error(const TSLanguage* language, const std::string& source);

// The contents of a file.
std::string read_file(const std::string& path);

} // namespace kiv::grammar_test
