/*
 * Turns the lines of sequence diagrams and pie charts into their models, and reads decimal
 * numbers. For a sequence diagram, one builder takes the lines in order, appends items as they
 * come and registers participants at their first mention. The pie parser fills its chart directly
 * and leaves values to the number reader. Lines that neither parser can place are passed over; the
 * errors raised here come from size limits.
 */
#include "markdown/diagram/sequence.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "markdown/diagram/parse.h"
#include "markdown/diagram/scan.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <locale.h>
#include <unordered_map>

namespace kiv::markdown::diagram::parse {

namespace {

struct ArrowToken {
    std::string_view token;
    MessageStyle style;
    ArrowKind arrow;
};

// Order matters: when two tokens match at the same place, the earlier entry wins, so a longer
// token must stand before its own prefix. With "-->" ahead of "-->>", "A-->>B" would name the
// receiver ">B".
constexpr std::array<ArrowToken, 8> ARROWS{{
    {"-->>", MessageStyle::Dotted, ArrowKind::Arrow},
    {"->>", MessageStyle::Solid, ArrowKind::Arrow},
    {"-->", MessageStyle::Dotted, ArrowKind::Arrow},
    {"->", MessageStyle::Solid, ArrowKind::Arrow},
    {"--x", MessageStyle::Dotted, ArrowKind::Cross},
    {"-x", MessageStyle::Solid, ArrowKind::Cross},
    {"--)", MessageStyle::Dotted, ArrowKind::Circle},
    {"-)", MessageStyle::Solid, ArrowKind::Circle},
}};

// Compared with the lower-cased line, so entries must be lower case.
constexpr std::array<std::string_view, 7> FRAMES{"loop",     "alt",   "opt", "par",
                                                 "critical", "break", "rect"};

// Builds one sequence diagram; participants are found by id through an index.
class SequenceBuilder {
public:
    // Returns a message once a limit is passed, otherwise none. The limits are tested after the
    // line has been added, so a builder that reported an error already holds the excess.
    std::optional<std::string> line(std::string_view raw);
    // Call it last: it moves the diagram out while the index still refers to its participants.
    SeqDiagram take() { return std::move(diagram_); }

private:
    // The participant of `id`, appended {id, id, not an actor} when new.
    std::size_t ensure(std::string_view id);
    void push(SeqItem item) { diagram_.items.push_back(std::move(item)); }

