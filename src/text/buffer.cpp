#include "text/buffer.h"

#include "base/utf8.h"
#include "instrument/trace.h"
#include "sys/files.h"

#include <algorithm>

namespace kiv::text {

namespace {

bool has_lf(const std::vector<Edit>& edits) {
    return std::any_of(edits.begin(), edits.end(),
                       [](const Edit& e) { return e.text.find('\n') != std::string::npos; });
}

// The point of `at` (`p` in `text`) in a text whose first `at` bytes are those of `text` and whose
// next byte is `next()` (0 at the end): a CR ending the prefix ends its line unless that byte is an
// LF. The next byte is read only after a CR, so a batch without CRs never reads the text before it.
template <class NextByte>
Point point_before(const Rope& text, OffsetCursor& cursor, std::size_t at, Point p, NextByte next) {
    if (at == 0 || !cursor.is_cr(at - 1))
        return p;
    bool ends_here = next() != '\n', ends_in_text = cursor.byte(at) != '\n';
    if (ends_here == ends_in_text)
        return p;
    if (ends_here)
        return {p.line + 1, 0};
    return {p.line - 1, at - text.line_start(p.line - 1)};
}

// The deltas of a batch applied to `before` in one step, giving `after`: each as it would be
// recorded when its edit is applied after the ones before it. The text in front of an edit is
// then that of `after`, and the text behind it still that of `before`.
void batch_deltas(const Rope& before, const Rope& after, const std::vector<Edit>& batch,
                  std::vector<EditDelta>& out) {
    OffsetCursor old_text(before), new_text(after);
    std::ptrdiff_t shift = 0;
    for (const Edit& e : batch) {
        std::size_t s =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(e.range.start) + shift);
        EditDelta d;
        d.start_byte = s;
        d.old_end_byte = s + (e.range.end - e.range.start);
        d.new_end_byte = s + e.text.size();
        const Point plain = new_text.point(s);
        d.start_point =
            point_before(after, new_text, s, plain, [&] { return old_text.byte(e.range.start); });
        if (e.range.end == e.range.start) {
            d.old_end_point = d.start_point;
        } else if (std::size_t breaks = old_text.line(e.range.end) - old_text.line(e.range.start)) {
            d.old_end_point = {d.start_point.line + breaks, old_text.point(e.range.end).column};
        } else {
            d.old_end_point = {d.start_point.line,
                               d.start_point.column + (e.range.end - e.range.start)};
        }
        // A text without line breaks or CR ends on the line it starts, after its bytes.
        if (!e.text.empty() && e.text.find_first_of("\r\n") == std::string::npos)
            d.new_end_point = {plain.line, plain.column + e.text.size()};
        else
            d.new_end_point =
                point_before(after, new_text, d.new_end_byte, new_text.point(d.new_end_byte),
                             [&] { return old_text.byte(e.range.end); });
        out.push_back(d);
        shift += static_cast<std::ptrdiff_t>(e.text.size()) -
                 static_cast<std::ptrdiff_t>(e.range.end - e.range.start);
    }
}

// Whether every range lies within the text on character boundaries, looked up in ascending
// order so that most lookups stay in the chunk of the one before.
bool all_on_boundaries(const Rope& text, const std::vector<Edit>& edits) {
    std::vector<std::size_t> offsets;
    offsets.reserve(2 * edits.size());
    for (const Edit& e : edits) {
        if (e.range.start > e.range.end)
            return false;
        offsets.push_back(e.range.start);
        offsets.push_back(e.range.end);
    }
    // Carets come sorted, and then so are their offsets.
    if (!std::is_sorted(offsets.begin(), offsets.end()))
        std::sort(offsets.begin(), offsets.end());
    OffsetCursor cursor(text);
    const std::size_t len = text.len();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::size_t o = offsets[i];
        // A caret gives its offset twice.
        if (i > 0 && o == offsets[i - 1])
            continue;
        if (o > len || !cursor.is_char_boundary(o))
            return false;
    }
    return true;
}

} // namespace

Buffer::Buffer(std::string_view input) {
    BufferBuilder builder;
    builder.append(input);
    *this = builder.finish();
}

