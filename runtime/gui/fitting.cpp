// The fitting rule (fitting.h): first every part moves right as far as its left neighbours and
// its part (for a caption) push it, then a text pushed past the right edge grows to the left.
#include "gui/fitting.h"

#include <algorithm>
#include <cstdlib>

namespace rt::gui {

namespace {

// The least room kept from a left neighbour by a part that grows to the left at the edge.
constexpr int kTightGap = 4;

// One part in the fitting: what came in, and how far it has moved right (or, at the edge, left).
struct Slot {
    const FitInput* in;
    int shift = 0;

    const QRect& given() const { return in->given; }
    int left() const { return given().x() + shift; }
    int width() const {
        if (in->text) return std::max(given().width(), in->need);
        // A part without a text of its own keeps its right edge, down to a sliver.
        return std::max(given().width() - shift, std::min(given().width(), kFitGap));
    }
    int right() const { return left() + width(); }  // the first pixel right of it
};

bool rowsMeet(const QRect& a, const QRect& b) { return a.y() < b.y() + b.height() && b.y() < a.y() + a.height(); }

// The room a part keeps from a neighbour on its left: what it had, up to kFitGap.
int keptGap(const QRect& leftOne, const QRect& rightOne) {
    return std::min(rightOne.x() - (leftOne.x() + leftOne.width()), kFitGap);
}

bool standsLeftOf(const QRect& leftOne, const QRect& rightOne) {
    return leftOne.x() + leftOne.width() <= rightOne.x() && rowsMeet(leftOne, rightOne);
}

// A label right above a part (at most kFitGap between them), aligned with it on the left.
bool isCaptionOf(const Slot& caption, const Slot& part) {
    if (!caption.in->label || &caption == &part) return false;
    const int below = caption.given().y() + caption.given().height();
    return std::abs(caption.given().x() - part.given().x()) <= kFitColumn && below <= part.given().y() &&
           part.given().y() - below <= kFitGap;
}

// How far s must move right: clear of each part on its left with the room it had, along with the
// part it is the caption of.
int pushedShift(const Slot& s, const std::vector<Slot>& fits) {
    int shift = s.shift;
    for (const Slot& other : fits) {
        if (&other == &s) continue;
        if (standsLeftOf(other.given(), s.given()))
            shift = std::max(shift, other.right() + keptGap(other.given(), s.given()) - s.given().x());
        else if (isCaptionOf(s, other))
            shift = std::max(shift, other.shift);
    }
    return shift;
}

// Moves every part as far right as it is pushed. Moves only ever grow, so this settles; the bound
// keeps an odd arrangement from looping.
void pushRight(std::vector<Slot>& fits) {
    for (size_t pass = 0; pass <= 2 * fits.size(); ++pass) {
        bool moved = false;
        for (Slot& s : fits) {
            const int shift = pushedShift(s, fits);
            if (shift > s.shift) {
                s.shift = shift;
                moved = true;
            }
        }
        if (!moved) break;
    }
}

// The leftmost place for s that its left neighbours leave: each one's right edge and the kept
// gap, or, when tight, at most kTightGap of it.
int leftmostFree(const Slot& s, const std::vector<Slot>& fits, bool tight) {
    int x = 0;
    for (const Slot& other : fits) {
        if (&other == &s || !standsLeftOf(other.given(), s.given())) continue;
        const int gap = keptGap(other.given(), s.given());
        x = std::max(x, other.right() + (tight ? std::min(gap, kTightGap) : gap));
    }
    return x;
}

// A text pushed past the right edge (less the room it had there, up to kFitGap) grows to the
// left instead, as far as the parts on its left leave room; where that is too short for the
// text, up to kTightGap from them and the whole way to the edge. The rightmost first.
void growLeftAtEdge(std::vector<Slot>& fits, int edge) {
    std::vector<Slot*> rightToLeft;
    for (Slot& s : fits) rightToLeft.push_back(&s);
    std::sort(rightToLeft.begin(), rightToLeft.end(),
              [](const Slot* a, const Slot* b) { return a->given().x() > b->given().x(); });
    for (Slot* s : rightToLeft) {
        const int givenRight = s->given().x() + s->given().width();
        const int limit = edge - std::min(std::max(edge - givenRight, 0), kFitGap);
        if (!s->in->text || s->right() <= std::max(limit, givenRight)) continue;
        int left = std::max(limit - s->width(), leftmostFree(*s, fits, false));
        if (left + s->width() > edge) left = std::max(edge - s->width(), leftmostFree(*s, fits, true));
        s->shift = std::min(s->left(), left) - s->given().x();
    }
}

}  // namespace

std::vector<QRect> fitRects(const std::vector<FitInput>& parts, int parentWidth) {
    std::vector<Slot> fits;
    fits.reserve(parts.size());
    for (const FitInput& part : parts) fits.push_back({&part});
    pushRight(fits);
    growLeftAtEdge(fits, parentWidth);
    std::vector<QRect> rects;
    rects.reserve(fits.size());
    for (const Slot& s : fits) rects.emplace_back(s.left(), s.given().y(), s.width(), s.given().height());
    return rects;
}

}  // namespace rt::gui
