// A check of a painted frame for layout faults that a user would see: text squeezed below one
// line, content painted outside its window or cut by a parent that does not scroll.
#pragma once

#include "gui/scene.h"

#include <string>
#include <vector>

namespace gui {

// One fault found in a frame.
struct LayoutProblem {
    enum class Kind {
        TextBoxTooSmall,  // a text element's box is shorter than one line or has no width
        TextClipTooSmall, // a text is drawn into a clip shorter than one line or without width
        OutsideWindow,    // content reaches past the window
        OutsideClip,      // content is cut by a clipping parent that does not scroll
    };
    Kind kind;
    std::string content; // the text, or the icon's path
    Rect box;            // the content's box (a text element's box, an icon's or image's bounds)
    Rect clip;           // the clip it was drawn with
};

// The faults of `scene`, a frame of a window of content size `window`, in paint order. Every
// text with a visible character needs a box and a clip at least one line tall and wider than
// nothing (a scrolling container's own edge may cut it); a text element's box, an icon or an
// image lies inside the window and inside its clip unless a scrolling container clips it.
std::vector<LayoutProblem> check_layout(const Scene& scene, Size window);

// A one-line account of a fault, for test messages.
std::string describe(const LayoutProblem& problem);

} // namespace gui
