// The fitting rule as geometry alone (gui/fitting.h): rectangles and text widths in, rectangles
// out, no widget. Each case gives the parts as the program placed them (Qt coordinates of the
// parent, origin top-left) and where the rule must put them.
#include <gtest/gtest.h>

#include <QRect>
#include <string>
#include <vector>

#include "gui/fitting.h"

using rt::gui::FitInput;
using rt::gui::fitRects;

namespace {

// The kinds of part the rule tells apart.
FitInput textPart(QRect given, int need) { return {given, need, true, false}; }
FitInput label(QRect given, int need) { return {given, need, true, true}; }
FitInput box(QRect given) { return {given, 0, false, false}; }  // a text box, a list: its text is data

std::string show(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

struct FitCase {
    const char* what;
    int parentWidth;
    std::vector<FitInput> parts;
    std::vector<QRect> fitted;
};

TEST(Fitting, RectanglesInAndOut) {
    const std::vector<FitCase> cases = {
        {"nothing to fit", 400, {}, {}},
        {"a text that fits stays as given", 400, {textPart({10, 10, 60, 22}, 40)}, {{10, 10, 60, 22}}},
        {"a longer text widens its part to the right", 400, {textPart({10, 10, 60, 22}, 100)}, {{10, 10, 100, 22}}},
        {"a neighbour on the row moves along and keeps its 5 pixels",
         400,
         {textPart({10, 10, 40, 22}, 100), textPart({55, 10, 40, 22}, 0), textPart({100, 10, 40, 22}, 0)},
         {{10, 10, 100, 22}, {115, 10, 40, 22}, {160, 10, 40, 22}}},
        {"of a wider room a neighbour keeps 10 pixels",
         400,
         {textPart({10, 10, 40, 22}, 100), textPart({80, 10, 40, 22}, 0)},
         {{10, 10, 100, 22}, {120, 10, 40, 22}}},
        {"a neighbour the text does not reach stays",
         400,
         {textPart({10, 10, 40, 22}, 60), textPart({200, 10, 40, 22}, 0)},
         {{10, 10, 60, 22}, {200, 10, 40, 22}}},
        {"a part on another row stays",
         400,
         {textPart({10, 10, 40, 22}, 100), textPart({55, 40, 40, 22}, 0)},
         {{10, 10, 100, 22}, {55, 40, 40, 22}}},
        {"rows that overlap by a pixel are one row",
         400,
         {textPart({10, 10, 40, 22}, 100), textPart({55, 31, 40, 22}, 0)},
         {{10, 10, 100, 22}, {115, 31, 40, 22}}},
        {"rows that overlap by a pixel are one row, the neighbour higher up",
         400,
         {textPart({10, 30, 40, 22}, 100), textPart({55, 9, 40, 22}, 0)},
         {{10, 30, 100, 22}, {115, 9, 40, 22}}},
        {"rows that only touch are two",
         400,
         {textPart({10, 10, 40, 22}, 100), textPart({55, 32, 40, 22}, 0)},
         {{10, 10, 100, 22}, {55, 32, 40, 22}}},
        {"a box beside a label gives up width on its left and keeps its right edge",
         400,
         {label({10, 10, 40, 20}, 100), box({70, 10, 300, 20})},
         {{10, 10, 100, 20}, {120, 10, 250, 20}}},
        {"a box pushed past its width keeps a sliver",
         1000,
         {label({10, 10, 40, 20}, 500), box({70, 10, 100, 20})},
         {{10, 10, 500, 20}, {520, 10, 10, 20}}},
        {"a caption moves with the list its row pushes",
         400,
         {box({200, 80, 150, 100}), label({205, 55, 60, 20}, 50), textPart({135, 110, 60, 22}, 100)},
         {{240, 80, 110, 100}, {245, 55, 60, 20}, {135, 110, 100, 22}}},
        {"a label too far above a part is no caption of it",
         400,
         {box({200, 80, 150, 100}), label({205, 40, 60, 20}, 50), textPart({135, 110, 60, 22}, 100)},
         {{240, 80, 110, 100}, {205, 40, 60, 20}, {135, 110, 100, 22}}},
        {"a label not aligned with a part is no caption of it",
         400,
         {box({200, 80, 150, 100}), label({215, 55, 60, 20}, 50), textPart({135, 110, 60, 22}, 100)},
         {{240, 80, 110, 100}, {215, 55, 60, 20}, {135, 110, 100, 22}}},
        {"at the right edge a text grows to the left, keeping the room it had there up to 10",
         400,
         {textPart({300, 100, 80, 20}, 200)},
         {{190, 100, 200, 20}}},
        {"at the edge it keeps a left neighbour's room when there is enough",
         400,
         {textPart({10, 100, 150, 20}, 0), textPart({170, 100, 100, 20}, 225)},
         {{10, 100, 150, 20}, {170, 100, 225, 20}}},
        {"where that is too short it comes up to 4 pixels to the neighbour and runs to the edge",
         400,
         {textPart({10, 100, 150, 20}, 0), textPart({170, 100, 100, 20}, 232)},
         {{10, 100, 150, 20}, {168, 100, 232, 20}}},
        {"a text longer than all the room stops 4 pixels from the neighbour",
         400,
         {textPart({10, 100, 150, 20}, 0), textPart({170, 100, 100, 20}, 300)},
         {{10, 100, 150, 20}, {164, 100, 300, 20}}},
        {"a part pushed past the edge by a neighbour comes back as far as that one allows",
         400,
         {textPart({10, 10, 300, 22}, 350), textPart({320, 10, 60, 22}, 50)},
         {{10, 10, 350, 22}, {364, 10, 60, 22}}},
        {"a part without a text of its own never grows to the left",
         400,
         {textPart({10, 10, 300, 22}, 350), box({320, 10, 60, 22})},
         {{10, 10, 350, 22}, {370, 10, 10, 22}}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<QRect> fitted = fitRects(c.parts, c.parentWidth);
        ASSERT_EQ(fitted.size(), c.fitted.size());
        for (size_t i = 0; i < fitted.size(); ++i)
            EXPECT_EQ(show(fitted[i]), show(c.fitted[i])) << "part " << i << " given at " << show(c.parts[i].given);
    }
}

TEST(Fitting, TheOrderOfThePartsDoesNotChangeWhereTheyGo) {
    // The same row of three in every order: the result follows the geometry, not the list.
    const std::vector<FitInput> row = {textPart({10, 10, 40, 22}, 100), textPart({55, 10, 40, 22}, 0),
                                       textPart({100, 10, 40, 22}, 0)};
    const std::vector<QRect> expected = {{10, 10, 100, 22}, {115, 10, 40, 22}, {160, 10, 40, 22}};
    std::vector<size_t> order = {0, 1, 2};
    do {
        std::vector<FitInput> parts;
        for (size_t i : order) parts.push_back(row[i]);
        const std::vector<QRect> fitted = fitRects(parts, 400);
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(show(fitted[k]), show(expected[order[k]]))
                << "order " << order[0] << order[1] << order[2] << ", part " << order[k];
    } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
