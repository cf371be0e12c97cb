// Key bindings: the default table, the user's [keys] entries, and what is bound to an action.
//
// The model half turns the defaults and the user's entries into a checked list of binding
// rows, in bind order; `install` hands those rows to the UI framework's keymap.
#pragma once

#include "base/result.h"
#include "config/config.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gui {
class App;
}

namespace kiv::keymap {

// One row of the default table: keystrokes, action name and optional context predicate.
struct DefaultBinding {
    std::string_view keystrokes;
    std::string_view action;
    std::optional<std::string_view> context;
};

// The user's [keys] table: key text (keystrokes, optionally "Context:" in front) to action
// name, visited in ascending byte order of the key text.
using UserKeys = std::map<std::string, std::string>;

// A user key split into its context and keystrokes, both trimmed.
struct ParsedUserKey {
    std::optional<std::string> context;
    std::string keystrokes;
    friend bool operator==(const ParsedUserKey&, const ParsedUserKey&) = default;
};

// One row of the keymap view: the context is empty when the binding is global.
struct ListingRow {
    std::string keystrokes;
    std::string action;
    std::string context;
    friend bool operator==(const ListingRow&, const ListingRow&) = default;
};

// A binding ready to install: one spelling of one default row or user entry.
struct BindingRow {
    std::string keystrokes;
    // The action name; empty when the row switches the keystrokes off ("none", "null", "").
    std::string action;
    std::optional<std::string> context;
    bool from_user = false;
    friend bool operator==(const BindingRow&, const BindingRow&) = default;
};

// What the installer hands to the key-binding layer: checks that each return the layer's own
// error text. The model versions (`model_checks`) parse keystrokes and contexts with the UI
// framework's parsers and give their reasons, but need no registered actions, so the rows can
// be checked and tested without an application.
struct BindingChecks {
    // Builds the action of a name, failing with the registry's error text.
    std::function<Status(std::string_view action)> action;
    // Parses a context predicate, failing with the parser's error text.
    std::function<Status(std::string_view context)> context;
    // Parses a keystrokes text, failing with the parser's error text.
    std::function<Status(std::string_view keystrokes)> keystrokes;
};

// The model checks: keystroke and predicate syntax; an action is known when `is_action` says so.
BindingChecks model_checks(std::function<bool(std::string_view)> is_action);

// The checked binding rows and the problems met, in the order met.
struct Bindings {
    std::vector<BindingRow> rows;
    std::vector<std::string> errors;
};

// The default table as written, in program order.
std::span<const DefaultBinding> default_bindings();

// One difference of the Linux table: a default row (keys, action, context) and the keys it has
// on Linux, empty when Linux leaves it out; or, with empty `keystrokes`, a row only Linux has.
struct LinuxKey {
    std::string_view keystrokes;
    std::string_view action;
    std::optional<std::string_view> context;
    std::string_view linux_keystrokes;
};

// The Linux differences, each with its reason beside it in the table.
std::span<const LinuxKey> linux_keys();

// The default rows in force on this platform. On Linux `secondary` is Ctrl: rows that would
// leave an action without keys take Linux keys; a `ctrl-` row whose keystrokes then equal those
// of a `secondary-` row in the same or the global context could never fire (except in the
// lists, whose ctrl-p and ctrl-n outrank the workspace's keys there), and a key bound alone
// that also starts sequences there would wait for the sequence timeout; both are left out.
std::span<const DefaultBinding> platform_defaults();

// The default rows that platform_defaults() leaves out.
std::vector<DefaultBinding> dropped_defaults();

// Every default row, then every user entry, one row per spelling, checked; bad rows become
// errors ("unknown action `{}`: {}", "bad context `{}`: {}", "bad keystroke `{}`: {}").
Bindings bindings(const UserKeys& keys, const BindingChecks& checks);

// The keymap view's rows: defaults in table order, then user entries in key order.
std::vector<ListingRow> listing(const UserKeys& keys);

// The keystrokes that really trigger `action`: the last installable row for it whose keys no
// later row took over. None when nothing live is bound, so hints never show dead keys.
std::optional<std::string> binding_for(const UserKeys& keys, std::string_view action,
                                       const BindingChecks& checks);

// "Editor:cmd-s" gives the context Editor; "cmd-:" and "editor:cmd-s" stay keystrokes.
ParsedUserKey parse_user_key(std::string_view key);

// The context a user entry gets when its key names none: Editor for editor::..., etc.
std::optional<std::string_view> context_for_action(std::string_view action);

// The text itself and, when a keystroke has a shifted spelling, the shifted text.
std::vector<std::string> spellings(std::string_view keystrokes);

// Whether an action name stands for "switch these keys off".
bool is_unbind(std::string_view action);

// Checks one keystrokes text as the key-binding layer parses it; the error is the reason.
Status parse_keystrokes(std::string_view keystrokes);

// Checks one context predicate; the error is the reason.
Status parse_context(std::string_view context);

// The checks of the UI framework itself: its action registry, context-predicate parser and
// keystroke parser, with their own error texts.
BindingChecks gui_checks();

// Replaces every key binding of the application by the defaults and then the user's entries;
// answers the problems met: the first of each of the first five bad entries, then "… and N
// more invalid key bindings" when there are more. A bad entry is skipped.
std::vector<std::string> install(const UserKeys& keys, gui::App& app);
inline std::vector<std::string> install(const Config& config, gui::App& app) {
    return install(config.keys, app);
}

// The keystrokes really bound to `action` as the framework would install them, or none.
std::optional<std::string> binding_for(const UserKeys& keys, std::string_view action);
inline std::optional<std::string> binding_for(const Config& config, std::string_view action) {
    return binding_for(config.keys, action);
}

// The caption of the keys bound to `action` ("Ctrl+Alt+M" on Linux), for hints in messages; the
// action's default keys when nothing live is bound, so that the hint still names a key the
// keymap view shows for it.
std::string binding_caption(const Config& config, std::string_view action);

} // namespace kiv::keymap
