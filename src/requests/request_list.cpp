/*
 * Lists a repository's pull or merge requests in the background and draws them as a panel. refresh
 * copies the root, filter and forge settings into a job that runs list_requests; a task then
 * awaits the Listing and hands it to apply, which fills the fields that render, status_line,
 * header_count and open_selected read. Every refresh gets a generation number, and apply drops a
 * result whose number is out of date. A new root, a new filter or newly given trust therefore goes
 * through refresh rather than writing rows itself, and press and click handlers reach the panel
 * through a weak handle.
 */
#include "requests/request_list.h"

#include "base/strings.h"
#include "config/actions.h"
#include "requests/gh.h"
#include "requests/glab.h"
#include "requests/provider.h"
#include "requests/records/age.h"
#include "settings/settings.h"
#include "sys/log.h"
#include "ui/views/contrast.h"
#include "ui/views/icons.h"
#include "ui/views/list_panel.h"
#include "ui/views/theme_colors.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace kiv::requests::panel {

using namespace gui;
using ui::to_color;
using Self = PullRequestList;
namespace list_panel = ui::list_panel;

namespace {

// The filter buttons: label and the state text handed to the provider.
constexpr std::pair<std::string_view, std::string_view> FILTERS[] = {
    {"Open", "open"}, {"Closed", "closed"}, {"Merged", "merged"}, {"All", "all"}};

// Splits a path for comparison by text alone: the disk is not asked, so links are not followed and
// ".." stays as it is. "/repo/./src/" gives "/", "repo", "src", because the trailing separator
// yields an empty part that is skipped. "./a" keeps its "." and so differs from "a".
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    bool first = true;
    for (const fs::path& part : path) {
        // A leading "." names the working directory and counts; later ones do not.
        if (part.empty() || (part == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        out.push_back(part);
    }
    return out;
}

// Singular and in lower case; status_line adds the plural "s" itself.
std::string noun(bool gitlab) {
    return gitlab ? "merge request" : "pull request";
}

// Request 12 reads "!12" on GitLab and "#12" otherwise.
std::string reference(std::uint64_t number, bool gitlab) {
    return (gitlab ? "!" : "#") + std::to_string(number);
}

// Returns a copy, so that refresh can read the settings while it holds the app and hand them to a
// job that does not. Without a Settings global the default Clis are used.
forge::Clis forge_settings(App& app) {
    if (const auto* s = app.find_global<settings::Settings>())
        return s->forge();
    return forge::Clis{};
}

} // namespace

// Two absent roots count as the same and an absent one never equals a present one, so
// set_repository and rebind do nothing when a missing repository stays missing.
bool same_root(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b)
        return !a && !b;
    // Equal bytes settle the common case without building the two component lists.
    return a->native() == b->native() || components(*a) == components(*b);
}

// Runs off the UI thread and touches no panel state: all it needs comes in as arguments and all it
// finds goes out in the Listing. A failure to find the project or to list the requests is returned
// inside rows, while a missing display name is tolerated.
Listing list_requests(const forge::Clis& clis, const fs::path& root, const std::string& state,
                      std::stop_token stop) {
    // As pull and push: the repository's ssh command is not run for a look-up.
    forge::Provider provider = clis.resolve(root, forge::Trust::Untrusted);
    // Both tools get the token before the first call below, since the name, the project and the
    // listing may each run one of them.
    provider.gh.stop = stop;
    provider.glab.stop = stop;
    Listing out;
    out.kind = provider.kind;
    out.remote_url = provider.url;
    out.host = provider.host;
    if (provider.project) {
        out.display_name = provider.project;
    } else {
        // The repository is asked for its name only when resolving gave no project. An error here
        // is dropped and display_name stays empty; apply then leaves the panel's name as it was.
        Result<std::string> name = provider.kind == forge::Kind::GitLab
                                       ? glab::repo_name(provider.glab, root)
                                       : gh::repo_name(provider.gh, root);
        if (name)
            out.display_name = std::move(*name);
    }
    // Without a project there is nothing to list, so this failure ends the listing. The error gets
    // a line of context, which apply writes to the log with its causes.
    Result<std::string> project = provider::project_path(provider, root);
    if (!project) {
        out.rows = fail(project.error().context("Could not tell the repository's project"));
        return out;
    }
    out.project = *project;
    // The listing below goes to the very project that is reported in out.project, which
    // open_selected later puts in its event.
    provider.pinned_project = *project;
    Result<gh::PrList> listed = provider::list_prs(provider, root, state, LIST_LIMIT);
    if (!listed) {
        out.rows = fail(std::move(listed.error()));
        return out;
    }
    // Cut here, off the UI thread: a title of a million lines must not reach the layout.
    for (gh::PrSummary& row : listed->rows)
        for (std::string* field : {&row.title, &row.author.login, &row.headRefName,
                                   &row.baseRefName, &row.state, &row.reviewDecision})
            *field = tool::first_line(*field, LINE_LIMIT);
    // Labels are nested one level deeper than the fields above, so their names need a loop of
    // their own to get the same limit.
    for (gh::PrSummary& row : listed->rows)
        for (gh::Label& label : row.labels)
            label.name = tool::first_line(label.name, LINE_LIMIT);
    out.skipped = listed->skipped;
    out.rows = std::move(listed->rows);
    return out;
}

