// Compact text forms of the document model, so fixture tables compare one readable string.
#pragma once

#include "markdown/model.h"

#include <string>

namespace kiv::markdown::render {

// Request numbers and commit text go into one short form, such as "pr 12" or "commit a1b2c3d". The
// kinds that also carry text append it after an at sign.
inline std::string describe(const TaskRef& r) {
    switch (r.kind) {
    case TaskRef::Kind::Commit:
        return "commit " + r.text;
    case TaskRef::Kind::Pr:
        return "pr " + std::to_string(r.number);
    case TaskRef::Kind::Mr:
        return "mr " + std::to_string(r.number);
    case TaskRef::Kind::PrAt:
        return "pr " + std::to_string(r.number) + "@" + r.text;
    case TaskRef::Kind::MrAt:
        return "mr " + std::to_string(r.number) + "@" + r.text;
    }
    // Reached only for a value outside the listed kinds. Leaving out a default case lets compilers
    // warn when a new kind is not handled above.
    return "?";
}

// "text" followed by its style in braces: b i c s f m t br, link=, task=.
inline std::string describe(const InlineRun& run) {
    std::string out = "\"" + run.text + "\"";
    std::string flags;
    // Names are joined by commas in the order of the calls below, and the expected strings rely on
    // that order: a bold tag reads b,t and never t,b.
    auto add = [&](bool on, const char* name) {
        if (on)
            flags += flags.empty() ? name : std::string(",") + name;
    };
    add(run.bold, "b");
    add(run.italic, "i");
    add(run.code, "c");
    add(run.strike, "s");
    add(run.footnote_ref, "f");
    add(run.mark, "m");
    add(run.tag, "t");
    add(run.line_break, "br");
    // The temporary string lives until the end of the call, and the helper copies it into the
    // flags, so passing its character pointer is fine.
    if (run.link)
        add(true, ("link=" + *run.link).c_str());
    if (run.task)
        add(true, ("task=" + describe(*run.task)).c_str());
    return flags.empty() ? out : out + "{" + flags + "}";
}

inline std::string describe(const Runs& runs) {
    std::string out;
    // A described run always contains at least its two quotes, so an empty result reliably means
    // that no run has been written yet.
    for (const InlineRun& r : runs)
        out += (out.empty() ? "" : " ") + describe(r);
    return out;
}

// Declared ahead because quotes, callouts, lists and footnotes hold blocks of their own, so the
// two functions call each other.
std::string describe(const Blocks& blocks);

// Each lookup yields a pointer only when the block holds that kind, so the first match decides the
// form. A new kind of block needs a branch here, or it prints as a question mark.
inline std::string describe(const Block& b) {
    if (auto* h = b.get<Heading>())
        return "H" + std::to_string(h->level) + "(" + describe(h->runs) + ")";
    if (auto* p = b.get<Paragraph>())
        return "P(" + describe(p->runs) + ")";
    // A dash stands for a block without a language, which keeps it apart from one whose language
    // is an empty string.
    if (auto* c = b.get<Code>())
        return "Code(" + c->lang.value_or("-") + ":" + c->code + ")";
    // The flags come before the colon, so an unchanged excerpt prints just its path and text,
    // while a missing file ends in ",missing:" with whatever excerpt it holds.
    if (auto* c = b.get<LinkedCode>())
        return "Linked(" + c->path + (c->missing ? ",missing" : "") +
               (c->changed ? ",changed" : "") + ":" + c->excerpt + ")";
    if (auto* m = b.get<Mermaid>())
        return "Mermaid(" + m->source + ")";
    if (auto* q = b.get<Quote>())
        return "Quote[" + describe(q->children) + "]";
    if (auto* c = b.get<Callout>())
        return "Callout(" + c->kind + "," + c->title + ")[" + describe(c->children) + "]";
    if (auto* l = b.get<List>()) {
        std::string out = std::string(l->ordered ? "OL" : "UL") + std::to_string(l->start) + "[";
        // Items are separated by a semicolon and the blocks within one item by a slash, so a
        // nested list can be told from a second item: UL1[P("a") / UL1[P("b")]] has one outer
        // item.
        for (std::size_t i = 0; i < l->items.size(); ++i) {
            const ListItem& item = l->items[i];
            out += i ? "; " : "";
            // The tick has three states: unset for an ordinary item, which prints no box, and true
            // or false for a task.
            if (item.ticked)
                out += *item.ticked ? "[x] " : "[ ] ";
            out += describe(item.blocks);
            for (const TaskRef& r : item.refs)
                out += " <" + describe(r) + ">";
        }
        return out + "]";
    }
    if (auto* t = b.get<Table>()) {
        std::string out = "Table(";
        // The letter is picked by the numeric value of the alignment, so this string must follow
        // the order of the enumerators: left, right, centre, none.
        for (ColumnAlign a : t->aligns)
            out += "LRCN"[static_cast<int>(a)];
        out += ")";
        // Rows follow each other without a line break, so the end of one and the start of the next
        // show as a double bar.
        auto row = [&](const std::vector<Cell>& cells) {
            std::string r = "|";
            for (const Cell& c : cells)
                r += describe(c) + "|";
            return r;
        };
        out += row(t->header);
        for (const auto& r : t->rows)
            out += row(r);
        return out;
    }
    if (b.is<Rule>())
        return "Rule";
    if (auto* h = b.get<Html>())
        return "Html(" + h->html + ")";
    if (auto* i = b.get<Image>())
        return "Image(" + i->src + "," + i->alt + ")";
    if (auto* f = b.get<Footnote>())
        return "Fn(" + f->name + ")[" + describe(f->children) + "]";
    if (auto* f = b.get<FrontMatter>())
        return "FM(" + f->text + ")";
    return "?";
}

inline std::string describe(const Blocks& blocks) {
    std::string out;
    // No blocks give an empty string, which is how the tables express that a source produced
    // nothing.
    for (const Block& b : blocks)
        out += (out.empty() ? "" : " / ") + describe(b);
    return out;
}

} // namespace kiv::markdown::render
