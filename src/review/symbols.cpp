/*
 * Finds the enclosing definition of each hunk by parsing full file texts with tree-sitter, and
 * moves the active row between hunks whose definitions differ. `compute_symbols` takes only its
 * arguments and returns a `SymbolResult`, so it can run away from the view; `install_symbols` then
 * puts that result into a copy of the load it was computed for. From there `symbol_at` and
 * `symbol_row` look symbols up by file and hunk index, which is why a result must never be joined
 * to a different load.
 */
#include "review/symbols.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/blobs.h"
#include "git/object_id.h"
#include "git/repository.h"
#include "git/run.h"
#include "review/checkout.h"
#include "review/progress.h"
#include "review/view_state.h"
#include "syntax/cache.h"
#include "syntax/language.h"
#include "syntax/symbols.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <memory>

namespace kiv::review::diff_view {

using git::diff::LineKind;

namespace {

// Drops a carriage return only when a line feed follows, so `a\r\nb\rc` becomes `a\nb\rc`. An
// absent text stays absent.
void strip_cr_before_lf(std::optional<std::string>& text) {
    if (!text)
        return;
    std::string out;
    out.reserve(text->size());
    for (std::size_t i = 0; i < text->size(); ++i)
        if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n'))
            out += (*text)[i];
    *text = std::move(out);
}

// The 1-based line the symbol of `hunk` is looked up at on one side.
std::uint64_t lookup_line(const git::diff::Hunk& hunk, bool new_side) {
    const LineKind wanted = new_side ? LineKind::Added : LineKind::Removed;
    for (const auto& line : hunk.lines)
        if (line.kind == wanted) {
            const auto& number = new_side ? line.new_line : line.old_line;
            if (number)
                return *number;
            // Only the first line of the wanted kind counts; if it has no number, the hunk's start
            // is used.
            break;
        }
    return new_side ? hunk.new_start : hunk.old_start;
}

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

// Parses the text once and looks up every hunk of the file in that one tree. With no grammar, an
// unsupported one or a failed parse, it adds nothing.
void add_file_symbols(const git::diff::FileDiff& file, std::size_t index, std::string_view text,
                      bool new_side, std::map<HunkIndex, std::string>& out) {
    const syntax::LanguageId language = syntax::language_for_path(progress::file_path(file));
    syntax::GrammarRef grammar = syntax::cache::grammar(language);
    if (!grammar || !grammar->language)
        return;
    // Grammars outside ABI versions 13 to 15 are passed over, so their files simply have no
    // symbols.
    const std::uint32_t version = ts_language_abi_version(grammar->language);
    if (version < 13 || version > 15)
        return;
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    if (!ts_parser_set_language(parser.get(), grammar->language))
        return;
    std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
        parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
    if (!tree)
        return;
    // Byte offset at which each line starts: `ab\ncd` gives 0 and 3.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            starts.push_back(i + 1);
    const TSNode root = ts_tree_root_node(tree.get());
    for (std::size_t j = 0; j < file.hunks.size(); ++j) {
        const std::uint64_t number =
            std::max<std::uint64_t>(lookup_line(file.hunks[j], new_side), 1);
        const std::size_t q = static_cast<std::size_t>(number - 1);
        const std::size_t start = q < starts.size() ? starts[q] : text.size();
        std::size_t end = q + 1 < starts.size() ? starts[q + 1] - 1 : text.size();
        end = std::max(end, start);
        if (auto path = syntax::symbols::symbol_path(root, text, language, start, end))
            out[{index, j}] = std::move(*path);
    }
}

} // namespace

// For a request, the base becomes the merge base and each new text has to match the head commit;
// other sources use the trimmed revision as it is. An early return gives an empty result, and a
// file that fails a check is left out alone.
SymbolResult compute_symbols(const fs::path& root, const DiffSource& source,
                             std::span<const git::diff::FileDiff> files,
                             const std::optional<std::string>& head, std::string_view revision) {
    const fs::path dir = git::toplevel(root).value_or(root);
    SymbolResult out;
    std::string base(trim(revision));
    std::optional<std::string> checked_head;
    if (const auto* request = std::get_if<RequestSource>(&source)) {
        if (!head)
            return out;
        // Ids from the code host reach git only as plain object ids.
        const std::string id(trim(*head));
        if (!git::is_object_id(id) || !git::is_object_id(base))
            return out;
        // Fetches only if the head commit is not in the local repository and the request's remote
        // is still the origin. The fetch result is ignored because `merge-base` below fails anyway
        // when the commit is still absent.
        if (!git::run(dir, {"cat-file", "-e", "--end-of-options", id + "^{commit}"}) &&
            request->remote && origin_still(dir, request->remote))
            (void)fetch_request_head(dir, *request);
        auto merge_base = git::run(dir, {"merge-base", "--end-of-options", base, id});
        if (!merge_base)
            return out;
        base = std::string(trim(*merge_base));
        checked_head = id;
    }
    std::vector<std::optional<result::TextPair>> all_texts =
        result::files_texts(dir, source, files, base);
    // A request's new texts must be those of its head commit: one batch reads them all.
    std::vector<std::optional<std::string>> at_head(files.size());
    if (checked_head) {
        std::vector<std::string> names;
        // Maps each blob back to its file, since files without a new text are not asked for. If
        // files 0 and 2 are asked for, `named` is {0, 2} and blob 1 goes to file 2.
        std::vector<std::size_t> named;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (all_texts[i] && all_texts[i]->second) {
                names.push_back(*checked_head + ":" +
                                text::utf8::sanitize(progress::file_path(files[i])));
                named.push_back(i);
            }
        std::vector<std::optional<std::string>> blobs = git::read_blobs(dir, names);
        for (std::size_t k = 0; k < named.size(); ++k)
            if (blobs[k])
                at_head[named[k]] = text::utf8::sanitize(*blobs[k]);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        std::optional<result::TextPair>& texts = all_texts[i];
        if (!texts)
            continue;
        auto& [old_text, new_text] = *texts;
        // A file whose text differs from the head commit, or cannot be read there, gets neither
        // texts nor symbols: its line numbers could not be relied on to fit the hunks.
        if (checked_head && new_text && (!at_head[i] || *at_head[i] != *new_text))
            continue;
        // Comes after the comparison above, because the text read at the head still has its
        // carriage returns and a file with CRLF endings would never match.
        strip_cr_before_lf(old_text);
        strip_cr_before_lf(new_text);
        const bool new_side = new_text.has_value();
        // A deleted file has only an old text, so that is parsed and its hunks are looked up by
        // old line numbers. The copy is taken before `texts` is moved away.
        const std::string parse_text = new_text ? *new_text : old_text.value_or("");
        out.texts[i] = std::move(*texts);
        add_file_symbols(file, i, parse_text, new_side, out.symbols);
    }
    return out;
}

std::optional<std::string> symbol_at(std::span<const Row> rows, const Loaded* loaded,
                                     std::size_t row) {
    if (!loaded || rows.empty())
        return std::nullopt;
    for (std::size_t i = std::min(row, rows.size() - 1) + 1; i-- > 0;) {
        if (rows[i].as<Row::File>())
            return std::nullopt;
        if (const auto* hunk = rows[i].as<Row::Hunk>()) {
            auto found = loaded->symbols.find({hunk->file, hunk->hunk});
            if (found == loaded->symbols.end())
                return std::nullopt;
            return found->second;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> symbol_row(std::span<const Row> rows, const Loaded* loaded,
                                      std::size_t active, Direction direction) {
    if (!loaded)
        return std::nullopt;
    const std::optional<std::string> current = symbol_at(rows, loaded, active);
    // A hunk without a symbol is never a stop. When the active row has none, any hunk with a
    // symbol counts as different.
    auto differs = [&](std::size_t file, std::size_t hunk) {
        auto found = loaded->symbols.find({file, hunk});
        return found != loaded->symbols.end() && (!current || found->second != *current);
    };
    auto candidate = [&](std::size_t i) {
        if (const auto* hunk = rows[i].as<Row::Hunk>())
            return differs(hunk->file, hunk->hunk);
        // A rendered Markdown file stands for its hunks.
        if (const auto* rendered = rows[i].as<Row::Rendered>();
            rendered && rendered->file < loaded->files.size())
            for (std::size_t h = 0; h < loaded->files[rendered->file].hunks.size(); ++h)
                if (differs(rendered->file, h))
                    return true;
        return false;
    };
    if (direction == Direction::Forward) {
        for (std::size_t i = active + 1; i < rows.size(); ++i)
            if (candidate(i))
                return i;
    } else {
        // Starts one row before `active`, and an index beyond the end is cut to the row count, so
        // the search then begins at the last row.
        for (std::size_t i = std::min(active, rows.size()); i-- > 0;)
            if (candidate(i))
                return i;
    }
    return std::nullopt;
}

// --- the view's side --------------------------------------------------------------------------

std::optional<std::string> DiffViewState::symbol_at(std::size_t row) const {
    return diff_view::symbol_at(rows(), loaded().get(), row);
}

bool DiffViewState::jump_symbol(Direction direction) {
    std::optional<std::size_t> row = symbol_row(rows(), loaded().get(), active(), direction);
    if (!row)
        return false;
    activate_at_top(*row);
    return true;
}

bool DiffViewState::install_symbols(SymbolResult result, std::uint64_t load_generation,
                                    const std::shared_ptr<const Loaded>& record) {
    // Only the record the job was started for may take its result: a refresh or any other
    // replacement of the load makes it stale.
    if (generation() != load_generation || !loaded() || loaded() != record)
        return false;
    // The shown load is const and shared with others who may still be reading it, so the symbols
    // go into a copy that replaces it.
    auto next = std::make_shared<Loaded>(*record);
    next->symbols = std::move(result.symbols);
    next->texts = std::move(result.texts);
    next->enriched = true;
    loader_.show(std::move(next));
    // The rows were built from the replaced load, so they are built again from the one now shown.
    rebuild_rows();
    return true;
}

} // namespace kiv::review::diff_view
