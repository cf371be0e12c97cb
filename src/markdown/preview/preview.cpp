#include "markdown/preview/preview.h"

#include "base/path.h"
#include "config/actions.h"
#include "git/repository.h"
#include "markdown/convert.h"
#include "markdown/diagram/cache.h"
#include "markdown/preview/blocks.h"
#include "markdown/preview/chips.h"
#include "markdown/preview/links.h"
#include "markdown/preview/selection.h"
#include "requests/provider.h"
#include "settings/settings.h"
#include "sys/log.h"

#include <gui/window.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_set>

namespace kiv::markdown::preview {

using namespace gui;
using editor::EditorEvent;
using render::Block;
using render::Doc;

namespace {
// How long typing may pause before the preview installs the newest parse.
constexpr Duration PARSE_DEBOUNCE{40};
// A text of at least twice this many bytes past the caret shows its first part (this many bytes
// past the caret) before the rest.
constexpr std::size_t FIRST_PART_BYTES = 48 * 1024;
// How long after the first part was installed the whole text's parse starts.
constexpr Duration WHOLE_PARSE_DELAY{1};
// How long a request's state is trusted before a forced refresh asks again.
constexpr std::chrono::seconds REQUEST_REFRESH{60};
// At most one batch of request lookups (tasks::MAX_REQUESTS) in this window: about 3,800 an
// hour, within what the forges allow a signed-in tool, however many references a text names.
constexpr std::chrono::seconds REQUEST_WINDOW{30};
// What one preview scroll action moves.
constexpr float SCROLL_STEP = 120;

std::string lexical(const fs::path& p) {
    return p.lexically_normal().generic_string();
}

std::string ref_key(const TaskRef& r) {
    return std::to_string(int(r.kind)) + ":" + std::to_string(r.number) + ":" + r.text;
}

fs::path relocated(const fs::path& p, const fs::path& from, const std::optional<fs::path>& to,
                   bool& gone) {
    gone = false;
    auto pi = p.begin();
    for (auto fi = from.begin(); fi != from.end(); ++fi, ++pi) {
        if (fi->empty())
            continue;
        if (pi == p.end() || *pi != *fi)
            return p;
    }
    if (!to) {
        gone = true;
        return {};
    }
    fs::path out = *to;
    for (; pi != p.end(); ++pi)
        out /= *pi;
    return out;
}
} // namespace

bool operator==(const TrustScope& a, const TrustScope& b) {
    if (a.required != b.required || a.exact != b.exact || a.root.has_value() != b.root.has_value())
        return false;
    return !a.root || same_normal_path(*a.root, *b.root);
}

bool covers(const TrustScope& scope, const fs::path& path) {
    if (scope.required || !scope.root)
        return false;
    if (same_normal_path(*scope.root, path))
        return true;
    if (scope.exact)
        return false;
    const std::string root = lexical(*scope.root), p = lexical(path);
    return p.size() > root.size() && p.starts_with(root) &&
           (root.back() == '/' || p[root.size()] == '/');
}

struct MarkdownPreview::ParseInput {
    // The source as the editor held it: copying a rope costs nothing, flattening a long one does,
    // so that is done on the worker.
    text::Rope source;
    std::shared_ptr<const std::string> old_text;
    std::shared_ptr<const Doc> old_doc;
    std::shared_ptr<const SelectionContent> old_selection; // that of old_doc
    std::shared_ptr<const DocTaskRefs> old_refs;
    std::shared_ptr<render::HighlightCache> cache;
    std::vector<std::string> roots;
    std::optional<std::string> base;
    std::shared_ptr<const TaskStates> states;
    bool first_part = false;
    std::size_t caret = 0;
};

struct MarkdownPreview::ParseResult {
    // The part of the source the Doc shows, and the length of the whole source.
    std::shared_ptr<const std::string> text;
    std::size_t source_bytes = 0;
    std::shared_ptr<const Doc> doc;
    EditOps ops;
    // Built with the reference states `states`; built again at install when those changed.
    std::shared_ptr<const SelectionContent> selection_content;
    std::shared_ptr<const TaskStates> states;
    std::vector<std::string> roots;
    std::optional<std::string> base;
    std::shared_ptr<const DocTaskRefs> refs;
    // Only the text's first part, its text cut there.
    bool first_part = false;
};

MarkdownPreview MarkdownPreview::create(Entity<editor::Editor> source,
                                        std::optional<fs::path> project_root, TrustScope trust,
                                        Window&, Context<MarkdownPreview>& cx) {
    MarkdownPreview p;
    p.source_ = source;
    const auto& ed = source.read(cx.app());
    if (ed.buffer().path && ed.buffer().path->has_parent_path())
        p.base_dir_ = ed.buffer().path->parent_path();
    for (const auto& candidate : {p.base_dir_, project_root}) {
        if (!candidate)
            continue;
        bool seen = std::any_of(p.roots_.begin(), p.roots_.end(),
                                [&](const fs::path& r) { return same_normal_path(r, *candidate); });
        if (!seen)
            p.roots_.push_back(*candidate);
    }
    // The repository is found by the background lookup, never by git on this thread.
    p.repo_lookup_requested_ = false;
    p.trust_ = std::move(trust);
    p.focus_handle_ = cx.app().new_focus_handle();
    p.subscriptions_.push_back(cx.template subscribe<EditorEvent>(
        source, [](MarkdownPreview& v, const Entity<editor::Editor>&, const EditorEvent& e,
                   Context<MarkdownPreview>& c) {
            switch (e.kind) {
            case EditorEvent::TextChanged:
                v.schedule_parse(c);
                break;
            case EditorEvent::SelectionsChanged:
                v.sync_to_editor(c);
                break;
            case EditorEvent::Scrolled:
                v.sync_to_editor_scroll(c);
                break;
            case EditorEvent::Saved:
            case EditorEvent::Reconciled:
                c.notify();
                break;
            default:
                break;
            }
        }));
    p.schedule_parse(cx);
    return p;
}

std::string MarkdownPreview::title(const App& app) const {
    // Reading views and read-only sources (release notes) say so too: the tab is a rendering,
    // never the editable text.
    return "Preview: " + source_.read(app).title();
}

MarkdownPreview::ParseResult MarkdownPreview::parse_text(const ParseInput& in,
                                                         std::stop_token stop) {
    const auto whole = std::make_shared<const std::string>(in.source.to_string());
    std::optional<render::FirstPart> first;
    if (in.first_part)
        first = render::parse_first_part(*whole, in.caret + FIRST_PART_BYTES, *in.cache, in.roots);
    std::shared_ptr<const Doc> doc;
    // What the Doc shows: the first part, or the whole text up to the conversion's limit. The
    // scroll position is carried over that part alone, so a huge file costs the UI thread no more
    // than one at the limit.
    auto text = whole;
    if (first) {
        text = std::make_shared<const std::string>(whole->substr(0, first->bytes));
        doc = std::make_shared<const Doc>(std::move(first->doc));
    } else if (const std::size_t shown = render::converted_length(*whole); shown < whole->size()) {
        text = std::make_shared<const std::string>(whole->substr(0, shown));
    }
    EditOps ops = byte_edits_or_replace(*in.old_text, *text);
    // A superseded parse stops here: its result would never be installed.
    if (stop.stop_requested())
        return ParseResult{text, whole->size(), std::make_shared<const Doc>(), {}};
    if (!doc) {
        std::optional<Doc> part;
        if (in.old_doc && !in.old_doc->blocks.empty())
            part =
                render::reparse_with_roots(*in.old_doc, *in.old_text, *whole, *in.cache, in.roots);
        doc = std::make_shared<const Doc>(
            part ? std::move(*part) : render::parse_with_roots(*whole, *in.cache, in.roots));
    }
    if (stop.stop_requested())
        return ParseResult{text, whole->size(), std::make_shared<const Doc>(), {}};
    ParseResult r{text, whole->size(), doc, std::move(ops)};
    r.selection_content =
        in.old_doc && in.old_selection
            ? carry_selection_content(*in.old_selection, *in.old_doc, *doc, *in.states, in.base)
            : build_selection_content(*doc, *in.states, in.base);
    r.states = in.states;
    r.roots = in.roots;
    r.base = in.base;
    r.refs = in.old_refs && in.old_refs->doc == in.old_doc ? carry_task_refs(*in.old_refs, doc)
                                                           : unique_task_refs(doc);
    r.first_part = first.has_value();
    return r;
}

std::shared_ptr<BackgroundTask<MarkdownPreview::ParseResult>>
MarkdownPreview::start_parse(bool first_part, Context<MarkdownPreview>& cx) {
    ParseInput in;
    const auto& ed = source_.read(cx.app());
    in.source = ed.buffer().text;
    if (const auto& list = ed.selections.selections; !list.empty())
        in.caret = std::min(list[std::min(ed.selections.primary_index, list.size() - 1)].head,
                            in.source.len());
    in.old_text = source_text_;
    for (const auto& r : roots_)
        in.roots.push_back(r.string());
    if (base_dir_)
        in.base = base_dir_->string();
    // The shown Doc is built on only when it came from the same roots, and from the whole text.
    if (parsed_roots_ == in.roots && !shows_first_part_ && source_bytes_ == source_text_->size()) {
        in.old_doc = doc_;
        if (selection_states_ == task_states_)
            in.old_selection = selection_content_;
        in.old_refs = doc_refs_;
    }
    in.cache = highlight_cache_;
    in.states = task_states_;
    in.first_part = first_part;
    return std::make_shared<BackgroundTask<ParseResult>>(cx.app().background(
        [in = std::move(in)](std::stop_token stop) { return parse_text(in, stop); }));
}

void MarkdownPreview::schedule_parse(Context<MarkdownPreview>& cx) {
    const std::uint64_t generation = ++parse_generation_;
    // Nothing shown yet: a long text shows its first part before the rest is parsed.
    auto job = start_parse(installs_ == 0, cx);
    // A newer parse drops this task, and the background job with it.
    parse_task =
        cx.spawn([job, generation](WeakEntity<MarkdownPreview> me, AppRef app) -> Task<void> {
            auto pause = timer(PARSE_DEBOUNCE);
            co_await pause;
            bool current = false;
            (void)app.update([&](App& a) {
                if (auto v = me.lock())
                    current = v->read(a).parse_generation_ == generation;
            });
            if (!current)
                co_return;
            for (auto next = job; next;) {
                ParseResult result = co_await *next;
                next.reset();
                // A new document is shown only once its diagrams are laid out.
                std::optional<BackgroundTask<void>> layouts;
                (void)app.update([&](App& a) {
                    auto v = me.lock();
                    if (!v || v->read(a).parse_generation_ != generation)
                        return;
                    std::vector<std::string> sources;
                    mermaid_sources(result.doc->blocks, sources);
                    if (!sources.empty())
                        layouts.emplace(diagram::prepare(sources, a.text_system(), a));
                });
                if (layouts)
                    co_await *layouts;
                const bool first_part = result.first_part;
                (void)app.update([&](App& a) {
                    (void)me.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                        v.install(std::move(result), generation, c);
                    });
                });
                if (!first_part)
                    break;
                // The first part paints before the whole text's parse starts.
                auto pause = timer(WHOLE_PARSE_DELAY);
                co_await pause;
                (void)app.update([&](App& a) {
                    (void)me.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                        if (v.parse_generation_ == generation)
                            next = v.start_parse(false, c);
                    });
                });
            }
        });
}