// The list is still a local object when refresh starts the first listing. That works because the
// task finds the panel through its weak entity and not through this object's address. gitlab is a
// first guess for the wording; apply replaces it with the kind the provider reports.
PullRequestList PullRequestList::create(std::optional<fs::path> root, bool gitlab, bool trusted,
                                        Context<PullRequestList>& cx) {
    PullRequestList list;
    list.focus_handle_ = cx->new_focus_handle();
    list.root_ = std::move(root);
    list.gitlab_ = gitlab;
    list.trusted_ = trusted;
    list.refresh(cx);
    return list;
}

// create runs inside app.make because it needs the new entity's own Context for the focus handle
// and the first listing.
Entity<PullRequestList> PullRequestList::make(App& app, std::optional<fs::path> root, bool gitlab,
                                              bool trusted) {
    return app.make<PullRequestList>(
        [&](Context<PullRequestList>& cx) { return create(std::move(root), gitlab, trusted, cx); });
}

// Another spelling of the same folder returns early and keeps the old spelling, the rows and the
// selection. Trust is left as it is, so an untrusted panel stays untrusted at its new root; rebind
// changes both at once.
void PullRequestList::set_repository(std::optional<fs::path> new_root, Context<Self>& cx) {
    if (same_root(root_, new_root))
        return;
    root_ = std::move(new_root);
    // The rows must go before the root's new listing arrives: open_selected pairs root_ with a
    // row's number, and an old row would open under the new root. The remote, host and project may
    // stay, as they are read only together with a row and apply replaces them along with the rows.
    rows_.clear();
    repo_.reset();
    selected_ = 0;
    refresh(cx);
}

// Sets root and trust before a single refresh, so no listing starts with one new and one old
// value. Unlike set_trusted, a change of trust alone also clears the rows here.
void PullRequestList::rebind(std::optional<fs::path> new_root, bool now_trusted,
                             Context<Self>& cx) {
    if (same_root(root_, new_root) && trusted_ == now_trusted)
        return;
    root_ = std::move(new_root);
    trusted_ = now_trusted;
    rows_.clear();
    repo_.reset();
    selected_ = 0;
    refresh(cx);
}

// Losing trust is only recorded here; the next refresh then reports it as an error instead of
// listing.
void PullRequestList::set_trusted(bool now_trusted, Context<Self>& cx) {
    if (trusted_ == now_trusted)
        return;
    trusted_ = now_trusted;
    if (trusted_)
        refresh(cx);
}

