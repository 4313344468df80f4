// The fitting rule of the parts of one parent (see "Fitting" in part.h) as pure geometry: the
// rectangles the program gave and the widths the texts need go in, the rectangles the widgets get
// come out. No widget takes part, so the rule can be checked with tables of rectangles.
//
// All rectangles are in the parent's Qt coordinates (origin top-left, whole pixels). A part keeps
// its top and height. A part with a text of its own grows to that text's width and moves right
// when pushed; one without gives up width on its left and keeps its right edge. Only at the
// parent's right edge does a part with a text move back to the left.
#pragma once

#include <QRect>
#include <vector>

#include "value/value.h"

namespace rt::gui {

// The most room a part keeps from a left neighbour that grows towards it, and how close the left
// edges of a caption and its part are.
inline constexpr int kFitGap = 10;
inline constexpr int kFitColumn = 8;

// One part of the parent.
struct FitInput {
    QRect given;         // where the program put it
    int need = 0;        // the width its text needs whole (0: no text, or one that wraps)
    bool text = false;   // it shows a text of its own: pushed, it moves; without, it gives up width
    bool label = false;  // a label: right above a part and aligned with it, it is that part's caption
    friend bool operator==(const FitInput&, const FitInput&) = default;
};

// The rectangle each part gets, in the order of parts, in a parent whose area is parentWidth
// pixels wide.
ORB_EXPORT std::vector<QRect> fitRects(const std::vector<FitInput>& parts, int parentWidth);

}  // namespace rt::gui