void MarkdownPreview::install(ParseResult result, std::uint64_t generation,
                              Context<MarkdownPreview>& cx) {
    if (generation != parse_generation_)
        return;
    const std::size_t old_count = doc_->blocks.size();
    std::optional<std::string> base;
    if (base_dir_)
        base = base_dir_->string();
    const gui::ListPosition top = list_state_.top();
    const ScrollState state{*doc_,
                            *source_text_,
                            top,
                            top.item < old_count ? list_state_.item_bounds(top.item) : std::nullopt,
                            *text_anchor_layouts_,
                            *visual_anchor_layouts_,
                            base,
                            *task_states_};
    Rebased rebased = rebase_scroll_top(state, *result.text, *result.doc, result.ops);
    const std::size_t item = rebased.item;
    const float offset = rebased.offset;
    text_anchor_layouts_->clear();
    visual_anchor_layouts_->clear();
    source_text_ = result.text;
    source_bytes_ = result.source_bytes;
    // The previous document is freed on a worker: a long one takes long to free.
    auto retired =
        std::make_shared<std::tuple<std::shared_ptr<const Doc>, std::shared_ptr<const DocTaskRefs>,
                                    std::shared_ptr<const SelectionContent>>>(
            std::exchange(doc_, result.doc), std::exchange(doc_refs_, std::move(result.refs)),
            selection_content_);
    parsed_roots_ = std::move(result.roots);
    shows_first_part_ = result.first_part;
    images_ = std::make_shared<std::map<std::string, std::optional<fs::path>>>();
    if (result.selection_content && result.states == task_states_ && result.base == base) {
        selection_content_ = std::move(result.selection_content);
        selection_states_ = result.states;
    } else {
        rebuild_selection_content();
    }
    selection_.reset();
    release_task =
        cx.app().background([retired = std::move(retired)]() mutable { retired.reset(); });
    const std::size_t count = doc_->blocks.size();
    list_state_.splice({0, old_count}, count);
    list_state_.scroll_to({std::min(item, count), item < count ? offset : 0.0f});
    const bool held = hold_scroll_generation_ == generation;
    hold_scroll_generation_.reset();
    synced_line_.reset();
    if (held)
        synced_line_ = caret_line(cx.app());
    else
        sync_to_editor(cx);
    if ((!follow_editor_ || held) && rebased.anchor)
        pending_restoration_ =
            PendingScrollRestoration{std::move(*rebased.anchor), generation, item, offset, held};
    else
        pending_restoration_.reset();
    ++installs_;
    resolve_tasks(false, cx);
    cx.notify();
}

