// One user key-binding entry, "Context:keystrokes", through the parsers that read it: the split of
// the user key, the keystroke and sequence parsers with their reasons, the shifted spellings and
// the context predicate parser, whose predicate is then evaluated on a small context stack.
#include "check.h"
#include "config/keymap.h"

#include <gui/input.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    std::string_view text = fuzz::text_of(data, size);
    keymap::ParsedUserKey key = keymap::parse_user_key(text);
    (void)keymap::parse_keystrokes(key.keystrokes);
    (void)keymap::spellings(key.keystrokes);
    if (auto strokes = gui::Keystroke::parse_sequence(key.keystrokes)) {
        for (const gui::Keystroke& stroke : *strokes) {
            auto again = gui::Keystroke::parse(stroke.to_text());
            fuzz::check(again && *again == stroke, "a keystroke does not read back from its text");
        }
    }
    for (std::string_view stroke : gui::Keystroke::split_sequence(key.keystrokes))
        (void)gui::Keystroke::parse_explained(stroke);
    if (key.context) {
        (void)keymap::parse_context(*key.context);
        if (auto predicate = gui::ContextPredicate::parse_explained(*key.context)) {
            const gui::KeyContext stack[] = {gui::KeyContext::parse("Workspace"),
                                             gui::KeyContext::parse("Pane"),
                                             gui::KeyContext::parse("Editor mode=full")};
            (void)predicate->depth(stack);
        }
    }
    (void)gui::KeyContext::parse(text);
    return 0;
}