// Rows are not cleared here, so a repeated listing of the same repository keeps the old ones on
// screen until apply replaces them. Callers that change the repository clear them first.
void PullRequestList::refresh(Context<Self>& cx) {
    const std::uint64_t gen = list_panel::start_loading(generation_, loading_, error_);
    // Whatever listing ran for an earlier state of the panel is of no use any more: dropping it
    // stops its tools.
    listing_ = {};
    // No job follows on this path, so loading_ has to be cleared here; apply, which clears it
    // otherwise, will not be called. A missing root is reported before missing trust.
    if (!root_ || !trusted_) {
        loading_ = false;
        error_ = !root_ ? "The repository is gone"
                        : "The repository is not trusted yet; its requests wait for that";
        cx.notify();
        return;
    }
    ++listings_started_;
    // The job gets copies of the settings, root and filter, because it runs on another thread
    // while the panel may change its own.
    auto job = cx.app().background(
        [clis = forge_settings(cx.app()), dir = *root_, filter = state_](std::stop_token stop) {
            return list_requests(clis, dir, filter, stop);
        });
    // Keeping the task in listing_ is what keeps the listing alive: assigning over it or
    // destroying the panel drops the task. gen travels with the result so that apply can tell
    // which refresh it belongs to.
    listing_ = cx.spawn(
        [gen, job = std::move(job)](WeakEntity<Self> me, AppRef app) mutable -> Task<void> {
            Listing result = co_await std::move(job);
            (void)app.update([&](App& a) {
                (void)me.update(a, [&](Self& list, Context<Self>& c) {
                    list.apply(std::move(result), gen, c);
                });
            });
        });
    cx.notify();
}

// On failure only loading_ and error_ change: the rows, project and skipped count of the last
// success stay, and the error line is shown above them.
void PullRequestList::apply(Listing result, std::uint64_t for_generation, Context<Self>& cx) {
    // This check comes before every write. If an old result cleared loading_, the panel would look
    // finished while the newer listing still ran.
    if (for_generation != generation_)
        return;
    loading_ = false;
    if (!result.rows) {
        // The panel shows one bounded line; the whole chain of causes goes to the log.
        const Error& failure = result.rows.error();
        sys::logger("kiv::requests::panel")
            ->warn("Listing requests failed: {}", failure.alternate());
        error_ = tool::first_line(failure.message(), LINE_LIMIT);
        cx.notify();
        return;
    }
    skipped_ = result.skipped;
    // The provider's kind overrides the flag the panel was created with, which may change the
    // title, the reference sign and the wording.
    gitlab_ = result.kind == forge::Kind::GitLab;
    remote_url_ = std::move(result.remote_url);
    host_ = std::move(result.host);
    project_ = std::move(result.project);
    if (result.display_name)
        repo_ = std::string(trim(*result.display_name));
    rows_ = std::move(*result.rows);
    // The heights belong to the previous rows, so they are reset even when the number of rows is
    // unchanged.
    row_heights_.reset(rows_.size());
    // The selection is kept by position, not by request: with row 7 selected and 5 new rows it
    // becomes 4. The empty case is split off because size() - 1 would wrap around at zero.
    selected_ = rows_.empty() ? 0 : std::min(selected_, rows_.size() - 1);
    cx.notify();
}

// The bound check also covers an empty list, where selected_ is 0 and so is the size, and an index
// that select stored without checking.
void PullRequestList::open_selected(Context<Self>& cx) {
    if (!root_ || selected_ >= rows_.size())
        return;
    cx.emit(PrListEvent{*root_, remote_url_, host_, project_, rows_[selected_].number, gitlab_});
}

// The selection stops on the first and the last request.
void PullRequestList::step(bool forward, Context<Self>& cx) {
    const auto dir = forward ? list_panel::Direction::Next : list_panel::Direction::Previous;
    auto to = list_panel::step(selected_, rows_.size(), dir, list_panel::Wrap::Clamp);
    if (!to)
        return;
    selected_ = *to;
    // Wide and narrow panes draw their rows with different lists, one following scroll_handle_ and
    // the other row_heights_. Both are told, so a step need not know which is on screen.
    scroll_handle_.bring_into_view(selected_, ScrollAlign::Center);
    row_heights_.reveal_item(selected_);
    cx.notify();
}

void PullRequestList::select_previous(Context<Self>& cx) {
    step(false, cx);
}

void PullRequestList::select_next(Context<Self>& cx) {
    step(true, cx);
}

void PullRequestList::select(std::size_t index, Context<Self>& cx) {
    selected_ = index;
    cx.notify();
}