void MarkdownPreview::relocate_source(const fs::path& old_path,
                                      const std::optional<fs::path>& new_path,
                                      Context<MarkdownPreview>& cx) {
    bool gone = false;
    std::optional<fs::path> base;
    if (base_dir_) {
        fs::path b = relocated(*base_dir_, old_path, new_path, gone);
        if (!gone)
            base = b;
    }
    std::vector<fs::path> new_roots;
    for (const auto& r : roots_) {
        fs::path m = relocated(r, old_path, new_path, gone);
        if (!gone)
            new_roots.push_back(m);
    }
    std::optional<fs::path> repo;
    if (repo_root_) {
        fs::path m = relocated(*repo_root_, old_path, new_path, gone);
        if (!gone)
            repo = m;
    }
    auto eq = [](const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
        return a.has_value() == b.has_value() && (!a || same_normal_path(*a, *b));
    };
    if (eq(base, base_dir_) && eq(repo, repo_root_) && roots_equal(new_roots))
        return;
    base_dir_ = base;
    roots_ = new_roots;
    repo_root_ = repo;
    repo_lookup_requested_ = repo_root_.has_value();
    task_states_ = std::make_shared<const TaskStates>();
    requested_at_.clear();
    rebuild_selection_content();
    selection_.reset();
    schedule_parse(cx);
}

bool MarkdownPreview::roots_equal(const std::vector<fs::path>& other) const {
    if (other.size() != roots_.size())
        return false;
    for (std::size_t i = 0; i < roots_.size(); ++i)
        if (!same_normal_path(roots_[i], other[i]))
            return false;
    return true;
}

// ---- links and references

void MarkdownPreview::open_link(const std::string& address, Context<MarkdownPreview>& cx) {
    if (outside_text_) {
        if ((address.starts_with("http://") || address.starts_with("https://")) &&
            safe_url(address))
            cx.app().open_url(address);
        return;
    }
    if (address.starts_with("http://") || address.starts_with("https://")) {
        if (safe_url(address))
            cx.app().open_url(address);
        return;
    }
    if (address.starts_with("mailto:")) {
        if (safe_url(address))
            cx.app().open_url(mail_link(address));
        return;
    }
    if (address.starts_with("wiki:")) {
        std::string t = address.substr(5);
        if (auto hash = t.find('#'); hash != std::string::npos) {
            if (hash == 0) {
                open_link("#" + t.substr(1), cx);
                return;
            }
            t = t.substr(0, hash);
        }
        if (t.empty())
            return;
        auto job = std::make_shared<BackgroundTask<std::optional<fs::path>>>(
            cx.app().background([roots = roots_, t] { return resolve_wikilink(roots, t); }));
        cx.spawn([job](WeakEntity<MarkdownPreview> me, AppRef app) -> Task<void> {
              auto found = co_await *job;
              if (!found)
                  co_return;
              (void)app.update([&](App& a) {
                  (void)me.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                      bool inside =
                          std::any_of(v.roots_.begin(), v.roots_.end(),
                                      [&](const fs::path& r) { return lies_under(*found, r); });
                      if (inside)
                          c.emit(
                              PreviewEvent{.kind = PreviewEvent::Kind::OpenPath, .path = *found});
                  });
              });
          }).detach();
        return;
    }
    if (address.starts_with("#")) {
        std::size_t i = 0;
        while (i < address.size() && address[i] == '#')
            ++i;
        const std::string wanted = heading_slug(address.substr(i));
        for (std::size_t b = 0; b < doc_->blocks.size(); ++b) {
            const auto* h = doc_->blocks[b].get<render::Heading>();
            if (!h)
                continue;
            std::string text;
            for (const auto& run : h->runs)
                text += run.text;
            if (heading_slug(text) == wanted) {
                list_state_.reveal_item(b);
                cx.notify();
                return;
            }
        }
        return;
    }
    const std::string local = address.substr(0, address.find('#'));
    if (local.empty())
        return;
    fs::path path = base_dir_ ? *base_dir_ / fs::path(local) : fs::path(local);
    std::error_code ec;
    if (!fs::exists(path, ec))
        return;
    // Only files of the project (the preview's roots) open from a link.
    bool inside = std::any_of(roots_.begin(), roots_.end(),
                              [&](const fs::path& r) { return lies_under(path, r); });
    if (!inside) {
        cx.emit(PreviewEvent{.kind = PreviewEvent::Kind::Refused,
                             .path = path,
                             .message = "Not opening " + local + ": it is outside the project"});
        return;
    }
    cx.emit(PreviewEvent{.kind = PreviewEvent::Kind::OpenPath, .path = path});
}

