// The editor's side of the find bar: keeping matches fresh (at once or in the background),
// navigation, replacing, the bar's inputs and Cancel.
#include "editor/editor.h"

#include "gui/window.h"

namespace kiv::editor {

namespace {
// Keeps an editor's list of search matches in step with its text and uses it to move the selection
// and to replace. search.matched_revision records which buffer revision the list describes, and
// invalidate_search marks it STALE when the query or an option changes. Text shorter than
// BACKGROUND_SEARCH_BYTES is searched at once; for longer text refresh_search starts a job whose
// result lands only if the revision and search_generation it began with still hold. Navigation and
// replacing first call update_search_matches, so they work on matches of the present text even
// while a job is running.
void emit(gui::Context<Editor>& cx, EditorEvent::Kind kind) {
    cx.emit(EditorEvent{kind, nullptr, 0, 0, {}});
}
} // namespace

// Takes over a result from either the direct or the background search. The caller sets
// matched_revision itself.
void Editor::apply_matches(MatchResult result) {
    search.matches = std::move(result.ranges);
    search.capped = result.capped;
    search.error = std::move(result.error);
    // The current match is an index, so a shorter list can leave it out of range: index 4 is
    // dropped when only three matches remain.
    if (search.current && *search.current >= search.matches.size())
        search.current.reset();
}

// Searches on the calling thread, whatever the size of the text. The revision is the only test for
// freshness, so a changed query or option goes unnoticed here unless invalidate_search ran first.
void Editor::update_search_matches() {
    if (search.matched_revision == doc_.buffer_.revision)
        return;
    search.matched_revision = doc_.buffer_.revision;
    // Whatever a background job is computing now describes an older request.
    ++search_generation;
    search_job_.reset();
    std::string text = doc_.buffer_.text.to_string();
    apply_matches(
        compute_matches(text, search.query, search.match_case, search.whole_word, search.regex));
}

void Editor::refresh_search(gui::Context<Editor>& cx) {
    if (search.matched_revision == doc_.buffer_.revision)
        return;
    if (doc_.buffer_.len() < BACKGROUND_SEARCH_BYTES) {
        update_search_matches();
        return;
    }
    // A job for this revision and generation is already running. Starting another would raise the
    // generation and so discard the first one's result; repeated calls could then keep any result
    // from landing.
    if (search_job_ && search_job_->first == doc_.buffer_.revision &&
        search_job_->second == search_generation)
        return;
    start_background_search(cx);
}

void Editor::start_background_search(gui::Context<Editor>& cx) {
    // `matched_revision` stays stale until the result lands, so navigation and replacing in the
    // meantime recompute synchronously instead of acting on the matches of an older request.
    std::uint64_t generation = ++search_generation;
    std::uint64_t revision = doc_.buffer_.revision;
    search_job_ = {revision, generation};
    // The job gets its own copies of the text, query and options, because the editor may change
    // while it runs.
    auto job = cx->background(
        [text = doc_.buffer_.text.to_string(), query = search.query, match_case = search.match_case,
         whole = search.whole_word,
         regex = search.regex] { return compute_matches(text, query, match_case, whole, regex); });
    // The task holds the editor weakly, so a long search does not keep a closed editor alive.
    cx.spawn([job = std::move(job), generation,
              revision](gui::WeakEntity<Editor> self, gui::AppRef app) mutable -> gui::Task<void> {
          MatchResult result = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              return self.update(a, [&](Editor& e, gui::Context<Editor>& c) {
                  // Anything may have happened during the wait. An edit changes the revision and a
                  // new query or option changes the generation; a job begun at generation 7 is
                  // dropped once set_query has made it 8. search_job_ is left alone in that case,
                  // since it may already describe a newer job.
                  if (e.search_generation != generation || e.buffer().revision != revision)
                      return;
                  e.search_job_.reset();
                  // The list counts as fresh from here on, and it has to be in place before the
                  // jump below reads it.
                  e.search.matched_revision = revision;
                  e.apply_matches(std::move(result));
                  if (e.search.jump_pending) {
                      // Cleared first so that one change of the query causes one jump, not one for
                      // each later result.
                      e.search.jump_pending = false;
                      e.jump_to_first_match(c);
                  }
                  c.notify();
              });
          });
      }).detach();
}

// The current index counts from zero and is shown from one: index 2 of 40 matches gives "3/40", no
// current match gives "0/40", and a capped list gives "3/40+".
std::string Editor::match_counter() const {
    if (search.matches.empty())
        return "No matches";
    std::string out = std::to_string(search.current ? *search.current + 1 : 0) + "/" +
                      std::to_string(search.matches.size());
    if (search.capped)
        out += "+";
    return out;
}

// Only marks the list as outdated; the old matches stay until the caller follows up with
// update_search_matches or refresh_search.
void Editor::invalidate_search() {
    search.matched_revision = STALE;
    // A job in flight was started for the old query or options; its result must not land.
    ++search_generation;
    search_job_.reset();
}