// state_ must be set before refresh, which copies it into the job. The old filter's rows stay
// visible meanwhile, but header_count shows nothing while loading, so they are not counted under
// the new filter.
void PullRequestList::set_state(const std::string& new_state, Context<Self>& cx) {
    if (new_state == state_)
        return;
    state_ = new_state;
    refresh(cx);
}

std::string PullRequestList::title() const {
    return gitlab_ ? "Merge Requests" : "Pull Requests";
}

// Describes the panel as JSON in the order the keys are added. Absent texts become null rather
// than empty strings, and rows carry the same reference text that render_row shows.
nlohmann::ordered_json PullRequestList::debug_state() const {
    using json = nlohmann::ordered_json;
    auto optional_text = [](const std::optional<std::string>& v) {
        return v ? json(*v) : json(nullptr);
    };
    json out;
    out["title"] = title();
    out["repo"] = optional_text(repo_);
    out["state"] = state_;
    out["loading"] = loading_;
    out["error"] = optional_text(error_);
    json list = json::array();
    for (const gh::PrSummary& request : rows_) {
        json row;
        row["reference"] = reference(request.number, gitlab_);
        row["title"] = request.title;
        row["state"] = request.state;
        row["draft"] = request.isDraft;
        row["decision"] = request.reviewDecision;
        json labels = json::array();
        for (const gh::Label& label : request.labels)
            labels.push_back(label.name);
        row["labels"] = std::move(labels);
        // Three numbers in a fixed order, passing, pending and failing: [4, 1, 0] is four passed
        // and one running. A request without checks gets null, not three zeros.
        if (auto checks = gh::summarize_checks(request.statusCheckRollup))
            row["checks"] = json::array({checks->passing, checks->pending, checks->failing.size()});
        else
            row["checks"] = nullptr;
        list.push_back(std::move(row));
    }
    out["rows"] = std::move(list);
    out["skipped"] = skipped_;
    return out;
}

// The order of the tests is the priority: an error hides everything else, and loading hides the
// skipped count of the earlier listing. While loading, the line appears only if there are no rows
// to look at. The "No … requests" text is left for a finished listing with neither rows nor
// skipped records.
std::optional<std::pair<std::string, bool>> status_line(const PullRequestList& list) {
    if (list.error_)
        return std::pair{*list.error_, true};
    if (list.loading_)
        return list.rows_.empty() ? std::optional(std::pair{
                                        fmt::format("Loading {}s…", noun(list.gitlab_)), false})
                                  : std::nullopt;
    if (list.skipped_ > 0)
        return std::pair{fmt::format("{} {}{} could not be read; the log has the details",
                                     list.skipped_, noun(list.gitlab_),
                                     list.skipped_ == 1 ? "" : "s"),
                         false};
    if (!list.rows_.empty())
        return std::nullopt;
    std::string text =
        fmt::format("No {} {}s · r to refresh", list.state_ == "all" ? std::string() : list.state_,
                    noun(list.gitlab_));
    // With the "all" filter the state is empty and leaves "No  pull requests" with two spaces,
    // which this joins into one. Each replacement shortens the text, so the loop ends.
    for (std::size_t at; (at = text.find("  ")) != std::string::npos;)
        text.replace(at, 2, " ");
    return std::pair{std::move(text), false};
}

// Counts the rows held, not those on the host: a listing asks for at most LIST_LIMIT of 60, so a
// larger repository still shows the number loaded.
std::optional<std::string> header_count(const PullRequestList& list) {
    if (list.loading_ || list.error_)
        return std::nullopt;
    if (list.state_ == "all")
        return fmt::format("{} total", list.rows_.size());
    return fmt::format("{} {}", list.rows_.size(), list.state_);
}

Color label_color(std::string_view text, const theme::Theme& theme) {
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    // One plus sign is accepted and removed by hand, since from_chars does not take one.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must be hexadecimal: "12xy" stops early and nine significant digits overflow,
    // and both give the muted colour.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return to_color(theme.text_muted);
    // Keeps the low 24 bits, so "#d73a4a" gives d73a4a and the eight digits "ffd73a4a" give the
    // same colour.
    return rgb(value & 0xFFFFFF);
}