void MarkdownPreview::open_request(const TaskRef& ref, const std::optional<std::string>& href,
                                   Context<MarkdownPreview>& cx) {
    if (outside_text_) {
        if (href)
            open_link(*href, cx);
        return;
    }
    if (ref.kind == TaskRef::Kind::Commit)
        return;
    const bool merge = ref.kind == TaskRef::Kind::Mr || ref.kind == TaskRef::Kind::MrAt;
    bool own = false;
    bool full_address = false;
    if (ref.kind == TaskRef::Kind::PrAt || ref.kind == TaskRef::Kind::MrAt) {
        std::string_view a = ref.text;
        if (auto p = a.find("://"); p != std::string_view::npos)
            a = a.substr(p + 3);
        full_address = a.find('/') != std::string_view::npos;
    }
    if (!full_address) {
        if (!trusted()) {
            cx.emit(PreviewEvent{.kind = PreviewEvent::Kind::OpenRequest,
                                 .number = ref.number,
                                 .merge_request = merge});
            return;
        }
        own = true;
    }
    std::optional<std::string> address;
    if (href) {
        const bool host_relative = href->starts_with("/") && !href->starts_with("//");
        if (!host_relative) {
            if (href->find("://") != std::string::npos)
                address = *href;
            else
                address =
                    "https://" + href->substr(href->find_first_not_of('/') == std::string::npos
                                                  ? href->size()
                                                  : href->find_first_not_of('/'));
        }
    } else {
        address = ref.url();
    }
    if (!trusted()) {
        if (address)
            open_link(*address, cx);
        else
            sys::logger("kiv::markdown::preview")
                ->info("Not following a link within an untrusted repository's host");
        return;
    }
    struct Resolved {
        std::optional<std::string> address;
        bool same = false;
        requests::forge::Provider provider;
        Result<std::string> project;
    };
    requests::forge::Clis clis;
    if (const auto* s = cx.app().find_global<settings::Settings>())
        clis = s->forge();
    const bool host_relative = href && href->starts_with("/") && !href->starts_with("//");
    auto job = std::make_shared<BackgroundTask<Resolved>>(cx.app().background(
        [ref, address, href, own, host_relative, root = *repo_root_, clis]() -> Resolved {
            Resolved r{address, own, clis.resolve(root, requests::forge::Trust::Trusted),
                       Result<std::string>(std::string())};
            if (!r.same)
                r.same = ref.names(r.provider.host, requests::provider::web_repo(r.provider, root));
            if (!r.address && host_relative && r.provider.host)
                r.address =
                    requests::provider::scheme(r.provider) + "://" + *r.provider.host + *href;
            r.project = requests::provider::project_path(r.provider, root);
            return r;
        }));
    cx.spawn([job, ref, merge, generation = repo_generation_](WeakEntity<MarkdownPreview> me,
                                                              AppRef app) -> Task<void> {
          Resolved r = co_await *job;
          (void)app.update([&](App& a) {
              (void)me.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                  auto log = sys::logger("kiv::markdown::preview");
                  if (!v.trusted() || v.repo_generation_ != generation) {
                      log->info("Not following a link resolved before trust was withdrawn");
                      return;
                  }
                  if (!r.same) {
                      if (r.address)
                          v.open_link(*r.address, c);
                      return;
                  }
                  if (!r.project) {
                      const std::string message =
                          fmt::format("Could not tell the request's project: {}",
                                      r.project.error().alternate());
                      log->warn("{}", message);
                      c.emit(PreviewEvent{.kind = PreviewEvent::Kind::Refused, .message = message});
                      return;
                  }
                  c.emit(PreviewEvent{.kind = PreviewEvent::Kind::OpenRequest,
                                      .number = ref.number,
                                      .merge_request = merge,
                                      .forge = r.provider.kind,
                                      .remote = r.provider.url,
                                      .host = r.provider.host,
                                      .project = *r.project,
                                      .repo_root = v.repo_root_});
              });
          });
      }).detach();
}

void MarkdownPreview::open_at(const fs::path& path, std::uint64_t line,
                              Context<MarkdownPreview>& cx) {
    if (outside_text_)
        return;
    cx.emit(PreviewEvent{.kind = PreviewEvent::Kind::OpenAt, .path = path, .line = line});
}

std::optional<std::size_t> line_start(std::string_view text, std::size_t line) {
    std::size_t at = 0;
    for (std::size_t l = 0; l < line; ++l) {
        auto nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            return std::nullopt;
        at = nl + 1;
    }
    return at;
}

std::optional<std::pair<std::size_t, char>> task_box_edit(std::string_view line) {
    // "^\s*(?:[-*+]|\d+[.)])\s+\[( |x|X)\]"
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+')) {
        ++i;
    } else {
        std::size_t d = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        if (i == d || i >= line.size() || (line[i] != '.' && line[i] != ')'))
            return std::nullopt;
        ++i;
    }
    std::size_t s = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i == s || i + 2 >= line.size() || line[i] != '[' || line[i + 2] != ']')
        return std::nullopt;
    const char box = line[i + 1];
    if (box != ' ' && box != 'x' && box != 'X')
        return std::nullopt;
    return std::pair{i + 1, box == ' ' ? 'x' : ' '};
}

void MarkdownPreview::toggle_task(std::uint64_t line, Context<MarkdownPreview>& cx) {
    source_.update(cx.app(), [&](editor::Editor& ed, Context<editor::Editor>& ec) {
        // The box is the one the reader sees only while the preview shows this very text (of a
        // file past the size limit, the part it shows).
        if (ed.buffer().len() != source_bytes_ || ed.refuses_edits())
            return;
        const std::string text = ed.buffer().text_in(0, source_text_->size());
        if (text != *source_text_)
            return;
        auto start = line_start(text, line);
        if (!start)
            return;
        auto end = text.find('\n', *start);
        std::string_view l = std::string_view(text).substr(
            *start, (end == std::string::npos ? text.size() : end) - *start);
        auto edit = task_box_edit(l);
        if (!edit)
            return;
        const std::size_t at = *start + edit->first;
        // The parse this edit starts keeps the reader where they are: the tick is made here,
        // not at the caret.
        hold_scroll_generation_ = parse_generation_ + 1;
        ed.break_undo_group();
        ed.apply_edits_remap({text::Edit{{at, at + 1}, std::string(1, edit->second)}}, ec);
        ed.break_undo_group();
    });
}

// ---- references

const render::Blocks* nested_blocks(const Block& b) {
    if (const auto* q = b.get<render::Quote>())
        return &q->children;
    if (const auto* c = b.get<render::Callout>())
        return &c->children;
    if (const auto* f = b.get<render::Footnote>())
        return &f->children;
    return nullptr;
}