namespace {

// Whether `text` is the start of a valid sequence cut short by its end, given the length of the
// invalid part valid_sequence_length reported for it.
bool cut_short(std::string_view text, std::size_t bad) {
    auto lead = static_cast<unsigned char>(text[0]);
    return bad == text.size() && lead >= 0xC2 && lead <= 0xF4;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

} // namespace

void BufferBuilder::replacement_at(std::size_t offset) {
    if (!first_invalid_)
        first_invalid_ = offset;
    decoded(replacement);
}

void BufferBuilder::append(std::string_view bytes) {
    if (!held_.empty()) {
        // Complete the held sequence: it needs at most four bytes to be decided.
        std::string joint = held_;
        joint.append(bytes.substr(0, 4 - held_.size()));
        std::size_t bad = 0;
        std::size_t n = utf8::valid_sequence_length(joint, 0, &bad);
        if (n == 0 && cut_short(joint, bad)) {
            held_ = std::move(joint);
            return;
        }
        if (n > 0)
            decoded(std::string_view(joint).substr(0, n));
        else
            replacement_at(decided_);
        std::size_t used = n > 0 ? n : bad;
        bytes.remove_prefix(used - held_.size());
        decided_ += used;
        held_.clear();
    }
    while (!bytes.empty()) {
        std::optional<std::size_t> bad_at = utf8::first_invalid(bytes);
        std::size_t good = bad_at.value_or(bytes.size());
        decoded(bytes.substr(0, good));
        decided_ += good;
        bytes.remove_prefix(good);
        if (bytes.empty())
            break;
        std::size_t bad = 0;
        utf8::valid_sequence_length(bytes, 0, &bad);
        if (cut_short(bytes, bad)) {
            held_.assign(bytes);
            return;
        }
        // One replacement character for the maximal invalid subpart, as utf8::sanitize does.
        replacement_at(decided_);
        decided_ += bad;
        bytes.remove_prefix(bad);
    }
}

// CR LF becomes LF, except a pair whose CR follows another CR: "\r\r\n" keeps its pair, since
// dropping that CR would merge two line breaks into one and saving could not bring it back.
void BufferBuilder::decoded(std::string_view text) {
    if (text.empty())
        return;
    if (cr_held_) {
        cr_held_ = false;
        bool pair = text.front() == '\n';
        had_crlf_ |= pair;
        if (!pair || before_cr_ == '\r')
            rope_.append("\r");
    }
    if (text.find('\r') == std::string_view::npos) {
        rope_.append(text);
        last_ = text.back();
        return;
    }
    scratch_.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 == text.size()) {
            cr_held_ = true;
            before_cr_ = i > 0 ? text[i - 1] : last_;
            break;
        }
        bool pair = c == '\r' && text[i + 1] == '\n';
        had_crlf_ |= pair;
        char before = i > 0 ? text[i - 1] : last_;
        if (!pair || before == '\r')
            scratch_ += c;
    }
    last_ = text.back();
    rope_.append(scratch_);
}

Buffer BufferBuilder::finish() {
    if (!held_.empty()) {
        replacement_at(decided_);
        decided_ += held_.size();
        held_.clear();
    }
    if (cr_held_) {
        cr_held_ = false;
        rope_.append("\r");
    }
    Buffer buffer;
    buffer.had_crlf = had_crlf_;
    buffer.text = std::move(rope_).finish();
    buffer.saved_text = buffer.text;
    return buffer;
}

Result<Buffer> Buffer::from_file(const std::filesystem::path& path) {
    namespace trace = instrument::trace;
    trace::StreamId stream = trace::next_stream();
    trace::bind_path(stream, path);
    // Each load stage is timed only while tracing is on; otherwise no clock is read.
    std::optional<trace::Instant> stage_start;
    auto begin_stage = [&] {
        if (trace::active())
            stage_start = trace::Clock::now();
    };
    auto end_stage = [&](std::string_view stage) {
        if (stage_start)
            trace::record(stage, stream, std::nullopt, *stage_start,
                          trace::Clock::now() - *stage_start);
        stage_start.reset();
    };

    begin_stage();
    // Whatever the path names is read, waiting on it if need be; fstat only sizes the buffer.
    Result<sys::FileRead> read =
        sys::read_file(path, {.non_blocking = false, .regular_only = false});
    end_stage("file.read");
    std::string bytes = TRY(std::move(read)).bytes;

    begin_stage();
    std::optional<std::size_t> bad = utf8::first_invalid(bytes);
    if (bad)
        bytes = utf8::sanitize(bytes);
    end_stage("file.decode");

    begin_stage();
    Buffer buffer(bytes);
    if (bad)
        buffer.read_only_reason = path.filename().string() +
                                  " is not valid UTF-8 (first invalid byte at offset " +
                                  std::to_string(*bad) +
                                  "); it is opened read-only so that saving cannot replace "
                                  "its bytes";
    end_stage("file.rope");
    buffer.path = path;
    return buffer;
}