ElementPtr label_pill(const gh::Label& label, const theme::Theme& theme) {
    const Color color = label_color(label.color, theme);
    // Scales the colour's own alpha. The result is translucent, so the contrast below is measured
    // against the fill laid over the editor background, which is what the eye sees behind the
    // name.
    const Color fill = color.with_alpha(color.a * 0.18f);
    // A label's own colour is chosen for the host's page, not for this theme: the name is drawn
    // in it only as far as it stays readable on the pill.
    const Color shown = ui::readable_on(color, ui::over(fill, to_color(theme.editor_background)));
    return div()
        .flex_none()
        .padding_x(px(6))
        .rounded(9999)
        .text_size(TextSize::XSmall())
        .bg(fill)
        .text_color(shown)
        .child(SharedText(label.name));
}

namespace {

// The request's title, with its reference and first labels beside it when wide. In a narrow
// pane the title keeps a few letters, and the pills that no longer fit are cut at the column's
// edge rather than drawn over the chips beside it. Narrow, the title has the line to itself and
// two lines before it is cut, and the labels are left out.
Div title_line(const gh::PrSummary& request, bool narrow) {
    // Only the title is put in here; render_row appends the reference and the labels when the pane
    // is wide.
    Div line;
    line.flex_row().items_center().gap(rem(0.5f)).min_width(px(0)).overflow_hidden();
    line.child(div()
                   .min_width(rem(3))
                   .overflow_hidden()
                   .line_clamp(narrow ? 2 : 1)
                   .text_ellipsis()
                   .font_weight(500)
                   .child(SharedText(request.title)));
    return line;
}

// The checks' summary chip: failing first, then running, else passed; none without checks.
std::optional<Div> checks_chip(const gh::PrSummary& request, const theme::Theme& t) {
    auto checks = gh::summarize_checks(request.statusCheckRollup);
    if (!checks)
        return std::nullopt;
    // One state is shown, the most urgent: with 2 failing, 3 pending and 9 passing checks the chip
    // reads "2 failed".
    auto [text, status] = !checks->failing.empty()
                              ? std::pair{fmt::format("{} failed", checks->failing.size()), t.error}
                          : checks->pending > 0
                              ? std::pair{fmt::format("{} running", checks->pending), t.warning}
                              : std::pair{fmt::format("{} passed", checks->passing), t.success};
    return std::move(div()
                         .flex_none()
                         .flex_row()
                         .items_center()
                         .gap(rem(0.25f))
                         .text_size(TextSize::XSmall())
                         .text_color(to_color(t.text_muted))
                         .child(div().flex_none().size(px(7)).rounded(9999).bg(to_color(status)))
                         .child(SharedText(text)));
}

// The draft or review-decision badge, if the request has one.
std::optional<Div> review_badge(const gh::PrSummary& request, const theme::Theme& t) {
    // Draft wins over any decision, so an approved draft still reads "Draft". A decision outside
    // the three compared below, an empty one included, gives no badge.
    std::optional<std::pair<std::string, theme::Hsla>> badge;
    if (request.isDraft)
        badge = {"Draft", t.text_muted};
    else if (request.reviewDecision == "APPROVED")
        badge = {"Approved", t.success};
    else if (request.reviewDecision == "REVIEW_REQUIRED")
        badge = {"Review required", t.warning};
    else if (request.reviewDecision == "CHANGES_REQUESTED")
        badge = {"Changes requested", t.error};
    if (!badge)
        return std::nullopt;
    const Color c = to_color(badge->second);
    return std::move(div()
                         .flex_none()
                         .padding_x(rem(0.5f))
                         .padding_y(rem(0.125f))
                         .rounded(9999)
                         .text_size(TextSize::XSmall())
                         .border(1)
                         .border_color(c.with_alpha(c.a * 0.5f))
                         .text_color(c)
                         .child(SharedText(badge->first)));
}

// "+added −deleted".
Div line_counts(const gh::PrSummary& request, const theme::Theme& t) {
    Div counts = div();
    counts.flex_row()
        .flex_none()
        .justify_end()
        .gap(rem(0.25f))
        .text_size(TextSize::XSmall())
        .child(div()
                   .text_color(to_color(t.created))
                   .child(SharedText(fmt::format("+{}", request.additions))))
        .child(div()
                   .text_color(to_color(t.deleted))
                   .child(SharedText(fmt::format("\u2212{}", request.deletions))));
    return counts;
}

// The row itself: its frame, selection and the press that selects and the click that opens.
// Narrow, a row is as tall as its lines: the title's two and the chips' wrapped ones.
Div row_frame(std::size_t index, bool selected, bool focused, const theme::Theme& t,
              WeakEntity<PullRequestList> panel, bool narrow) {
    Div row = list_panel::row(index, ROW_HEIGHT);
    // Replaces the fixed height set just above with the content's own, keeping ROW_HEIGHT as the
    // least.
    if (narrow)
        row.height(gui::auto_length()).min_height(px(ROW_HEIGHT)).padding_y(px(6)).items_start();
    row.w_full()
        .gap(rem(narrow ? 0.5f : 0.75f))
        .padding_x(rem(narrow ? 0.5f : 1))
        .border_sides({0, 0, 1, 0})
        .border_color(to_color(t.border_variant))
        .cursor(CursorStyle::PointingHand);
    // The selection stays visible without focus, but in the weaker hover colour.
    if (selected)
        row.bg(to_color(focused ? t.element_selected : t.element_hover));
    // The colour is captured by value because the handler outlives the theme reference t.
    row.hover([c = to_color(t.ghost_element_hover)](Style& st) { st.background = c; });
    // The press selects; the click opens. A double click is one click and then a second press
    // and release of the same row: only the first opens, so the request opens once.
    row.on_mouse_down(MouseButton::Left, [panel, index](const MouseDown&, Window&, App& a) {
        (void)panel.update(a, [&](Self& list, Context<Self>& c) { list.select(index, c); });
    });
    // Selects again before opening, because open_selected reads selected_ and the selection may
    // have moved between press and release.
    row.on_click([panel, index](const MouseUp& e, Window&, App& a) {
        if (e.button != MouseButton::Left || e.click_count > 1)
            return;
        (void)panel.update(a, [&](Self& list, Context<Self>& c) {
            list.select(index, c);
            list.open_selected(c);
        });
    });
    return row;
}

} // namespace

