/*
 * Rewrites an HTML fragment as Markdown in one pass from left to right, without building a tree or
 * checking that tags match. The scanner copies the text between tags with its entities decoded and
 * hands each complete tag to a function that appends its Markdown. Both work on the same growing
 * output, stack of open lists and preformatted flag, so what a tag yields can depend on the tags
 * before it. A link's target waits in the output between two markers until the closing tag moves
 * it behind the link text.
 */
#include "markdown/convert_internal.h"

#include "base/strings.h"

namespace kiv::markdown::render {

namespace {

void trim_trailing_blank(std::string& out) {
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n'))
        out.pop_back();
}

// Appends the Markdown for one tag, whose name must already be in lower case. A tag with no branch
// here appends nothing, so its markup goes and the text around it stays.
void emit_tag(std::string& out, std::string_view name, bool closing, std::string_view attrs,
              std::vector<bool>& lists, bool& pre) {
    auto both = [&](std::string_view open, std::string_view close) {
        out += closing ? close : open;
    };
    if (name == "b" || name == "strong") {
        out += "**";
    } else if (name == "i" || name == "em") {
        out += "*";
    } else if (name == "p") {
        // Blanks already written are dropped first, so a closing tag, a line break and the next
        // opening tag leave one blank line and not several.
        if (!closing)
            trim_trailing_blank(out);
        out += "\n\n";
    } else if (name == "br") {
        out += "\n";
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        // h6 is drawn as level 5, as h5 is.
        int level = std::min(name[1] - '0', 5);
        both("\n\n" + std::string(static_cast<std::size_t>(level), '#') + " ", "\n\n");
    } else if (name == "pre") {
        if (!closing) {
            out += "\n\n```\n";
            pre = true;
        } else {
            // The text often ends with a line break of its own, which would show as an empty last
            // line inside the fence.
            trim_trailing_blank(out);
            out += "\n```\n\n";
            pre = false;
        }
    } else if (name == "code") {
        // Within a fence backticks would show as text, so code inside pre adds none.
        if (!pre)
            out += "`";
    } else if (name == "summary") {
        both("\n\n**", "**\n\n");
    } else if (name == "details" || name == "table") {
        out += "\n\n";
    } else if (name == "a") {
        if (!closing) {
            out += "[";
            // The target is known now but belongs after the text, which is still to come. Without
            // an href no markers are written.
            if (auto href = attr_value(attrs, "href")) {
                out += MARKER;
                out += *href;
                out += MARKER;
            }
        } else {
            // The last two markers enclose the target of the link opened last. For "[", marker,
            // "x", marker, "hi" the target "x" is cut out with both markers, and the output
            // becomes "[hi](x)". With fewer than two markers the bracket is closed without a
            // target.
            std::size_t last = out.rfind(MARKER);
            std::size_t prev = last == std::string::npos || last == 0 ? std::string::npos
                                                                      : out.rfind(MARKER, last - 1);
            if (last == std::string::npos || prev == std::string::npos) {
                out += "]";
            } else {
                std::string target = out.substr(prev + MARKER.size(), last - prev - MARKER.size());
                out.erase(prev, last + MARKER.size() - prev);
                out += "](" + target + ")";
            }
        }
    } else if (name == "ul" || name == "ol") {
        if (!closing) {
            // True stands for a numbered list. The top entry picks the marker of the items that
            // follow, and popping it at the closing tag brings back the outer list's.
            lists.push_back(name == "ol");
            out += "\n";
        } else {
            if (!lists.empty())
                lists.pop_back();
            out += "\n\n";
        }
    } else if (name == "li") {
        if (!closing) {
            trim_trailing_blank(out);
            out += "\n";
            // Indented no deeper than the model nests: the indentation of each item would
            // otherwise grow with the depth, and the text with its square.
            for (std::size_t i = 1; i < std::min(lists.size(), MAX_BLOCK_NESTING + 1); ++i)
                out += "  ";
            // Every numbered item can be written as 1. because Markdown counts on from the first
            // item. An item outside any list gets a dash.
            out += !lists.empty() && lists.back() ? "1. " : "- ";
        } else {
            out += "\n";
        }
    } else if (name == "hr") {
        out += "\n\n---\n\n";
    } else if (name == "tr") {
        if (closing)
            out += "\n";
    } else if (name == "td" || name == "th") {
        // Only the opening tag writes a bar, so a row with the cells a and b becomes "| a | b "
        // and the closing tr ends its line.
        both("| ", " ");
    } else if (name == "img") {
        if (auto src = attr_value(attrs, "src"))
            out += "![" + attr_value(attrs, "alt").value_or("") + "](" + *src + ")";
    } else if (name == "blockquote") {
        both("\n\n> ", "\n\n");
    }
}

} // namespace

std::string decode_entities(std::string_view text) {
    std::string out(text);
    if (out.find('&') == std::string::npos)
        return out;
    // Builds a new string rather than editing in place, so text just put in is not searched again
    // in the same pass.
    auto replace_all = [&](std::string_view from, std::string_view to) {
        std::string next;
        std::size_t pos = 0;
        while (true) {
            std::size_t at = out.find(from, pos);
            if (at == std::string::npos)
                break;
            next.append(out, pos, at - pos);
            next += to;
            pos = at + from.size();
        }
        next.append(out, pos);
        out = std::move(next);
    };
    replace_all("&nbsp;", " ");
    replace_all("&lt;", "<");
    replace_all("&gt;", ">");
    replace_all("&quot;", "\"");
    replace_all("&#39;", "'");
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" ends as "&lt;" and not
    // as "<".
    replace_all("&amp;", "&");
    return out;
}

std::optional<std::string> attr_value(std::string_view attributes, std::string_view name) {
    // The name is searched for in the lowered copy, but the value is cut from the original at the
    // same offsets, so its case is kept.
    std::string lowered = ascii_lower(attributes);
    std::string needle = ascii_lower(name) + "=";
    std::size_t at = 0;
    while ((at = lowered.find(needle, at)) != std::string::npos) {
        // The whole attribute name must match: "data-src" is not "src".
        if (at > 0 && !is_space(lowered[at - 1])) {
            ++at;
            continue;
        }
        std::size_t v = at + needle.size();
        if (v >= attributes.size())
            return std::nullopt;
        char q = attributes[v];
        if (q == '"' || q == '\'') {
            std::size_t close = attributes.find(q, v + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            return std::string(attributes.substr(v + 1, close - v - 1));
        }
        std::size_t stop = v;
        while (stop < attributes.size() && !is_space(attributes[stop]))
            ++stop;
        return std::string(attributes.substr(v, stop - v));
    }
    return std::nullopt;
}

std::string html_to_markdown(std::string_view html, bool& saw_tag) {
    std::string out;
    std::vector<bool> lists;
    bool pre = false;
    std::size_t pos = 0;
    while (true) {
        std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) {
            out += decode_entities(html.substr(pos));
            break;
        }
        out += decode_entities(html.substr(pos, lt - pos));
        std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) {
            out += html.substr(lt);
            break;
        }
        std::string_view body = html.substr(lt + 1, gt - lt - 1);
        if (body.starts_with("!--")) {
            // The first ">" may lie inside the comment, so its real end is searched for from after
            // the opening four characters. A comment without an end is kept as text.
            std::size_t close = html.find("-->", lt + 4);
            if (close == std::string_view::npos) {
                out += decode_entities(html.substr(lt));
                break;
            }
            pos = close + 3;
            continue;
        }
        // Set but never cleared here, so the caller must start it as false. Comments do not count
        // as tags.
        saw_tag = true;
        // Read before the slashes are stripped; after that "/p" and "br/" are looked up as "p" and
        // "br".
        bool closing = body.starts_with('/');
        while (body.starts_with('/'))
            body.remove_prefix(1);
        while (body.ends_with('/'))
            body.remove_suffix(1);
        body = trim(body);
        std::size_t space = body.find_first_of(kAsciiSpace);
        std::string name = ascii_lower(body.substr(0, space));
        std::string_view attrs =
            space == std::string_view::npos ? std::string_view() : trim(body.substr(space));
        emit_tag(out, name, closing, attrs, lists, pre);
        pos = gt + 1;
    }
    return out;
}

} // namespace kiv::markdown::render
