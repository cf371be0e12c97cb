// Review submission: the verdict, the summary and every pending draft go to the code host in one
// background call; the outcome comes back to the view, or to the workspace once the view is gone.
#include "base/utf8.h"
#include "requests/provider.h"
#include "review/diff_view.h"
#include "review/staging_view.h"
#include "settings/settings.h"

#include <gui/window.h>

#include <expected>

namespace kiv::review::diff_view {

namespace {

// Turns an event name into words for the notice: `REQUEST_CHANGES` becomes `request changes`. The
// cast to `unsigned char` is needed because `tolower` is undefined for negative values.
std::string event_words(std::string event) {
    for (char& c : event)
        c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return event;
}

} // namespace

// Checks the preconditions, copies what the job needs, runs the provider call in the background
// and handles the outcome in a detached task. Missing trust and a missing repository are reported;
// the other early returns are silent.
void DiffView::submit_review(std::string event, gui::Context<DiffView>& cx) {
    if (!trusted()) {
        cx.emit(DiffViewEvent(Notice{std::string(NOT_TRUSTED_TO_WORK), true}));
        return;
    }
    // One submission at a time: a second press while the first is under way would send the same
    // drafts again.
    if (state_.comments().submitting())
        return;
    std::optional<RequestSource> wanted = request();
    if (!wanted)
        return;
    // Once the review has gone up, whatever verdict the caller chose is replaced by a plain
    // comment, and the notice then says `comment` too.
    if (state_.comments().review_sent())
        event = "COMMENT";
    if (!loaded() || !loaded()->detail)
        return;
    if (!loaded()->repo) {
        cx.emit(DiffViewEvent(Notice{std::string("Could not determine the ") +
                                         (wanted->gitlab ? "GitLab" : "GitHub") + " repository",
                                     true}));
        return;
    }
    std::string body = review_editor_ ? review_editor_->read(cx.app()).text() : "";
    std::vector<requests::gh::DraftComment> sent_drafts = state_.comments().drafts();
    if (!root())
        return;
    // Stands after the last early return, so none of them can leave a submission marked as begun
    // with no job to end it.
    state_.comments().begin_submit();
    cx.notify();
    requests::forge::Clis clis;
    if (forge_tools_)
        clis = forge_tools_(cx.app());
    else if (const auto* settings = cx.app().find_global<settings::Settings>())
        clis = settings->forge();
    const requests::glab::DiffRefs refs = request_refs(*loaded()->detail);
    // The shared pointer keeps this load alive for the job, so the commit ids and comments sent
    // belong to the diff the user reviewed even if a refresh replaces it meanwhile.
    std::shared_ptr<const Loaded> record = loaded();
    auto job = cx.app().background([root = *root(), repo = *loaded()->repo, record, body,
                                    drafts = std::move(sent_drafts), clis, request = *wanted,
                                    event]() -> std::expected<void, requests::gh::Partial> {
        requests::forge::Request pinned{request.remote, request.host, request.project,
                                        request.number, request.gitlab};
        requests::forge::Provider provider =
            clis.pinned(pinned, root, requests::forge::Trust::Trusted);
        requests::gh::Submission submission;
        submission.number = request.number;
        submission.head = record->detail->headRefOid;
        submission.base = record->detail->baseRefOid;
        submission.start = record->detail->start_sha;
        submission.event = event;
        submission.body = std::string(text::utf8::trim(body));
        submission.drafts = drafts;
        return requests::provider::submit_review(provider, root, repo, submission,
                                                 record->comments);
    });
    // Copied now: a view closed before the answer still has its outcome told.
    auto orphan = orphan_notice_;
    cx.spawn([job = std::move(job), refs, event, record,
              orphan](gui::WeakEntity<DiffView> self, gui::AppRef app) mutable -> gui::Task<void> {
          std::expected<void, requests::gh::Partial> outcome = co_await std::move(job);
          (void)app.update([&](gui::App& a) {
              // The task holds the view weakly. If the view is gone the lambda does not run,
              // `applied` is false, and the orphan notice below reports instead.
              auto applied = self.update(a, [&](DiffView& view, gui::Context<DiffView>& c) {
                  if (outcome) {
                      view.state_.comments().submitted();
                      if (view.review_editor_)
                          clear_message(*view.review_editor_, c.app());
                      c.emit(DiffViewEvent(
                          Notice{"Review submitted (" + event_words(event) + ")", false}));
                      view.refresh(c);
                      c.notify();
                      return;
                  }
                  const requests::gh::Partial& partial = outcome.error();
                  // A failure may come after the review itself was accepted. The summary is then
                  // cleared as on success, so that a retry does not post it twice.
                  if (partial.review_done && view.review_editor_)
                      clear_message(*view.review_editor_, c.app());
                  // Hands over which parts arrived, so the drafts already sent can be told from
                  // those still waiting.
                  view.state_.comments().partly_submitted(refs, record, partial.decision_sent,
                                                          partial.sent);
                  // Only sent drafts change what the host shows, so a failure that sent none needs
                  // no reload.
                  if (!partial.sent.empty())
                      view.refresh(c);
                  view.settle_drafts();
                  view.rebuild_rows();
                  // Events queued in the state by the steps above go out before the failure
                  // notice.
                  view.flush_events(c);
                  c.emit(DiffViewEvent(Notice{partial.message(), true}));
                  c.notify();
              });
              if (!applied && orphan) {
                  if (outcome)
                      orphan(a, Notice{"Review submitted (" + event_words(event) + ")", false});
                  else
                      orphan(a, Notice{outcome.error().message(), true});
              }
          });
      }).detach();
}

} // namespace kiv::review::diff_view
