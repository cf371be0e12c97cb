/*
 * Turns the inline runs of a document into styled text with clickable ranges and state chips after
 * task references. One builder produces the text, its style runs and the click targets, and both
 * drawing and measuring go through it, so they agree on the content. Drawing then picks a
 * selectable element when the style carries selection data for that text, and otherwise a plain or
 * clickable one. Clicks from either kind end in the same target handler. Offsets and run lengths
 * are in bytes throughout.
 */
#include "markdown/preview/inline.h"

#include "markdown/preview/links.h"
#include "markdown/preview/preview.h"
#include "markdown/preview/selectable.h"

#include <algorithm>
#include <cmath>

namespace kiv::markdown::preview {

using gui::Color;
using gui::TextRun;
using render::TaskRef;
using tasks::PrState;

namespace {
constexpr std::string_view NBSP = "\u00a0";

// Keeps a label of several words, such as "changes requested", from being wrapped in the middle.
std::string with_nbsp(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += NBSP;
        else
            out += c;
    }
    return out;
}

// Only a line_break run yields a line feed; one inside a run's text becomes a space. The swap is
// byte for byte, so lengths do not change.
std::string run_text(const InlineRun& run) {
    if (run.line_break)
        return "\n";
    std::string t = run.text;
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
}

// Null means that no status is recorded for the reference, which callers treat differently from a
// recorded "not found". The pointer refers into `states` and must not outlive it.
const TaskStatus* status_of(const TaskStates& states, const TaskRef& ref) {
    auto it = states.find(ref);
    return it == states.end() ? nullptr : &it->second;
}
} // namespace

// The checks run from strongest to weakest: for a commit, being on the remote beats being in head;
// for a request, merged and closed beat draft, and draft beats the review decision. A status
// holding the wrong alternative for the reference's kind reads "not found".
std::string state_text(const TaskRef& ref, const TaskStatus& status) {
    if (ref.kind == TaskRef::Kind::Commit) {
        if (const auto* c = std::get_if<TaskStatus::Commit>(&status.value))
            return c->on_remote ? "merged" : c->in_head ? "on branch" : "unmerged";
        return "not found";
    }
    const auto* r = std::get_if<TaskStatus::Request>(&status.value);
    if (!r)
        return "not found";
    switch (r->state) {
    case PrState::Merged:
        return "merged";
    case PrState::Closed:
        return "closed";
    case PrState::Open:
        break;
    }
    if (r->draft)
        return "draft";
    if (r->review_decision == "CHANGES_REQUESTED")
        return "changes requested";
    if (r->review_decision == "APPROVED")
        return "approved";
    return "open";
}

std::string repository_path(std::string_view address) {
    if (auto p = address.find("://"); p != std::string_view::npos)
        address = address.substr(p + 3);
    auto slash = address.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(address.substr(slash + 1));
}

// Builds the label from the reference alone, then refines it with the status. With a null status
// the look stays muted and its state is left unset.
RefLook ref_look(const TaskRef& ref, const TaskStatus* status, const theme::Theme& t) {
    RefLook look;
    const bool commit = ref.kind == TaskRef::Kind::Commit;
    switch (ref.kind) {
    case TaskRef::Kind::Commit:
        // substr stops at the end, so a hash shorter than 7 characters is kept whole.
        look.label = ref.text.substr(0, 7);
        break;
    case TaskRef::Kind::Pr:
        look.label = "#" + std::to_string(ref.number);
        break;
    case TaskRef::Kind::Mr:
        look.label = "!" + std::to_string(ref.number);
        break;
    case TaskRef::Kind::PrAt:
        look.label = repository_path(ref.text) + "#" + std::to_string(ref.number);
        break;
    case TaskRef::Kind::MrAt:
        look.label = repository_path(ref.text) + "!" + std::to_string(ref.number);
        break;
    }
    look.icon = commit ? "git-commit-vertical" : "git-pull-request";
    look.color = tc(t.text_muted);
    if (!status)
        return look;
    if (commit) {
        const auto* c = std::get_if<TaskStatus::Commit>(&status->value);
        if (!c) {
            look.state = "not found";
            return look;
        }
        // The hash from the status replaces the one cut from the document's text.
        look.label = c->short_hash;
        look.title = c->subject;
        if (c->on_remote) {
            look.state = "merged";
            look.icon = "git-merge";
            look.color = tc(t.success);
        } else if (c->in_head) {
            look.state = "on branch";
            look.color = tc(t.accent);
        } else {
            look.state = "unmerged";
            look.color = tc(t.warning);
        }
        return look;
    }
    const auto* r = std::get_if<TaskStatus::Request>(&status->value);
    if (!r) {
        look.state = "not found";
        return look;
    }
    look.title = r->title;
    look.state = state_text(ref, *status);
    // These tests follow the order in state_text, so that word and colour match; change both
    // together. A draft deliberately matches an empty branch: it keeps the muted colour whatever
    // its review decision.
    if (r->state == PrState::Merged) {
        look.icon = "git-merge";
        look.color = tc(t.success);
    } else if (r->state == PrState::Closed) {
        look.color = tc(t.error);
    } else if (r->draft) {
    } else if (r->review_decision == "CHANGES_REQUESTED") {
        look.color = tc(t.warning);
    } else if (r->review_decision == "APPROVED") {
        look.color = tc(t.success);
    } else {
        look.color = tc(t.accent);
    }
    return look;
}