bool Buffer::is_modified() const {
    if (file_missing)
        return true;
    if (revision == saved_revision)
        return false;
    if (text.len() != saved_text.len())
        return true;
    if (!saved_comparison_ || !saved_comparison_->text.shares_root_with(text) ||
        !saved_comparison_->saved.shares_root_with(saved_text))
        saved_comparison_ = SavedComparison{text, saved_text, text.equals(saved_text)};
    return !saved_comparison_->equal;
}

Buffer Buffer::fork() const {
    Buffer copy = for_syntax(text, {}, revision);
    copy.saved_text = saved_text;
    copy.saved_revision = saved_revision;
    copy.file_missing = file_missing;
    copy.path = path;
    copy.had_crlf = had_crlf;
    copy.read_only_reason = read_only_reason;
    return copy;
}

Buffer Buffer::for_syntax(Rope rope, std::vector<EditDelta> deltas, std::uint64_t revision) {
    Buffer buffer;
    buffer.text = std::move(rope);
    buffer.saved_text = buffer.text;
    buffer.pending_deltas = std::move(deltas);
    buffer.revision = revision;
    return buffer;
}

Result<std::vector<Range>> Buffer::edit(std::vector<Edit> edits,
                                        std::vector<Range> selections_before, EditKind kind) {
    return edit_at(std::move(edits), std::move(selections_before), kind, Clock::now());
}