ElementPtr render_row(const gh::PrSummary& request, bool gitlab, std::size_t index, bool selected,
                      bool focused, const theme::Theme& t, WeakEntity<PullRequestList> panel,
                      bool narrow) {
    // Lower case makes "MERGED" and "merged" choose the same icon. Merged and closed are tested
    // before draft, so a closed draft gets the closed icon.
    const std::string state = ascii_lower(request.state);
    auto [icon, icon_color] = state == "merged"   ? std::pair{"git-merge", t.accent}
                              : state == "closed" ? std::pair{"circle-x", t.error}
                              : request.isDraft   ? std::pair{"pr", t.text_muted}
                                                  : std::pair{"pr", t.success};

    Div title = title_line(request, narrow);
    Div number = div();
    number.flex_none()
        .text_color(to_color(t.text_muted))
        .child(SharedText(reference(request.number, gitlab)));
    // The reference is moved into the title line here or into the chip line further down, never
    // both, since a moved element cannot be used again. At most three labels are shown.
    if (!narrow) {
        title.child(std::move(number));
        for (std::size_t i = 0; i < request.labels.size() && i < 3; ++i)
            title.child(label_pill(request.labels[i], t));
    }

    const std::string meta =
        fmt::format("{} · {} → {} · {} · {} file{}", request.author.login, request.headRefName,
                    request.baseRefName, relative_time(request.updatedAt), request.changedFiles,
                    request.changedFiles == 1 ? "" : "s");
    Div main;
    main.flex_col().grow(1).shrink(1).basis(px(0)).min_width(px(0)).gap(px(2));
    main.child(std::move(title));
    Div meta_line = div();
    meta_line.text_size(TextSize::XSmall())
        .text_color(to_color(t.text_muted))
        .overflow_hidden()
        .line_clamp(1)
        .text_ellipsis()
        .child(SharedText(meta));

    // Narrow, a chip wider than its line gives way rather than being clipped.
    std::vector<ElementPtr> chips;
    // The order here is the order on screen: checks first, then the review badge.
    std::optional<Div> made_chips[] = {checks_chip(request, t), review_badge(request, t)};
    for (auto& made : made_chips) {
        if (!made)
            continue;
        if (narrow)
            made->shrink(1).min_width(px(0)).overflow_hidden().text_ellipsis();
        chips.push_back(gui::into_element(std::move(*made)));
    }

    Div row = row_frame(index, selected, focused, t, panel, narrow);
    row.child(ui::icon_sized(icon, to_color(icon_color), 16));
    Div counts = line_counts(request, t);
    if (!narrow) {
        main.child(std::move(meta_line));
        row.child(std::move(main));
        for (ElementPtr& chip : chips)
            row.child(std::move(chip));
        // The minimum width and the right alignment set in line_counts let short counts such as
        // "+1 −1" end in the same column as longer ones.
        row.child(std::move(counts.min_width(px(88))));
        return row;
    }
    // Narrow, the reference, line counts and chips take a line of their own under the title,
    // wrapping onto more where they do not fit beside each other.
    Div chip_line = div();
    chip_line.flex_row()
        .flex_wrap()
        .items_center()
        .gap(rem(0.5f))
        .row_gap(px(2))
        .min_width(px(0))
        .whitespace_nowrap();
    chip_line.child(std::move(number));
    chip_line.child(std::move(counts));
    for (ElementPtr& chip : chips)
        chip_line.child(std::move(chip));
    main.child(std::move(chip_line));
    main.child(std::move(meta_line));
    row.child(std::move(main));
    return row;
}