// With the same states, and `labels` equal to `chips`, this gives the same bytes as inline_text:
// the run, a plain space, then the label between no-break spaces. A change to the chip text there
// has to be made here too, or offsets into the two texts drift apart.
std::string inline_display_text(const Runs& runs, bool labels, const TaskStates& states) {
    std::string out;
    for (const auto& run : runs) {
        out += run_text(run);
        if (!labels || states.empty() || !run.task)
            continue;
        if (const TaskStatus* s = status_of(states, *run.task)) {
            out += ' ';
            out += NBSP;
            out += with_nbsp(state_text(*run.task, *s));
            out += NBSP;
        }
    }
    return out;
}

// With a preview, the preview decides how a link or request opens. Without one, only http and
// https links that pass safe_url are opened, and a request reference does nothing.
void activate_target(const Target& target,
                     const std::optional<gui::WeakEntity<MarkdownPreview>>& preview,
                     gui::App& app) {
    if (target.kind == Target::Kind::Link) {
        if (preview) {
            (void)preview->update(app, [&](MarkdownPreview& p, gui::Context<MarkdownPreview>& cx) {
                p.open_link(target.link, cx);
            });
            return;
        }
        if ((target.link.starts_with("http://") || target.link.starts_with("https://")) &&
            safe_url(target.link))
            app.open_url(target.link);
        return;
    }
    if (!preview || !target.reference)
        return;
    (void)preview->update(app, [&](MarkdownPreview& p, gui::Context<MarkdownPreview>& cx) {
        p.open_request(*target.reference, target.href, cx);
    });
}