Result<std::vector<Range>> Buffer::edit_at(std::vector<Edit> edits,
                                           std::vector<Range> selections_before, EditKind kind,
                                           Clock::time_point now) {
    std::erase_if(edits, [](const Edit& e) { return e.is_noop(); });
    if (edits.empty())
        return std::vector<Range>{};

    // Check the whole batch before touching the text.
    // A large batch is checked in one ordered pass; a failing one again edit by edit, for the
    // message.
    bool ranges_ok = edits.size() > 1 && all_on_boundaries(text, edits);
    for (const Edit& e : edits) {
        if (!ranges_ok)
            TRY(text.check_range(e.range.start, e.range.end).context("edit rejected"));
        if (auto bad = utf8::first_invalid(e.text))
            return fail("edit rejected: inserted text is not valid UTF-8 at byte " +
                        std::to_string(*bad));
    }
    auto by_start = [](const Edit& a, const Edit& b) { return a.range.start < b.range.start; };
    if (!std::is_sorted(edits.begin(), edits.end(), by_start))
        std::stable_sort(edits.begin(), edits.end(), by_start);
    std::vector<Edit> batch;
    batch.reserve(edits.size());
    for (Edit& e : edits) {
        if (!batch.empty() && e.range.start < batch.back().range.end) {
            // Two carets deleting into each other remove the union once.
            if (e.text.empty() && batch.back().text.empty()) {
                batch.back().range.end = std::max(batch.back().range.end, e.range.end);
                continue;
            }
            return fail("edit rejected: edits " + std::to_string(batch.back().range.start) + ".." +
                        std::to_string(batch.back().range.end) + " and " +
                        std::to_string(e.range.start) + ".." + std::to_string(e.range.end) +
                        " overlap");
        }
        batch.push_back(std::move(e));
    }

    const std::size_t start_index = pending_deltas.size();
    Transaction step;
    step.kind = kind;
    std::vector<Edit> forward, inverse;
    forward.reserve(batch.size());
    inverse.reserve(batch.size());
    std::vector<Range> result;
    result.reserve(batch.size());
    if (batch.size() > 1) {
        // Many carets: one pass over the text for the whole batch, not one replace per edit.
        Rope before = text;
        std::vector<Replacement> replacements;
        replacements.reserve(batch.size());
        for (const Edit& e : batch)
            replacements.push_back({e.range.start, e.range.end, e.text});
        if (auto applied = text.replace_all(replacements, true); !applied)
            return fail(std::move(applied.error()).context("edit failed"));
        if (std::size_t need = start_index + batch.size(); pending_deltas.capacity() < need)
            pending_deltas.reserve(std::max(need, 2 * pending_deltas.capacity()));
        batch_deltas(before, text, batch, pending_deltas);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Edit& e = batch[i];
            const EditDelta& d = pending_deltas[start_index + i];
            inverse.push_back(
                Edit{{d.start_byte, d.new_end_byte}, before.text_in(e.range.start, e.range.end)});
            forward.push_back(Edit{{d.start_byte, d.old_end_byte}, std::move(e.text)});
            result.push_back({d.start_byte, d.new_end_byte});
        }
    } else {
        const Edit& e = batch.front();
        std::size_t s = e.range.start, end = e.range.end;
        EditDelta delta;
        delta.start_byte = s;
        delta.old_end_byte = end;
        delta.start_point = text.offset_to_point(s);
        delta.old_end_point = text.offset_to_point(end);
        std::string removed = text.text_in(s, end);
        // Cannot fail: the range and text were checked.
        if (auto applied = text.replace(s, end, e.text); !applied)
            return fail(std::move(applied.error()).context("edit failed"));
        delta.new_end_byte = s + e.text.size();
        delta.new_end_point = text.offset_to_point(delta.new_end_byte);
        pending_deltas.push_back(delta);
        inverse.push_back(Edit{{s, delta.new_end_byte}, std::move(removed)});
        forward.push_back(Edit{{s, end}, e.text});
        result.push_back({s, delta.new_end_byte});
    }

    step.inserts_lf = has_lf(forward);
    ++revision;
    record_display_changes(start_index);
    redo_stack.clear();
    for (const Range& r : result)
        step.selections_after.push_back({r.end, r.end});

    bool joins = false;
    if (kind != EditKind::Other && last_edit_at && !undo_stack.empty() &&
        undo_stack.back().kind == kind) {
        auto elapsed = now < *last_edit_at ? Clock::duration::zero() : now - *last_edit_at;
        joins = elapsed < join_window && !undo_stack.back().inserts_lf && !step.inserts_lf;
    }
    last_edit_at = now;
    pending_edits.insert(pending_edits.end(), forward.begin(), forward.end());
    if (joins) {
        Transaction& top = undo_stack.back();
        top.inverse.push_back(std::move(inverse));
        top.forward.push_back(std::move(forward));
        top.selections_after = std::move(step.selections_after);
    } else {
        step.inverse.push_back(std::move(inverse));
        step.forward.push_back(std::move(forward));
        step.selections_before = std::move(selections_before);
        undo_stack.push_back(std::move(step));
        if (undo_stack.size() > max_undo_steps)
            undo_stack.pop_front();
    }
    return result;
}

Status Buffer::apply_raw(const Edit& edit) {
    if (edit.is_noop())
        return ok();
    TRY(text.check_range(edit.range.start, edit.range.end).context("edit rejected"));
    EditDelta delta;
    delta.start_byte = edit.range.start;
    delta.old_end_byte = edit.range.end;
    delta.start_point = text.offset_to_point(edit.range.start);
    delta.old_end_point = text.offset_to_point(edit.range.end);
    TRY(text.replace(edit.range.start, edit.range.end, edit.text).context("edit rejected"));
    delta.new_end_byte = edit.range.start + edit.text.size();
    delta.new_end_point = text.offset_to_point(delta.new_end_byte);
    pending_deltas.push_back(delta);
    return ok();
}

Status Buffer::set_text(std::string_view new_text, std::vector<Range> selections_before) {
    TRY(edit({Edit{{0, len()}, std::string(new_text)}}, std::move(selections_before),
             EditKind::Other));
    return ok();
}

void Buffer::record_display_changes(std::size_t start_index) {
    start_index = std::min(start_index, pending_deltas.size());
    display_changes.push_back(
        {revision,
         std::vector<EditDelta>(pending_deltas.begin() + static_cast<std::ptrdiff_t>(start_index),
                                pending_deltas.end())});
    while (display_changes.size() > max_display_changes)
        display_changes.pop_front();
}