    SeqDiagram diagram_;
    // Maps an id to its position in the participants. They are only ever appended, so stored
    // positions stay valid.
    std::unordered_map<std::string, std::size_t> index_;
};

std::size_t SequenceBuilder::ensure(std::string_view id) {
    // The size before appending is the position a new participant is about to take; for a known id
    // the stored position is kept and nothing is added.
    auto [it, added] = index_.try_emplace(std::string(id), diagram_.participants.size());
    if (added)
        diagram_.participants.push_back(Participant{std::string(id), std::string(id), false});
    return it->second;
}

std::optional<std::string> SequenceBuilder::line(std::string_view raw) {
    std::string_view line = text::utf8::trim(raw);
    // Most keywords are matched on this copy, but text is cut from `line`, so ids and labels keep
    // their case.
    std::string lower = ascii_lower(line);
    auto after = [&](std::size_t bytes) { return text::utf8::trim(line.substr(bytes)); };
    if (lower.starts_with("autonumber")) {
        // Whatever follows the keyword on the line is not read.
        diagram_.autonumber = true;
    } else if (line.starts_with("title ") || line.starts_with("title:")) {
        // Both spellings, "title " and "title:", are six bytes long.
        diagram_.title = std::string(after(6));
    } else if (lower.starts_with("participant ") || lower.starts_with("actor ")) {
        bool actor = lower.starts_with("actor ");
        std::string_view text = after(actor ? 6 : 12);
        std::string_view id = text;
        std::string label;
        // "A as Alice" splits at 1 into the id "A" and the label "Alice". Without " as " the whole
        // text is the id, and its cleaned form is the label.
        std::size_t as = text.find(" as ");
        if (as != std::string_view::npos) {
            id = text::utf8::trim(text.substr(0, as));
            label = clean_label(text.substr(as + 4));
        } else {
            label = clean_label(text);
        }
        // A participant already mentioned in a message or note keeps its place in the order; only
        // its label and kind are replaced.
        Participant& participant = diagram_.participants[ensure(id)];
        participant.label = std::move(label);
        participant.actor = actor;
    } else if (lower.starts_with("note ")) {
        std::string_view rest = after(5);
        // Stays in force when no position word follows, and then everything up to the colon is
        // read as names.
        NotePosition position = NotePosition::Over;
        if (rest.starts_with("over ")) {
            rest.remove_prefix(5);
        } else if (rest.starts_with("left of ")) {
            position = NotePosition::Left;
            rest.remove_prefix(8);
        } else if (rest.starts_with("right of ")) {
            position = NotePosition::Right;
            rest.remove_prefix(9);
        }
        std::string_view names = rest;
        std::string text;
        std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos) {
            names = rest.substr(0, colon);
            text = clean_label(rest.substr(colon + 1));
        }
        Note note{{}, position, std::move(text)};
        // Takes one name per round and drops empty ones, so "A,,B" gives A and B. A name first
        // seen here becomes a participant.
        while (!names.empty()) {
            std::size_t comma = names.find(',');
            std::string_view piece = text::utf8::trim(names.substr(0, comma));
            if (!piece.empty()) {
                ensure(piece);
                note.participants.emplace_back(piece);
            }
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        }
        push(std::move(note));
    } else {
        bool frame_line = false;
        for (std::string_view keyword : FRAMES) {
            // The keyword must be the whole line or be followed by a space, so "loop" and "loop
            // retry" match but "loops" does not.
            if (lower == keyword || (lower.starts_with(keyword) && lower.size() > keyword.size() &&
                                     lower[keyword.size()] == ' ')) {
                // In Mermaid a rect line carries a colour and not a caption, so its text is not
                // kept as a label.
                std::string label =
                    keyword == "rect" ? std::string() : std::string(after(keyword.size()));
                push(FrameStart{std::string(keyword), std::move(label)});
                frame_line = true;
                break;
            }
        }
        // Only a frame this line opened ends it: a line that merely begins like a keyword
        // ("option", "parse") is still read by the rules below.
        if (frame_line) {
        } else if (lower == "else" || lower == "and" || lower.starts_with("else ") ||
                   lower.starts_with("and ") || lower.starts_with("option ")) {
            // The label is what follows the first space: "else no" gives "no", and a bare "else"
            // gives an empty one.
            std::size_t space = line.find(' ');
            push(FrameElse{space == std::string_view::npos ? std::string()
                                                           : std::string(after(space + 1))});
        } else if (lower == "end") {
            push(FrameEnd{});
        } else if (lower == "box" || lower.starts_with("box ")) {
        } else if (lower.starts_with("activate ")) {
            push(Activate{std::string(after(9))});
        } else if (lower.starts_with("deactivate ")) {
            push(Deactivate{std::string(after(11))});
        } else if (lower.starts_with("link ") || lower.starts_with("links ") ||
                   lower.starts_with("properties ") || lower.starts_with("details ")) {
        } else {
            // The leftmost token wins, so arrows inside the message text do not count: "A->>B:
            // x-->y" splits at 1. The box, link, links, properties and details lines are caught
            // above with empty bodies so that an arrow in their text does not make a message. A
            // line without a token adds nothing.
            const ArrowToken* best = nullptr;
            std::size_t best_at = std::string_view::npos;
            for (const ArrowToken& arrow : ARROWS) {
                std::size_t at = line.find(arrow.token);
                if (at < best_at)
                    best = &arrow, best_at = at;
            }
            if (best) {
                Message message;
                message.style = best->style;
                message.arrow = best->arrow;
                message.from = std::string(text::utf8::trim(line.substr(0, best_at)));
                std::string_view rest = line.substr(best_at + best->token.size());
                // A sign right after the arrow belongs to the arrow, not to the name: "A->>+B: hi"
                // goes to "B" with `activate` set.
                if (rest.starts_with('+')) {
                    message.activate = true;
                    rest.remove_prefix(1);
                } else if (rest.starts_with('-')) {
                    message.deactivate = true;
                    rest.remove_prefix(1);
                }
                std::size_t colon = rest.find(':');
                // Only the first colon separates, so the text may hold more. Without one, the
                // whole rest is the receiver and the text stays empty.
                message.to = std::string(text::utf8::trim(rest.substr(0, colon)));
                if (colon != std::string_view::npos)
                    message.text = clean_label(rest.substr(colon + 1));
                // Sender before receiver: this order decides their places when both are new.
                ensure(message.from);
                ensure(message.to);
                push(std::move(message));
            }
        }
    }
    // Checked after every line, so an oversized source stops early instead of being read to its
    // end.
    if (diagram_.participants.size() > MAX_PARTICIPANTS)
        return fmt::format("sequence diagram exceeds the limit of {} participants",
                           MAX_PARTICIPANTS);
    if (diagram_.items.size() > MAX_SEQUENCE_ITEMS)
        return fmt::format("sequence diagram exceeds the limit of {} items", MAX_SEQUENCE_ITEMS);
    // Bounds the two counts together: 10 participants with 20 items count as 200.
    if (diagram_.participants.size() * diagram_.items.size() > MAX_SEQUENCE_CELLS)
        return fmt::format("sequence diagram exceeds the limit of {} participants × items",
                           MAX_SEQUENCE_CELLS);
    return std::nullopt;
}

// The C locale, so that the decimal point is "." whatever the process locale says.
locale_t c_locale() {
    // Created on the first call and reused for the life of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

} // namespace

// Stops at the first error and drops what was built so far. No lines give an empty diagram.
std::expected<SeqDiagram, std::string> parse_sequence(std::span<const std::string_view> lines) {
    SequenceBuilder builder;
    for (std::string_view line : lines)
        if (std::optional<std::string> error = builder.line(line))
            return std::unexpected(std::move(*error));
    return builder.take();
}

// The text is checked in full before conversion, so trailing characters make it fail instead of
// being ignored. White space is not skipped; callers trim first.
std::optional<double> read_number(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (body.starts_with('+') || body.starts_with('-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    std::string word = ascii_lower(body);
    // Case does not matter here, and a sign is allowed, so "-Inf" is negative infinity.
    if (word == "inf" || word == "infinity")
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == "nan")
        return negative ? -std::nan("") : std::nan("");
    // Digits with an optional fraction, then an optional exponent; nothing else (no hex).
    std::size_t i = 0, digits = 0;
    auto run = [&] {
        std::size_t n = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9')
            ++i, ++n;
        return n;
    };
    digits += run();
    if (i < body.size() && body[i] == '.') {
        ++i;
        digits += run();
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // a lone sign do not.
    if (digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (run() == 0)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    // The conversion needs a terminated string, which a view does not promise.
    std::string copy(body);
    double value = strtod_l(copy.c_str(), nullptr, c_locale());
    return negative ? -value : value;
}

// `header` is the line with the chart keyword, whose first three bytes are skipped; the minimum
// keeps `substr` from throwing on a shorter one. "pie showData title Pets" sets the flag first and
// then the title "Pets". The flag has to come first, because a title takes the rest of the line.
std::expected<PieChart, std::string> parse_pie(std::string_view header,
                                               std::span<const std::string_view> lines) {
    PieChart pie;
    std::string_view rest =
        text::utf8::trim(header.substr(std::min<std::size_t>(3, header.size())));
    if (rest.starts_with("showData")) {
        pie.show_data = true;
        rest = text::utf8::trim(rest.substr(8));
    }
    if (rest.starts_with("title"))
        pie.title = std::string(text::utf8::trim(rest.substr(5)));
    for (std::string_view raw : lines) {
        std::string_view line = text::utf8::trim(raw);
        if (line.size() > 5 && line.starts_with("title ")) {
            // Replaces a title from the header or an earlier line.
            pie.title = std::string(text::utf8::trim(line.substr(6)));
        } else if (line.size() > 7 && line.starts_with("showData")) {
            pie.show_data = true;
        } else {
            // The last colon separates, so a label may contain colons: `"a:b" : 3` gives the label
            // "a:b" and the value 3.
            std::size_t colon = line.rfind(':');
            if (colon == std::string_view::npos)
                continue;
            std::string_view label = text::utf8::trim(line.substr(0, colon));
            // The length test keeps a lone quote, which is both first and last character, from
            // being stripped as a pair.
            if (label.size() >= 2 && label.front() == '"' && label.back() == '"')
                label = label.substr(1, label.size() - 2);
            std::optional<double> value = read_number(text::utf8::trim(line.substr(colon + 1)));
            if (!value)
                continue;
            // Tested before appending and only for lines with a readable value, so exactly
            // MAX_PIE_SLICES slices are accepted and skipped lines do not count. Repeated labels
            // give separate slices.
            if (pie.slices.size() == MAX_PIE_SLICES)
                return std::unexpected(
                    fmt::format("pie chart exceeds the limit of {} slices", MAX_PIE_SLICES));
            pie.slices.emplace_back(std::string(label), *value);
        }
    }
    return pie;
}

} // namespace kiv::markdown::diagram::parse