namespace {

// What `render_inlines` draws for runs: the text, its styled runs, and the clickable ranges with
// their targets.
struct InlineText {
    std::string text;
    // The lengths of these runs add up to the size of `text`.
    std::vector<TextRun> runs;
    // Entry i here belongs to entry i of `targets`, so the two are always appended together.
    std::vector<gui::Range> ranges;
    std::vector<Target> targets;
};

InlineText inline_text(const Runs& runs, const Style& style, Color base, bool strong, bool chips) {
    const theme::Theme& t = *style.theme;
    InlineText drawn;
    std::string& text = drawn.text;
    std::vector<TextRun>& out = drawn.runs;
    std::vector<gui::Range>& ranges = drawn.ranges;
    std::vector<Target>& targets = drawn.targets;
    for (const auto& run : runs) {
        gui::Font font = run.code ? style.code_font : style.text_font;
        font.weight = run.bold || strong ? 600 : 400;
        font.italic = run.italic;
        std::string piece = run_text(run);
        TextRun r;
        r.len = piece.size();
        r.font = font;
        // Link and tag colour wins over code colour, but a linked code run keeps the code
        // background. For the background, code comes before mark and mark before tag.
        if (run.link || run.tag) {
            r.color = tc(t.text_accent);
            if (run.code)
                r.background = tc(t.surface);
            else if (run.mark)
                r.background = tc(t.warning, 0.35f);
            else if (run.tag)
                r.background = tc(t.accent, 0.12f);
        } else if (run.code) {
            auto literal = t.syntax_style("text.literal");
            r.color = literal ? tc(literal->color) : tc(t.text);
            r.background = tc(t.surface);
        } else {
            r.color = run.footnote_ref ? tc(t.text_muted) : base;
            if (run.mark)
                r.background = tc(t.warning, 0.35f);
        }
        if (run.link)
            r.underline = gui::UnderlineStyle{1, tc(t.text_accent, 0.5f), false};
        if (run.strike)
            r.strike = gui::StrikeStyle{1, base};
        // Applied last, so a task reference gets the accent colour and underline even in code or
        // muted text; the background chosen above stays.
        if (run.task) {
            r.color = tc(t.text_accent);
            r.underline = gui::UnderlineStyle{1, tc(t.text_accent, 0.5f), false};
        }
        const std::size_t start = text.size();
        // A request reference takes the click even when the run is also a link, and carries that
        // link along. A commit reference is clickable only through a link of its own.
        if (run.task && run.task->is_request()) {
            ranges.push_back({start, start + piece.size()});
            targets.push_back(Target::make_reference(*run.task, run.link));
        } else if (run.link) {
            ranges.push_back({start, start + piece.size()});
            targets.push_back(Target::make_link(*run.link));
        }
        text += piece;
        // An empty run adds no style run, since it covers no text.
        if (r.len)
            out.push_back(std::move(r));
        if (!chips || !run.task || style.task_states->empty())
            continue;
        const TaskStatus* status = status_of(*style.task_states, *run.task);
        if (!status)
            continue;
        // The separating space is a run of its own without background, so the chip's tint does not
        // touch the reference. Space and chip lie outside the clickable range recorded above.
        TextRun space;
        space.len = 1;
        space.font = style.text_font;
        space.color = base;
        text += ' ';
        out.push_back(space);
        RefLook look = ref_look(*run.task, status, t);
        std::string chip =
            std::string(NBSP) + with_nbsp(state_text(*run.task, *status)) + std::string(NBSP);
        TextRun c;
        // Counted in bytes: "merged" is 6, and a two-byte no-break space on each side makes 10.
        c.len = chip.size();
        c.font = style.text_font;
        c.font.weight = 600;
        c.color = look.color;
        c.background = look.color.with_alpha(look.color.a * 0.12f);
        text += chip;
        out.push_back(c);
    }
    return drawn;
}

// Where the text under `key` is selectable, the range of the selectable content it holds.
std::optional<std::pair<std::size_t, std::size_t>> selectable_range(AnchorKey key,
                                                                    const Style& style) {
    // render_styled_text dereferences these members once a range is returned, so each must be set
    // before one is given.
    if (!style.selection_content || !style.preview || !style.focus_handle ||
        !style.text_anchor_layouts)
        return std::nullopt;
    const TextRange* found = style.selection_content->ranges.find(key);
    if (!found)
        return std::nullopt;
    return *found;
}

// The runs with the part of the selection that `range` holds highlighted.
std::vector<TextRun> with_selection(std::vector<TextRun> runs,
                                    const std::optional<std::pair<std::size_t, std::size_t>>& range,
                                    const Style& style) {
    if (!range || !style.selection)
        return runs;
    auto [s, e] = *style.selection;
    auto [o, m] = *range;
    // Both ranges count in the whole selectable content, while runs count from the start of this
    // text, hence the subtraction of `o`. A selection of 5 to 12 over a text holding 10 to 20
    // highlights 0 to 2. Ranges that only touch, and an empty selection, change nothing.
    if (std::max(s, o) < std::min(m, e))
        return highlight_runs(runs, std::max(s, o) - o, std::min(m, e) - o,
                              tc(style.theme->editor_selection));
    return runs;
}

} // namespace

gui::ElementPtr render_inlines(const Runs& runs, const Style& style, gui::ElementId id, Color base,
                               bool strong, bool chips) {
    InlineText drawn = inline_text(runs, style, base, strong, chips);
    if (drawn.text.empty())
        return gui::div();
    // The key comes from the address of `runs`, not its content, so the lookup needs the same
    // object under which the range was recorded, not a copy.
    return render_styled_text(std::move(drawn.text), std::move(drawn.runs), AnchorKey{0, &runs},
                              std::move(id), std::move(drawn.ranges), std::move(drawn.targets),
                              style);
}

// Repeats the steps of render_inlines, including key and selection highlight, but returns the runs
// for measuring instead of an element. Text that draws as an empty div gives none.
std::optional<MeasuredRuns> measured_inlines(const Runs& runs, const Style& style, Color base,
                                             bool strong, bool chips) {
    InlineText drawn = inline_text(runs, style, base, strong, chips);
    if (drawn.text.empty())
        return std::nullopt;
    const AnchorKey key{0, &runs};
    return MeasuredRuns{gui::SharedText(std::move(drawn.text)),
                        with_selection(std::move(drawn.runs), selectable_range(key, style), style)};
}