// Runs on each text change of the query input. Short text is searched and jumped in at once, while
// long text keeps its old matches until the job lands.
void Editor::set_query(std::string query, gui::Context<Editor>& cx) {
    search.query = std::move(query);
    invalidate_search();
    if (doc_.buffer_.len() < BACKGROUND_SEARCH_BYTES) {
        update_search_matches();
        jump_to_first_match(cx);
    } else {
        // There is nothing to jump to yet, so the wish is left as a flag for the landing result to
        // pick up.
        search.jump_pending = true;
        refresh_search(cx);
    }
}

void Editor::open_search(bool replace, gui::Window* window, gui::Context<Editor>& cx) {
    search_open = true;
    replace_open = replace;
    std::optional<std::string> seed;
    text::Selection p = selections.primary();
    // Only a selection within a single line becomes the query, as the query input is a single-line
    // editor. A caret or a selection over several lines leaves the earlier query in place.
    if (!p.is_caret() &&
        doc_.buffer_.text.line_of_offset(p.start()) == doc_.buffer_.text.line_of_offset(p.end()))
        seed = doc_.buffer_.text.text_in(p.start(), p.end());
    // Both inputs are created together on the first opening and kept afterwards, so testing one of
    // them is enough and the last query survives closing the bar.
    if (!query_input) {
        auto make_input = [&](const char* placeholder_text) {
            auto input = Editor::create(cx.app(), text::Buffer(), syntax::LanguageId::PlainText,
                                        EditorMode::single_line(), window);
            input.update(cx.app(), [&](Editor& e, gui::Context<Editor>&) {
                e.set_placeholder(placeholder_text);
            });
            return input;
        };
        query_input = make_input("Search");
        replacement_input = make_input("Replace");
        search_subscriptions.clear();
        search_subscriptions.push_back(cx.subscribe<EditorEvent>(
            *query_input, [](Editor& me, const gui::Entity<Editor>& input, const EditorEvent& ev,
                             gui::Context<Editor>& c) {
                switch (ev.kind) {
                case EditorEvent::TextChanged:
                    me.set_query(input.read(c.app()).text(), c);
                    break;
                case EditorEvent::Submitted:
                    me.find_next_match(c);
                    break;
                case EditorEvent::Cancelled:
                    // The event carries no window, so close_search cannot move the focus itself
                    // and leaves a request instead.
                    me.close_search(nullptr, c);
                    break;
                default:
                    break;
                }
            }));
        search_subscriptions.push_back(cx.subscribe<EditorEvent>(
            *replacement_input, [](Editor& me, const gui::Entity<Editor>&, const EditorEvent& ev,
                                   gui::Context<Editor>& c) {
                if (ev.kind == EditorEvent::Submitted)
                    me.replace_next_from_bar(c);
                else if (ev.kind == EditorEvent::Cancelled)
                    me.close_search(nullptr, c);
            }));
    }
    query_input->update(cx.app(), [&](Editor& input, gui::Context<Editor>& c) {
        if (seed) {
            std::vector<Range> before;
            for (const auto& s : input.selections.selections)
                before.push_back({s.start(), s.end()});
            (void)input.doc_.buffer_.set_text(*seed, std::move(before));
            // The old selection may lie past the end of the shorter new text, for example a caret
            // at 20 when the seed has three bytes, so it is reset before after_edit runs.
            input.selections.set_single(text::Selection::caret(0));
            input.after_edit(c);
        }
        // The whole query is selected, so that typing replaces it.
        input.selections.set_single({0, input.buffer().len(), std::nullopt});
        input.autoscroll = false;
        c.emit(EditorEvent{EditorEvent::SelectionsChanged, nullptr, 0, 0, {}});
        c.notify();
    });
    // Read straight from the input, so the search below needs no event from it and also works when
    // there was no seed.
    search.query = query_input->read(cx.app()).text();
    invalidate_search();
    update_search_matches();
    // Without a window the bar opens but the focus stays where it is.
    if (window) {
        const auto& target = replace ? *replacement_input : *query_input;
        target.read(cx.app()).focus_handle.focus(*window);
    }
    cx.notify();
}

// The query, the inputs and the match list are kept; only the current match is forgotten.
void Editor::close_search(gui::Window* window, gui::Context<Editor>& cx) {
    search_open = false;
    search.current.reset();
    if (window)
        focus_handle.focus(*window);
    else
        focus_requested = true;
    // Focus stayed within the editor while the bar had it, so no focus-in restarts the blink:
    // show a solid caret now.
    restart_blink(cx);
    cx.notify();
}

// The option is passed as a pointer to member, such as &SearchState::regex, so one method serves
// each of the flags.
void Editor::toggle_search_option(bool SearchState::*option, gui::Context<Editor>& cx) {
    search.*option = !(search.*option);
    invalidate_search();
    update_search_matches();
    cx.notify();
}

namespace {
// Needs i to be a valid index; the callers return early on an empty list. The caret ends up at the
// end of the match, and autoscroll brings it into view.
void select_match(Editor& e, std::size_t i) {
    e.search.current = i;
    const Range m = e.search.matches[i];
    e.selections.set_single({m.start, m.end, std::nullopt});
    e.autoscroll = true;
}
} // namespace

