// Inline runs drawn as one text element per block part, the plain text the selection holds for
// the same runs, and the look of request and commit reference chips.
#pragma once

#include "markdown/model.h"
#include "markdown/preview/style.h"

#include <gui/element.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv::markdown::preview {

using render::InlineRun;
using render::Runs;
using render::TaskRef;
using tasks::TaskStatus;

// What a click on rendered text activates: a link's address, or a reference with the address of
// the link it was found in.
struct Target {
    enum class Kind : std::uint8_t { Link, Reference };
    Kind kind = Kind::Link;
    std::string link;
    std::optional<TaskRef> reference;
    std::optional<std::string> href;
    static Target make_link(std::string address) {
        return {Kind::Link, std::move(address), {}, {}};
    }
    static Target make_reference(TaskRef r, std::optional<std::string> href) {
        return {Kind::Reference, {}, std::move(r), std::move(href)};
    }
};

// The look of a reference chip.
struct RefLook {
    std::string label;
    std::optional<std::string> title;
    std::string icon;
    std::optional<std::string> state;
    gui::Color color;
};

// "merged", "on branch", "open", ... for a reference with a status.
std::string state_text(const TaskRef& ref, const TaskStatus& status);
RefLook ref_look(const TaskRef& ref, const TaskStatus* status, const theme::Theme& theme);
// The repository path of an address: after "://" and after the first '/'; empty without one.
std::string repository_path(std::string_view address);

// The text of runs as drawn: hard breaks as "\n", soft ones as spaces, and with `labels` each
// resolved reference followed by a space and its state between no-break spaces.
std::string inline_display_text(const Runs& runs, bool labels, const TaskStates& states);

// Follows a clicked target: in the preview through its link and request opening; elsewhere only
// web addresses, handed to the platform.
void activate_target(const Target& target,
                     const std::optional<gui::WeakEntity<MarkdownPreview>>& preview, gui::App& app);

// One text element for runs; `id` names it among its siblings.
gui::ElementPtr render_inlines(const Runs& runs, const Style& style, gui::ElementId id,
                               gui::Color base, bool strong, bool chips);
// The text and runs `render_inlines` draws, for measuring it without an element; none where it
// draws an empty box.
struct MeasuredRuns {
    gui::SharedText text;
    std::vector<gui::TextRun> runs;
};
std::optional<MeasuredRuns> measured_inlines(const Runs& runs, const Style& style, gui::Color base,
                                             bool strong, bool chips);
// The size the rich text of `text` takes in `style` at `width` (none: unbounded), as its element
// measures it.
gui::Size measure_text(gui::TextSystem& text_system, const MeasuredRuns& text,
                       const gui::ResolvedText& style, std::optional<float> width);
// Single-styled text.
gui::ElementPtr render_plain_text(std::string text, AnchorKey key, gui::ElementId id,
                                  const gui::Font& font, gui::Color color, const Style& style);
// The element every rendered text goes through: styled runs, clickable regions, the selection
// highlight and, in the preview, selectable text.
gui::ElementPtr render_styled_text(std::string text, std::vector<gui::TextRun> runs, AnchorKey key,
                                   gui::ElementId id, std::vector<gui::Range> ranges,
                                   std::vector<Target> targets, const Style& style);

// `runs` split at [start, end) with the part inside given `background`.
std::vector<gui::TextRun> highlight_runs(const std::vector<gui::TextRun>& runs, std::size_t start,
                                         std::size_t end, gui::Color background);

} // namespace kiv::markdown::preview