namespace {

void collect_block_refs(const Block& b, std::vector<TaskRef>& out) {
    auto runs = [&](const render::Runs& rs) {
        for (const auto& r : rs)
            if (r.task)
                out.push_back(*r.task);
    };
    if (const auto* h = b.get<render::Heading>())
        runs(h->runs);
    else if (const auto* p = b.get<render::Paragraph>())
        runs(p->runs);
    else if (const auto* nested = nested_blocks(b))
        collect_task_refs(*nested, out);
    else if (const auto* l = b.get<render::List>())
        for (const auto& item : l->items) {
            out.insert(out.end(), item.refs.begin(), item.refs.end());
            collect_task_refs(item.blocks, out);
        }
    else if (const auto* t = b.get<render::Table>()) {
        for (const auto& cell : t->header)
            runs(cell);
        for (const auto& row : t->rows)
            for (const auto& cell : row)
                runs(cell);
    }
}

// The first of each equal reference, in order; equal references have equal keys and unequal ones
// unequal keys, so telling them apart by value is telling them apart by key.
std::shared_ptr<const DocTaskRefs> unique_refs(std::shared_ptr<const Doc> doc,
                                               std::vector<TaskRef> found,
                                               std::vector<std::size_t> ends) {
    auto out = std::make_shared<DocTaskRefs>();
    std::unordered_set<TaskRef, render::TaskRefHash> seen;
    seen.reserve(found.size());
    for (const TaskRef& r : found)
        if (seen.insert(r).second)
            out->refs.emplace_back(r, ref_key(r));
    out->doc = std::move(doc);
    out->found = std::move(found);
    out->block_ends = std::move(ends);
    return out;
}

} // namespace

void collect_task_refs(const render::Blocks& blocks, std::vector<TaskRef>& out) {
    for (const auto& b : blocks)
        collect_block_refs(b, out);
}

void mermaid_sources(const render::Blocks& blocks, std::vector<std::string>& out) {
    for (const auto& b : blocks) {
        // Known from the handle: the values of blocks without diagrams are not read.
        if (!b.holds_diagrams())
            continue;
        if (const auto* m = b.get<render::Mermaid>())
            out.push_back(m->source);
        else if (const auto* nested = nested_blocks(b))
            mermaid_sources(*nested, out);
        else if (const auto* l = b.get<render::List>())
            for (const auto& item : l->items)
                mermaid_sources(item.blocks, out);
    }
}

std::shared_ptr<const DocTaskRefs> unique_task_refs(std::shared_ptr<const Doc> doc) {
    std::vector<TaskRef> found;
    std::vector<std::size_t> ends;
    ends.reserve(doc->blocks.size());
    for (const Block& b : doc->blocks) {
        collect_block_refs(b, found);
        ends.push_back(found.size());
    }
    return unique_refs(std::move(doc), std::move(found), std::move(ends));
}

std::shared_ptr<const DocTaskRefs> carry_task_refs(const DocTaskRefs& old,
                                                   std::shared_ptr<const Doc> doc) {
    if (!old.doc || old.block_ends.size() != old.doc->blocks.size())
        return unique_task_refs(std::move(doc));
    const auto [lead, tail] = render::shared_ends(*old.doc, *doc);
    const std::size_t n_old = old.doc->blocks.size(), n_new = doc->blocks.size();
    auto end_of = [&](std::size_t block) { return block == 0 ? 0 : old.block_ends[block - 1]; };
    std::vector<TaskRef> found(old.found.begin(), old.found.begin() + end_of(lead));
    std::vector<std::size_t> ends(old.block_ends.begin(), old.block_ends.begin() + lead);
    ends.reserve(n_new);
    for (std::size_t i = lead; i < n_new - tail; ++i) {
        collect_block_refs(doc->blocks[i], found);
        ends.push_back(found.size());
    }
    const std::size_t tail_from = n_old - tail, old_start = end_of(tail_from);
    const std::size_t new_start = found.size();
    found.insert(found.end(), old.found.begin() + old_start, old.found.end());
    for (std::size_t j = tail_from; j < n_old; ++j)
        ends.push_back(old.block_ends[j] - old_start + new_start);
    return unique_refs(std::move(doc), std::move(found), std::move(ends));
}

bool MarkdownPreview::trusted() const {
    return repo_root_ && covers(trust_, *repo_root_);
}

void MarkdownPreview::resolve_tasks(bool force, Context<MarkdownPreview>& cx) {
    if (!doc_refs_ || doc_refs_->doc != doc_)
        doc_refs_ = unique_task_refs(doc_);
    std::vector<TaskRef> kept;
    const Instant now = cx.app().now();
    for (const auto& [r, key] : doc_refs_->refs) {
        auto it = requested_at_.find(key);
        if (it != requested_at_.end()) {
            if (!force)
                continue;
            if (r.is_request() && !(now > it->second && now - it->second > REQUEST_REFRESH))
                continue;
        }
        kept.push_back(r);
    }
    if (!repo_root_ && !repo_lookup_requested_) {
        repo_lookup_requested_ = true;
        find_repo(cx);
        return;
    }
    if (!trusted())
        std::erase_if(kept, [](const TaskRef& r) { return r.is_request(); });
    if (kept.empty())
        return;
    if (!repo_root_) {
        TaskStates missing;
        for (const auto& r : kept) {
            requested_at_[ref_key(r)] = now;
            missing[r] = TaskStatus{};
        }
        merge_tasks(missing, cx);
        return;
    }
    // One run looks up a batch of each kind; the rest stay unsent (not in `requested_at`), so a
    // later run takes them: the next commits as soon as this run is merged, the next requests
    // when the forge's window allows.
    if (now < request_window_start_ || now - request_window_start_ >= REQUEST_WINDOW) {
        request_window_start_ = now;
        requests_in_window_ = 0;
    }
    std::size_t commits = 0;
    bool commits_left = false, requests_left = false;
    std::erase_if(kept, [&](const TaskRef& r) {
        if (r.is_request()) {
            if (requests_in_window_ < tasks::MAX_REQUESTS) {
                ++requests_in_window_;
                return false;
            }
            requests_left = true;
            return true;
        }
        if (commits < tasks::MAX_COMMITS) {
            ++commits;
            return false;
        }
        commits_left = true;
        return true;
    });
    if (requests_left && !task_follow_up_) {
        task_follow_up_ = true;
        const auto pause =
            std::chrono::ceil<Duration>(request_window_start_ + REQUEST_WINDOW - now);
        cx.spawn([pause](WeakEntity<MarkdownPreview> me, AppRef app) -> Task<void> {
              co_await timer(pause);
              (void)app.update([&](App& a) {
                  (void)me.update(a, [](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                      v.task_follow_up_ = false;
                      v.resolve_tasks(false, c);
                  });
              });
          }).detach();
    }
    if (kept.empty())
        return;
    for (const auto& r : kept)
        requested_at_[ref_key(r)] = now;
    tasks::RunInput input;
    input.repo = *repo_root_;
    if (const auto* s = cx.app().find_global<settings::Settings>())
        input.clis = s->forge();
    input.trust = trusted() ? requests::forge::Trust::Trusted : requests::forge::Trust::Untrusted;
    input.refs = std::move(kept);
    auto job = std::make_shared<BackgroundTask<tasks::StatusTable>>(
        cx.app().background([input = std::move(input)] {
            return tasks::resolve(input, provider_brief, requests::provider::web_repo);
        }));
    cx.spawn([job, generation = repo_generation_, roots = roots_,
              commits_left](WeakEntity<MarkdownPreview> me, AppRef app) -> Task<void> {
          auto table = co_await *job;
          (void)app.update([&](App& a) {
              (void)me.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                  if (v.repo_generation_ != generation || !v.roots_equal(roots))
                      return;
                  v.merge_tasks(table, c);
                  if (commits_left)
                      v.resolve_tasks(false, c);
              });
          });
      }).detach();
}