void Editor::find_next_match(gui::Context<Editor>& cx) {
    update_search_matches();
    if (search.matches.empty())
        return;
    std::size_t end = selections.primary().end();
    std::size_t i = 0;
    // Takes the first match starting at or after the end of the selection, else wraps to the first
    // of all. With matches at 0-3, 10-13 and 20-23, the selection 10-13 leads to 20-23, and 20-23
    // leads back to 0-3.
    for (std::size_t k = 0; k < search.matches.size(); ++k)
        if (search.matches[k].start >= end) {
            i = k;
            break;
        }
    select_match(*this, i);
    restart_blink(cx);
    emit(cx, EditorEvent::SelectionsChanged);
    cx.notify();
}

void Editor::find_previous(gui::Context<Editor>& cx) {
    update_search_matches();
    if (search.matches.empty())
        return;
    std::size_t start = selections.primary().start();
    std::size_t i = search.matches.size() - 1;
    // Walks from the back to the nearest match starting before the selection, else keeps the last
    // one. With matches at 0-3, 10-13 and 20-23, the selection 0-3 wraps to 20-23.
    for (std::size_t k = search.matches.size(); k-- > 0;)
        if (search.matches[k].start < start) {
            i = k;
            break;
        }
    select_match(*this, i);
    restart_blink(cx);
    emit(cx, EditorEvent::SelectionsChanged);
    cx.notify();
}

void Editor::jump_to_first_match(gui::Context<Editor>& cx) {
    if (search.matches.empty()) {
        search.current.reset();
        cx.notify();
        return;
    }
    std::size_t start = selections.primary().start();
    std::size_t i = 0;
    // Compares with the start of the selection, not its end, so a growing query stays in place:
    // with "fo" selected at 10-12, typing another "o" finds "foo" at 10-13 again.
    for (std::size_t k = 0; k < search.matches.size(); ++k)
        if (search.matches[k].start >= start) {
            i = k;
            break;
        }
    select_match(*this, i);
    cx.notify();
}

// Replaces only when the primary selection is exactly a match; otherwise it just moves to the next
// match, which a second call then replaces.
void Editor::replace_next_from_bar(gui::Context<Editor>& cx) {
    std::string r = replacement_input ? replacement_input->read(cx.app()).text() : "";
    update_search_matches();
    text::Selection p = selections.primary();
    for (const Range& m : search.matches) {
        if (m.start == p.start() && m.end == p.end()) {
            doc_.buffer_.last_edit_at.reset();
            apply_edits({Edit{m, r}}, EditKind::Other, cx);
            // The caret goes behind the new text, so the following search cannot find a match
            // inside it: six bytes put in at 10 leave the caret at 16.
            selections.set_single(
                text::Selection::caret(std::min(m.start + r.size(), doc_.buffer_.len())));
            break;
        }
        // Matches are expected in ascending order, so none further on can equal the selection.
        if (m.start > p.start())
            break;
    }
    find_next_match(cx);
}

void Editor::replace_all_from_bar(gui::Context<Editor>& cx) {
    std::string r = replacement_input ? replacement_input->read(cx.app()).text() : "";
    update_search_matches();
    if (search.matches.empty())
        return;
    // The shown list stops at the cap; replacing all must reach every match, so a capped list is
    // recomputed without a limit.
    std::vector<Range> targets;
    if (search.capped)
        targets = compute_matches(doc_.buffer_.text.to_string(), search.query, search.match_case,
                                  search.whole_word, search.regex, 0)
                      .ranges;
    else
        targets = search.matches;
    std::vector<Edit> edits;
    edits.reserve(targets.size());
    // The ranges all refer to the text before any replacement, and the edits are handed over as
    // one batch, so no shifting is done here.
    for (const Range& m : targets)
        edits.push_back({m, r});
    doc_.buffer_.last_edit_at.reset();
    edit_remapped(std::move(edits), cx);
    doc_.buffer_.last_edit_at.reset();
}

// Each call undoes one layer: first the search bar, then the extra selections, then the selected
// range. Only when none of these is left does a multi-line editor report Cancelled.
void Editor::cancel(gui::Context<Editor>& cx) {
    if (doc_.mode_.is_single_line()) {
        // A single-line editor leaves the decision to its owner; for the bar's inputs, the
        // subscriptions made in open_search close the bar.
        emit(cx, EditorEvent::Cancelled);
        return;
    }
    if (search_open) {
        search_open = false;
        search.current.reset();
        cx.notify();
        return;
    }
    if (selections.size() > 1) {
        selections.set_single(selections.primary());
        selection_changed(cx);
        return;
    }
    text::Selection s = selections.primary();
    if (!s.is_caret()) {
        // The caret stays at the moving end: a selection with anchor 4 and head 9 collapses to 9.
        selections.set_single(text::Selection::caret(s.head));
        selection_changed(cx);
        return;
    }
    emit(cx, EditorEvent::Cancelled);
}

} // namespace kiv::editor
