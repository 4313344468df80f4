// The form a menu method opens: a framed part filling the application window's drawing area.
#include "contracts/varnik.h"
#include "gui/gui.h"

namespace varnik {

using namespace rt::gui;

rt::Value openMethodForm(int id, std::string_view caption, double width, double height) {
    auto window = appWindow();
    window->setTitle(caption);
    Rect g = window->geometry();
    g.w = width;
    g.h = height;
    window->setGeometry(g);
    const Size desktop = desktopSize();
    window->centreOn({0, 0, desktop.w, desktop.h});
    // Closing the window from its frame hides it, which ends the runner.
    window->setCloseHandler([](const Event&) { appWindow()->hide(); });
    window->show();
    auto frame =
        GroupBox::create(window->drawingArea(), id, {5, 5, width - 10, height - 10}, caption, GroupBox::Style::Box);
    return toValue(frame);
}

}  // namespace varnik