void MarkdownPreview::merge_tasks(const TaskStates& results, Context<MarkdownPreview>& cx) {
    auto next = std::make_shared<TaskStates>(*task_states_);
    for (const auto& [ref, status] : results)
        (*next)[ref] = status;
    task_states_ = next;
    // Chip texts change the anchor text of the block a restoration waits for.
    if (pending_restoration_) {
        auto& p = *pending_restoration_;
        if (p.item >= doc_->blocks.size()) {
            pending_restoration_.reset();
        } else if (p.anchor.text) {
            std::optional<std::string> base;
            if (base_dir_)
                base = base_dir_->string();
            const BlockAnchorText a =
                block_anchor_text(doc_->blocks[p.item], base, *task_states_, p.item == 0,
                                  p.item + 1 == doc_->blocks.size());
            auto& t = *p.anchor.text;
            auto seg = std::find_if(a.segments.begin(), a.segments.end(),
                                    [&](const auto& s) { return s.key == t.key; });
            std::optional<std::pair<std::size_t, std::size_t>> mapped;
            std::string seg_text;
            if (seg != a.segments.end()) {
                seg_text = a.text.substr(seg->start, seg->end - seg->start);
                mapped = rebase_text_offset(t.text, seg_text, t.offset);
            }
            if (mapped) {
                t.text = std::move(seg_text);
                t.offset = mapped->second;
            } else {
                p.anchor.text.reset();
            }
            p.anchor.exact.reset();
        }
    }
    text_anchor_layouts_->clear();
    visual_anchor_layouts_->clear();
    const auto old_text = selection_content_->text;
    rebuild_selection_content();
    if (selection_ && selection_->text == old_text) {
        if (auto carried = carry_selection(*old_text, *selection_content_->text, selection_->anchor,
                                           selection_->head, selection_->origin)) {
            selection_->text = selection_content_->text;
            selection_->anchor = carried->anchor;
            selection_->head = carried->head;
            selection_->origin = carried->origin;
        } else {
            selection_.reset();
        }
    }
    cx.notify();
}

// ---- repository and trust

void MarkdownPreview::set_trust(TrustScope scope, Context<MarkdownPreview>& cx) {
    if (scope == trust_)
        return;
    const bool was = trusted();
    trust_ = std::move(scope);
    trust_changed(was, cx);
}

void MarkdownPreview::withdraw(Context<MarkdownPreview>& cx) {
    auto kept = std::make_shared<TaskStates>();
    for (const auto& [ref, status] : *task_states_)
        if (!ref.is_request())
            (*kept)[ref] = status;
    task_states_ = kept;
    std::erase_if(requested_at_, [](const auto& e) { return !e.first.starts_with("0:"); });
    repo_root_.reset();
    repo_lookup_requested_ = false;
    resolve_tasks(false, cx);
}

void MarkdownPreview::trust_changed(bool was, Context<MarkdownPreview>& cx) {
    if (!repo_root_) {
        if (!was) {
            if (!repo_lookup_requested_) {
                repo_lookup_requested_ = true;
                find_repo(cx);
            }
            return;
        }
        ++repo_generation_;
        withdraw(cx);
        return;
    }
    const bool now = trusted();
    if (now == was)
        return;
    ++repo_generation_;
    if (now)
        resolve_tasks(false, cx);
    else
        withdraw(cx);
}

void MarkdownPreview::repository_changed(Context<MarkdownPreview>& cx) {
    repo_lookup_requested_ = true;
    find_repo(cx);
}

namespace {

struct FoundRepository {
    // The top level of the source file's own folder, when that is in a repository.
    std::optional<fs::path> source_top;
    // The repository of the preview: that top level, else the first root's.
    std::optional<fs::path> repo;
};

} // namespace

void MarkdownPreview::find_repo(Context<MarkdownPreview>& cx) {
    auto job = std::make_shared<BackgroundTask<FoundRepository>>(
        cx.app().background([base = base_dir_, roots = roots_] {
            FoundRepository found;
            if (base)
                found.source_top = git::toplevel(*base);
            found.repo = found.source_top;
            for (std::size_t i = 0; !found.repo && i < roots.size(); ++i)
                found.repo = git::toplevel(roots[i]);
            return found;
        }));
    cx.spawn([job, roots = roots_, generation = repo_generation_](WeakEntity<MarkdownPreview> me,
                                                                  AppRef app) -> Task<void> {
          auto result = co_await *job;
          (void)app.update([&](App& a) {
              (void)me.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                  if (v.repo_generation_ != generation || !v.roots_equal(roots))
                      return;
                  // Linked code and wiki pages resolve in the whole repository of the source,
                  // not only below its folder: its top level is the last root.
                  if (const auto& top = result.source_top;
                      top && std::none_of(v.roots_.begin(), v.roots_.end(), [&](const fs::path& r) {
                          return same_normal_path(r, *top);
                      })) {
                      v.roots_.push_back(*top);
                      v.schedule_parse(c);
                  }
                  const std::optional<fs::path>& found = result.repo;
                  const bool was = v.trusted();
                  v.repo_root_ = found;
                  v.trust_changed(was, c);
                  if ((v.repo_root_ && v.trusted() == was) || (!v.repo_root_ && !was))
                      v.resolve_tasks(false, c);
              });
          });
      }).detach();
}