namespace {

ElementPtr filter_button(std::string_view label, std::string_view filter,
                         const std::string& current, const theme::Theme& t,
                         WeakEntity<Self> panel) {
    // Compares with the panel's current filter. Pressing the active button is harmless, as
    // set_state returns when nothing changes.
    const bool active = filter == current;
    Div button;
    // A filter keeps its word on one line: in a narrow pane the repository name gives way.
    button.id(ElementId(std::string(label)))
        .flex_none()
        .whitespace_nowrap()
        .padding_x(rem(0.5f))
        .padding_y(rem(0.125f))
        .rounded(4)
        .cursor(CursorStyle::PointingHand)
        .text_color(to_color(active ? t.text : t.text_muted));
    if (active)
        button.bg(to_color(t.element_selected));
    button.hover([c = to_color(t.element_hover)](Style& st) { st.background = c; });
    // The filter is copied into a string owned by the handler, which runs long after the view
    // passed in here.
    button.on_mouse_down(MouseButton::Left, [panel, filter = std::string(filter)](const MouseDown&,
                                                                                  Window&, App& a) {
        (void)panel.update(a, [&](Self& list, Context<Self>& c) { list.set_state(filter, c); });
    });
    button.child(SharedText(std::string(label)));
    return button;
}

} // namespace