std::optional<std::vector<Range>> Buffer::undo() {
    if (undo_stack.empty())
        return std::nullopt;
    Transaction step = std::move(undo_stack.back());
    undo_stack.pop_back();
    const std::size_t start_index = pending_deltas.size();
    for (auto batch = step.inverse.rbegin(); batch != step.inverse.rend(); ++batch) {
        for (auto it = batch->rbegin(); it != batch->rend(); ++it) {
            // The inverse edits were recorded against exactly this text, so they apply.
            (void)apply_raw(*it);
            pending_edits.push_back(*it);
        }
    }
    ++revision;
    record_display_changes(start_index);
    last_edit_at.reset();
    std::vector<Range> selections = step.selections_before;
    redo_stack.push_back(std::move(step));
    return selections;
}

std::optional<std::vector<Range>> Buffer::redo() {
    if (redo_stack.empty())
        return std::nullopt;
    Transaction step = std::move(redo_stack.back());
    redo_stack.pop_back();
    const std::size_t start_index = pending_deltas.size();
    for (const std::vector<Edit>& batch : step.forward) {
        for (const Edit& e : batch) {
            (void)apply_raw(e);
            pending_edits.push_back(e);
        }
    }
    ++revision;
    record_display_changes(start_index);
    last_edit_at.reset();
    std::vector<Range> selections = step.selections_after;
    undo_stack.push_back(std::move(step));
    if (undo_stack.size() > max_undo_steps)
        undo_stack.pop_front();
    return selections;
}

Status Buffer::writable() const {
    if (read_only_reason)
        return fail(*read_only_reason);
    return ok();
}

std::string Buffer::text_for_save() const {
    if (!had_crlf)
        return text.to_string();
    std::string out;
    out.reserve(text.len() + text.line_breaks());
    char prev = '\0';
    for (ChunkCursor c = text.chunks(0); c.valid(); c.next()) {
        for (char ch : c.chunk().text) {
            if (ch == '\n' && prev != '\r')
                out += '\r';
            out += ch;
            prev = ch;
        }
    }
    return out;
}

bool Buffer::contains(std::string_view needle) const {
    if (needle.empty())
        return true;
    const std::size_t keep = needle.size() - 1;
    std::string carry; // the last needle.size() - 1 bytes seen so far
    for (ChunkCursor c = text.chunks(0); c.valid(); c.next()) {
        std::string_view chunk = c.chunk().text;
        if (!carry.empty()) {
            // Only the windows that cross into this chunk.
            std::string window = carry;
            window.append(chunk.substr(0, keep));
            if (window.find(needle) != std::string::npos)
                return true;
        }
        if (chunk.find(needle) != std::string_view::npos)
            return true;
        if (chunk.size() >= keep) {
            carry.assign(chunk.substr(chunk.size() - keep));
        } else {
            carry.append(chunk);
            if (carry.size() > keep)
                carry.erase(0, carry.size() - keep);
        }
    }
    return false;
}

Rope Buffer::line_slice(std::size_t line) const {
    line = std::min(line, text.line_breaks());
    // Line starts are character boundaries, so the slice cannot fail.
    return text.slice(text.line_start(line), text.line_start(line + 1)).value_or(Rope());
}

std::string Buffer::line_text(std::size_t line) const {
    return text.text_in(text.line_start(line), text.line_content_end(line));
}

std::size_t Buffer::line_indent_end(std::size_t line) const {
    std::size_t offset = text.line_start(line);
    std::size_t end = text.line_content_end(line);
    for (ChunkCursor c = text.chunks(offset); c.valid() && offset < end; c.next()) {
        Chunk chunk = c.chunk();
        while (offset < end && offset < chunk.end()) {
            char ch = chunk.text[offset - chunk.start];
            if (ch != ' ' && ch != '\t')
                return offset;
            ++offset;
        }
    }
    return offset;
}

std::string Buffer::text_in(std::size_t start, std::size_t end) const {
    end = std::min(end, len());
    start = std::min(start, end);
    while (!text.is_char_boundary(start))
        --start;
    while (!text.is_char_boundary(end))
        --end;
    return text.text_in(start, end);
}

} // namespace kiv::text