// ---- selection and copy

void MarkdownPreview::rebuild_selection_content() {
    std::optional<std::string> base;
    if (base_dir_)
        base = base_dir_->string();
    selection_content_ = build_selection_content(*doc_, *task_states_, base);
    selection_states_ = task_states_;
}

void MarkdownPreview::begin_selection(std::shared_ptr<const std::string> text, std::size_t start,
                                      std::size_t end, std::size_t index, int clicks, bool extend,
                                      Context<MarkdownPreview>& cx) {
    const std::size_t pos = end < start ? 0 : start + std::min(index, end - start);
    std::size_t anchor = pos, head = pos;
    if (extend) {
        if (selection_ && selection_->text && *selection_->text == *text)
            anchor = selection_->anchor;
    } else if (clicks >= 3) {
        anchor = start;
        head = end;
    } else if (clicks == 2) {
        if (end > start && end <= text->size()) {
            auto [a, b] = word_at(std::string_view(*text).substr(start, end - start), pos - start);
            anchor = start + a;
            head = start + b;
        } else {
            anchor = head = start;
        }
    }
    selection_ = PreviewSelection{std::move(text), anchor, head, pos, true};
    cx.notify();
}

void MarkdownPreview::drag_selection_to(std::size_t head, Context<MarkdownPreview>& cx) {
    if (!selection_ || !selection_->dragging)
        return;
    selection_->head = std::min(head, selection_->text->size());
    cx.notify();
}

void MarkdownPreview::select_all(Context<MarkdownPreview>& cx) {
    const auto& text = selection_content_->text;
    if (text->empty())
        return;
    selection_ = PreviewSelection{text, 0, text->size(), 0, false};
    cx.notify();
}

bool MarkdownPreview::clicked_caret_at(std::size_t offset) const {
    return selection_ && selection_->anchor == selection_->head && selection_->origin == offset;
}

void MarkdownPreview::copy(App& app) const {
    if (!selection_ || selection_->anchor == selection_->head)
        return;
    const std::string& text = *selection_->text;
    const std::size_t a = std::min(selection_->anchor, selection_->head);
    const std::size_t b = std::min(std::max(selection_->anchor, selection_->head), text.size());
    if (a >= b || !is_boundary(text, a) || !is_boundary(text, b))
        return;
    std::string out;
    std::string_view part = std::string_view(text).substr(a, b - a);
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part.substr(i).starts_with("\u00a0")) {
            out += ' ';
            ++i;
        } else {
            out += part[i];
        }
    }
    app.write_clipboard(ClipboardContent{{ClipboardText{std::move(out), std::nullopt}}});
}

// ---- scrolling

std::optional<std::size_t> MarkdownPreview::caret_line(const App& app) const {
    const auto& ed = source_.read(app);
    const auto& list = ed.selections.selections;
    if (list.empty())
        return std::nullopt;
    const auto& primary = list[std::min(ed.selections.primary_index, list.size() - 1)];
    const std::size_t head = std::min(primary.head, ed.buffer().len());
    return ed.buffer().text.line_of_offset(head);
}

std::size_t MarkdownPreview::block_of_line(std::size_t line) const {
    const auto& blocks = doc_->blocks;
    std::size_t target = blocks.size() - 1;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].line() > line) {
            target = i == 0 ? 0 : i - 1;
            break;
        }
    // Blocks that start on one line (a paragraph cut short and the note after it) are revealed
    // from the first: the line begins there, not after the text of the others.
    while (target > 0 && blocks[target - 1].line() == blocks[target].line())
        --target;
    return target;
}

void MarkdownPreview::sync_to_editor_scroll(Context<MarkdownPreview>& cx) {
    if (!follow_editor_ || doc_->blocks.empty() || hold_scroll_generation_)
        return;
    const std::size_t top = source_.read(cx.app()).scroll_line;
    list_state_.scroll_to({block_of_line(top), 0.0f});
    pending_restoration_.reset();
    cx.notify();
}

void MarkdownPreview::sync_to_editor(Context<MarkdownPreview>& cx) {
    if (!follow_editor_ || doc_->blocks.empty() || hold_scroll_generation_)
        return;
    const auto caret = caret_line(cx.app());
    if (!caret)
        return;
    const std::size_t line = *caret;
    if (synced_line_ == line)
        return;
    synced_line_ = line;
    list_state_.reveal_item(block_of_line(line));
    cx.notify();
}

void MarkdownPreview::scroll_by(float dy, Context<MarkdownPreview>& cx) {
    list_state_.scroll_by(dy);
    cx.notify();
}

void MarkdownPreview::finish_scroll_restoration(Context<MarkdownPreview>& cx) {
    if (!pending_restoration_)
        return;
    const PendingScrollRestoration& p = *pending_restoration_;
    if (p.generation != parse_generation_ || (follow_editor_ && !p.held) ||
        list_state_.top().item != p.item) {
        pending_restoration_.reset();
        return;
    }
    auto bounds = list_state_.item_bounds(p.item);
    if (!bounds)
        return;
    auto offset =
        restored_offset(p.anchor, *bounds, *text_anchor_layouts_, *visual_anchor_layouts_);
    if (!offset)
        return;
    pending_restoration_.reset();
    list_state_.scroll_to({p.item, *offset});
    cx.notify();
}

// ---- render