ElementPtr PullRequestList::render(Window& window, Context<Self>& cx) {
    const list_panel::Style ps = list_panel::style(cx.app());
    const auto th = ps.theme;
    const theme::Theme& t = *th;
    const bool focused = focus_handle_.is_focused(window);

    Div root_el = list_panel::root("PrList", focus_handle_, ps, &theme::Theme::editor_background);
    list_panel::bind_stepping(root_el, cx);
    list_panel::bind<actions::picker::Confirm>(
        root_el, cx, [](Self& me, Window&, Context<Self>& c) { me.open_selected(c); });
    list_panel::bind<actions::review::Refresh>(
        root_el, cx, [](Self& me, Window&, Context<Self>& c) { me.refresh(c); });

    // Uses the width of the previous layout. Before the first one it is 0 and counts as wide, so a
    // narrow pane corrects itself on the next frame.
    const bool narrow = content_width_ > 0 && content_width_ < NARROW_WIDTH;
    // The header spans the panel: its width says whether the next frame is narrow.
    root_el.on_children_placed([me = cx.weak()](std::span<const Rect> rects, Window&, App& a) {
        if (rects.empty())
            return;
        const float width = rects.front().size.width;
        (void)me.update(a, [&](Self& list, Context<Self>& c) {
            const auto narrow_at = [](float w) { return w > 0 && w < NARROW_WIDTH; };
            // Asks for another frame only when the limit of 400 is crossed: going from 500 to 390
            // does, from 500 to 450 merely stores the width. Notifying on each layout would have
            // every frame ask for the next.
            const bool changed = narrow_at(list.content_width_) != narrow_at(width);
            list.content_width_ = width;
            if (changed)
                c.notify();
        });
    });
    // Until a listing has given the repository's name, the header shows the general title.
    Div header = list_panel::header("pr", repo_ ? *repo_ : title(),
                                    {narrow ? 36.f : 44.f, rem(narrow ? 0.5f : 1), rem(0.5f),
                                     narrow ? nullptr : &theme::Theme::border, true, narrow},
                                    t);
    header.min_width(px(0)).overflow_hidden();
    // Filled and added to the panel only when narrow; in a wide pane the count and buttons go into
    // the header and this bar is dropped.
    Div filters = list_panel::bar(rem(0.25f));
    filters.flex_wrap()
        .padding_x(rem(0.5f))
        .padding_y(rem(0.25f))
        .border_sides({0, 0, 1, 0})
        .border_color(to_color(t.border));
    // Narrow, the count leads the filters, so that the header keeps its refresh button.
    if (auto count = header_count(*this))
        (narrow ? filters : header)
            .child(div()
                       .whitespace_nowrap()
                       .text_color(to_color(t.text_muted))
                       .child(SharedText(*count)));
    // An empty element that takes the free width and pushes what follows to the right edge.
    header.child(div().grow(1).shrink(1).basis(px(0)));
    for (const auto& [label, filter] : FILTERS)
        (narrow ? filters : header).child(filter_button(label, filter, state_, t, cx.weak()));
    header.child(div()
                     .id("refresh")
                     .padding(rem(0.25f))
                     .rounded(4)
                     .cursor(CursorStyle::PointingHand)
                     .hover([c = to_color(t.element_hover)](Style& st) { st.background = c; })
                     .on_mouse_down(MouseButton::Left,
                                    [me = cx.weak()](const MouseDown&, Window&, App& a) {
                                        (void)me.update(a, [](Self& list, Context<Self>& c) {
                                            list.refresh(c);
                                        });
                                    })
                     .child(ui::icon_sized("refresh", to_color(t.text_muted), 14)));
    // The header has to be the first child added, because the layout callback above takes the
    // first rectangle's width as the panel's.
    root_el.child(std::move(header));
    if (narrow)
        root_el.child(std::move(filters));

    if (auto line = status_line(*this))
        root_el.child(list_panel::status_note(line->first, line->second, t).padding(rem(1)));

    // Both callbacks are given the panel as it is when they run, not as it was in this frame.
    // build indexes rows_ without a check, so i must be below live_count. It holds the theme
    // handle th by value instead of the local reference t.
    auto live_count = [](const Self& list) { return list.rows_.size(); };
    auto build = [me = cx.weak(), th, focused, narrow](const Self& list, std::size_t i) {
        return render_row(list.rows_[i], list.gitlab_, i, i == list.selected_, focused, *th, me,
                          narrow);
    };
    // set_repository and rebind empty rows_ without touching row_heights_, so the two counts are
    // brought into line here before the list uses them.
    if (narrow) {
        // Rows of their own heights: a title wrapped onto two lines, chips onto several.
        if (row_heights_.count() != rows_.size())
            row_heights_.reset(rows_.size());
        root_el.child(gui::div().flex_1().min_height(px(0)).child(
            list_panel::variable_rows(row_heights_, cx.weak(), live_count, build).size_full()));
        return root_el;
    }
    // In a wide pane the rows share one height, so this list needs no stored heights and follows
    // scroll_handle_, which step moves.
    root_el.child(
        list_panel::fixed_rows(ElementId("prs"), rows_.size(), cx.weak(), live_count, build)
            .track(scroll_handle_)
            .flex_1()
            .min_height(px(0)));
    return root_el;
}

} // namespace kiv::requests::panel
