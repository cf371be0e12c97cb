/*
 * Works out one editor's final state again from scratch and compares the two. The text is matched
 * against the separately kept string first, because the later stages parse the buffer itself and
 * would agree even on wrong text. A new highlighter then parses the buffer to completion, and its
 * tree and spans serve as the reference for the incremental ones. The first difference ends the
 * check with a message that tells the stage.
 */
#include "diagnostics/driver.h"

#include <tree_sitter/api.h>

#include <chrono>

namespace kiv::diagnostics::driver {

using syntax::highlighter::Highlighter;

namespace {

bool same_point(TSPoint a, TSPoint b) {
    return a.row == b.row && a.column == b.column;
}

// Rows and columns are compared as well as byte offsets, since an incremental edit could shift the
// bytes correctly and still leave a stale point.
bool same_node(TSNode a, TSNode b) {
    return ts_node_symbol(a) == ts_node_symbol(b) &&
           ts_node_start_byte(a) == ts_node_start_byte(b) &&
           ts_node_end_byte(a) == ts_node_end_byte(b) &&
           same_point(ts_node_start_point(a), ts_node_start_point(b)) &&
           ts_node_has_error(a) == ts_node_has_error(b) &&
           ts_node_is_missing(a) == ts_node_is_missing(b) &&
           same_point(ts_node_end_point(a), ts_node_end_point(b));
}

// Both trees walked in pre-order in lockstep.
bool same_tree(const TSTree* a, const TSTree* b) {
    TSTreeCursor x = ts_tree_cursor_new(ts_tree_root_node(a));
    TSTreeCursor y = ts_tree_cursor_new(ts_tree_root_node(b));
    bool equal = true;
    for (;;) {
        if (!same_node(ts_tree_cursor_current_node(&x), ts_tree_cursor_current_node(&y))) {
            equal = false;
            break;
        }
        // Both cursors move before the results are compared, so they stay in step; a child on one
        // side alone means the shapes differ.
        bool cx = ts_tree_cursor_goto_first_child(&x), cy = ts_tree_cursor_goto_first_child(&y);
        if (cx != cy) {
            equal = false;
            break;
        }
        if (cx)
            continue;
        bool done = false;
        // After a leaf, climbs until some ancestor has a next sibling. The root has neither
        // sibling nor parent, which ends the walk; done carries that out of the inner loop.
        for (;;) {
            bool sx = ts_tree_cursor_goto_next_sibling(&x),
                 sy = ts_tree_cursor_goto_next_sibling(&y);
            if (sx != sy) {
                equal = false;
                done = true;
                break;
            }
            if (sx)
                break;
            bool px = ts_tree_cursor_goto_parent(&x), py = ts_tree_cursor_goto_parent(&y);
            if (px != py) {
                equal = false;
                done = true;
                break;
            }
            if (!px) {
                done = true;
                break;
            }
        }
        if (done)
            break;
    }
    ts_tree_cursor_delete(&x);
    ts_tree_cursor_delete(&y);
    return equal;
}

} // namespace

Status verify(Snapshot s) {
    // 1. The text, chunk by chunk.
    {
        std::size_t at = 0;
        bool equal = true;
        for (auto cursor = s.buffer.text.chunks(0); equal && cursor.valid(); cursor.next()) {
            std::string_view chunk = cursor.chunk().text;
            // The subtraction cannot wrap: at stays within the text while equal holds, and the
            // loop stops once it does not.
            if (s.text.size() - at < chunk.size() || s.text.compare(at, chunk.size(), chunk) != 0)
                equal = false;
            at += chunk.size();
        }
        // The length test catches a buffer that is a mere prefix: "ab" against "abc" passes its
        // chunks but leaves at as 2, not 3.
        if (!equal || at != s.text.size())
            return fail("final text did not match the independent edit model");
    }
    // 2. A fresh parse on this thread.
    Highlighter fresh = Highlighter::new_blocking(s.language);
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        // Both the main parse and the injections must finish before the tree and highlights are
        // read. The time limit is tested between attempts, so one long attempt is not cut short.
        if (fresh.update(s.buffer) && !fresh.continue_injections())
            break;
        if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(30))
            return fail("fresh syntax validation timed out");
    }
    // 3, 4. The trees.
    if (!fresh.tree())
        return fail("fresh parser produced no tree");
    if (!same_tree(s.tree.get(), fresh.tree()))
        return fail("incremental tree differs from a fresh parse");
    // 5. The highlight windows.
    for (const auto& [range, spans] : s.highlights)
        if (fresh.highlights(range, s.buffer) != spans)
            return fail("incremental highlights differ from fresh highlights");
    return ok();
}

} // namespace kiv::diagnostics::driver