ElementPtr MarkdownPreview::render(Window& window, Context<MarkdownPreview>& cx) {
    App& app = cx.app();
    auto style = std::make_shared<Style>();
    style->text_font = ui_font(app);
    style->code_font = editor_font(app);
    if (selection_ && selection_->anchor != selection_->head)
        style->selection = std::pair{std::min(selection_->anchor, selection_->head),
                                     std::max(selection_->anchor, selection_->head)};
    if (base_dir_)
        style->base_dir = base_dir_->string();
    style->focus_handle = focus_handle_;
    style->theme = current_theme(app);
    style->task_states = task_states_;
    style->preview = cx.weak();
    style->text_anchor_layouts = text_anchor_layouts_;
    style->visual_anchor_layouts = visual_anchor_layouts_;
    style->text_system = &window.text_system();
    style->selection_content = selection_content_;
    style->text_size = preview_text_size(app);
    style->code_size = code_text_size(app);
    style->available_width = content_width_;
    style->roots = roots_;
    style->images = images_;
    const theme::Theme& t = *style->theme;
    auto shown = doc_;
    auto list =
        variable_list(list_state_, [shown, style](std::size_t i, Window& w, App& a) -> ElementPtr {
            if (i >= shown->blocks.size())
                return div();
            Div column = div();
            column.w_full()
                .max_width(px(860))
                .padding_x(px(32))
                .padding_top(px(i == 0 ? 14 : 0))
                .padding_bottom(px(i + 1 == shown->blocks.size() ? 120 : 0))
                .child(render_block_at(shown->blocks[i], *style, 0, i == 0, w, a));
            return div().w_full().flex_row().justify_center().child(std::move(column));
        });
    list.size_full();
    auto weak = cx.weak();
    Div root = div();
    // Under an id of its own, what the blocks keep between frames (a diagram's or a code block's
    // sideways offset) is this preview's, not shared with another preview of the same file.
    root.id(ElementId("preview", cx.entity().id().key()))
        .key_context("Preview")
        .track_focus(focus_handle_)
        .size_full()
        .bg(tc(t.editor_background))
        .text_color(tc(t.text))
        .font_family(style->text_font.family)
        .text_size(px(style->text_size))
        .line_height(px(style->text_size * 1.6f))
        .on_children_placed([weak](std::span<const Rect> rects, Window&, App& a) {
            (void)weak.update(a, [&](MarkdownPreview& v, Context<MarkdownPreview>& c) {
                if (!rects.empty() && std::abs(rects.front().size.width - v.content_width_) > 1) {
                    v.content_width_ = rects.front().size.width;
                    c.notify();
                }
                v.finish_scroll_restoration(c);
            });
        })
        .on_action<actions::preview::ScrollUp>(
            cx.handler([](MarkdownPreview& v, const actions::preview::ScrollUp&, Window&,
                          Context<MarkdownPreview>& c) { v.scroll_by(-SCROLL_STEP, c); }))
        .on_action<actions::preview::ScrollDown>(
            cx.handler([](MarkdownPreview& v, const actions::preview::ScrollDown&, Window&,
                          Context<MarkdownPreview>& c) { v.scroll_by(SCROLL_STEP, c); }))
        .on_action<actions::preview::ToggleSync>(
            cx.handler([](MarkdownPreview& v, const actions::preview::ToggleSync&, Window&,
                          Context<MarkdownPreview>& c) {
                v.follow_editor_ = !v.follow_editor_;
                c.notify();
            }))
        .on_action<actions::editor::Copy>(
            cx.handler([](MarkdownPreview& v, const actions::editor::Copy&, Window&,
                          Context<MarkdownPreview>& c) { v.copy(c.app()); }))
        .on_action<actions::editor::SelectAll>(
            cx.handler([](MarkdownPreview& v, const actions::editor::SelectAll&, Window&,
                          Context<MarkdownPreview>& c) { v.select_all(c); }))
        .on_mouse_down(MouseButton::Left, cx.handler([](MarkdownPreview& v, const MouseDown&,
                                                        Window& w, Context<MarkdownPreview>& c) {
            v.focus_handle_.focus(w);
            if (v.selection_) {
                v.selection_.reset();
                c.notify();
            }
        }))
        .on_mouse_up(MouseButton::Left, cx.handler([](MarkdownPreview& v, const MouseUp&, Window&,
                                                      Context<MarkdownPreview>& c) {
            if (v.selection_ && v.selection_->dragging) {
                v.selection_->dragging = false;
                c.notify();
            }
        }))
        .on_mouse_up_outside(cx.handler(
            [](MarkdownPreview& v, const MouseUp&, Window&, Context<MarkdownPreview>& c) {
                if (v.selection_ && v.selection_->dragging) {
                    v.selection_->dragging = false;
                    c.notify();
                }
            }))
        .child(std::move(list));
    (void)window;
    return root;
}

nlohmann::json MarkdownPreview::debug_state(const App& app) const {
    nlohmann::ordered_json tasks = nlohmann::ordered_json::object();
    for (const auto& [ref, status] : *task_states_) {
        static constexpr const char* KINDS[] = {"Commit", "Pr", "Mr", "PrAt", "MrAt"};
        std::string name =
            ref.kind == TaskRef::Kind::Commit ? fmt::format("Commit(\"{}\")", ref.text)
            : ref.kind == TaskRef::Kind::Pr || ref.kind == TaskRef::Kind::Mr
                ? fmt::format("{}({})", KINDS[int(ref.kind)], ref.number)
                : fmt::format("{}(\"{}\", {})", KINDS[int(ref.kind)], ref.text, ref.number);
        std::string value;
        if (const auto* c = std::get_if<TaskStatus::Commit>(&status.value))
            value =
                fmt::format("Commit {{ short: \"{}\", subject: \"{}\", in_head: {}, merged: {} }}",
                            c->short_hash, c->subject, c->in_head, c->on_remote);
        else if (const auto* r = std::get_if<TaskStatus::Request>(&status.value))
            value = fmt::format("Pr {{ title: \"{}\", state: {}, draft: {} }}", r->title,
                                r->state == tasks::PrState::Open     ? "Open"
                                : r->state == tasks::PrState::Merged ? "Merged"
                                                                     : "Closed",
                                r->draft);
        else
            value = "Unavailable";
        tasks[name] = value;
    }
    nlohmann::ordered_json j;
    j["title"] = title(app);
    j["blocks"] = doc_->blocks.size();
    // The note a file past the conversion's limit ends in, and the length of the whole source.
    j["size_note"] = nullptr;
    if (!shows_first_part_ && source_text_->size() < source_bytes_)
        if (const auto* last =
                doc_->blocks.empty() ? nullptr : doc_->blocks.back().get<render::Paragraph>())
            if (!last->runs.empty())
                j["size_note"] = last->runs.front().text;
    j["source_bytes"] = source_bytes_;
    // The block at the top of the preview: where the reader is.
    j["top_block"] = list_state_.top().item;
    j["tasks"] = tasks;
    return nlohmann::json::parse(j.dump());
}

} // namespace kiv::markdown::preview