gui::Size measure_text(gui::TextSystem& text_system, const MeasuredRuns& text,
                       const gui::ResolvedText& style, std::optional<float> width) {
    // With nowrap the width is withheld, so lines are not broken to fit it.
    const std::vector<gui::ShapedLine> lines = text_system.shape_wrapped(
        text.text, style.size, text.runs, style.nowrap ? std::nullopt : width, style.line_clamp);
    float widest = 0;
    for (const auto& l : lines)
        widest = std::max(widest, l.width());
    // The width is rounded up so the widest line still fits, and empty text keeps the height of
    // one line. Three lines of height 20, the widest 80.2, give 81 by 60.
    return {std::ceil(widest), float(std::max<std::size_t>(1, lines.size())) * style.line_height};
}

gui::ElementPtr render_plain_text(std::string text, AnchorKey key, gui::ElementId id,
                                  const gui::Font& font, Color color, const Style& style) {
    TextRun run;
    run.len = text.size();
    run.font = font;
    run.color = color;
    std::vector<TextRun> runs;
    if (run.len)
        runs.push_back(run);
    return render_styled_text(std::move(text), std::move(runs), key, std::move(id), {}, {}, style);
}

// Splits runs at the two ends and sets the background on the middle parts, leaving font and colour
// alone. `start` must not be greater than `end`, or the cuts below would not ascend;
// with_selection ensures this by its overlap test.
std::vector<TextRun> highlight_runs(const std::vector<TextRun>& runs, std::size_t start,
                                    std::size_t end, Color background) {
    std::vector<TextRun> out;
    std::size_t at = 0;
    for (const auto& run : runs) {
        const std::size_t a = at, b = at + run.len;
        at = b;
        // Clamping puts both ends inside the run. A run of 0 to 10 with a highlight of 3 to 6 is
        // cut at 0, 3, 6 and 10, giving parts of 3, 3 and 4 bytes. When the highlight lies
        // outside, two of the three parts are empty and the run comes through whole.
        std::size_t cuts[4] = {a, std::clamp(start, a, b), std::clamp(end, a, b), b};
        for (int i = 0; i < 3; ++i) {
            if (cuts[i + 1] <= cuts[i])
                continue;
            TextRun part = run;
            part.len = cuts[i + 1] - cuts[i];
            if (i == 1)
                part.background = background;
            out.push_back(std::move(part));
        }
    }
    return out;
}

// The common last step of inline and plain text. `ranges` and `targets` must be parallel, with
// ranges counted in bytes of `text`; the selection highlight changes only the runs, so they remain
// valid.
gui::ElementPtr render_styled_text(std::string text, std::vector<TextRun> runs, AnchorKey key,
                                   gui::ElementId id, std::vector<gui::Range> ranges,
                                   std::vector<Target> targets, const Style& style) {
    const std::optional<std::pair<std::size_t, std::size_t>> range = selectable_range(key, style);
    runs = with_selection(std::move(runs), range, style);
    gui::SharedText shared(std::move(text));
    if (range) {
        auto element = std::make_unique<SelectableText>(
            std::move(id), shared, std::move(runs), *style.focus_handle, key, range->first,
            range->second, style.selection_content->text, *style.preview,
            style.text_anchor_layouts);
        // The handler owns the targets and a copy of the weak preview handle, since it runs after
        // this call has returned.
        if (!ranges.empty())
            element->on_click(std::move(ranges),
                              [targets = std::move(targets),
                               preview = style.preview](std::size_t i, gui::App& app) {
                                  if (i < targets.size())
                                      activate_target(targets[i], preview, app);
                              });
        return element;
    }
    auto rich = gui::rich_text(shared, std::move(runs));
    if (ranges.empty())
        return rich;
    // Text without selection data may also lack a preview; activate_target then handles the click
    // on its own.
    return gui::clickable_text(
        std::move(id), std::move(rich), std::move(ranges),
        [targets = std::move(targets), preview = style.preview](std::size_t i, const gui::MouseUp&,
                                                                gui::Window&, gui::App& app) {
            if (i < targets.size())
                activate_target(targets[i], preview, app);
        });
}

} // namespace kiv::markdown::preview
