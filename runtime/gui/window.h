// The application window (one per process) and its drawing area.
//
// The window is a part without a parent; its one child is the drawing area, which always fills the
// window's client area. Controls are placed on the drawing area (a control created with the
// window, or with nullptr, as its parent lands there). Closing the window from its frame is
// refused: the request becomes a kCloseRequest event whose handler the program sets on the window.
//
// Window geometry is the client area's, in the desktop's coordinates with the same convention as
// parts: origin at the bottom-left corner of the desktop's available area, y upwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gui/part.h"

namespace rt::gui {

class AppWindow;
class DrawingArea;

// The application window, made on first use; needs the QApplication to exist (rt::Error if not).
ORB_EXPORT std::shared_ptr<AppWindow> appWindow();

class ORB_EXPORT AppWindow : public Part {
public:
    enum class Border { Sizeable, Fixed };

    std::string typeName() const override { return "window"; }

    std::shared_ptr<DrawingArea> drawingArea() const { return area_; }

    std::string title() const;
    void setTitle(std::string_view title);

    Rect geometry() const override;
    void setGeometry(const Rect& rect) override;
    Size size() const;  // the client area's (= the drawing area's) current size

    // Limits of the size. Fixed border keeps the current size until Sizeable restores the limits.
    void setMinimumSize(Size size);
    void setMaximumSize(Size size);
    Size minimumSize() const;
    Size maximumSize() const;
    void setFixedSize(Size size);  // minimum = maximum = size, and that size
    void setBorder(Border border);
    Border border() const { return border_; }
    void setMaximizeButton(bool on);
    bool hasMaximizeButton() const;
    void setMaximized(bool on);
    bool isMaximized() const;
    // Moves the window so that its centre is the centre of rect (same coordinates as geometry()).
    void centreOn(const Rect& rect);

    // Shows the picture file scaled over the drawing area; "" removes it. A file that cannot be
    // read removes the picture too and gives false; true when a picture is shown.
    bool setBackgroundPicture(std::string_view file);
    std::string backgroundPicture() const { return background_; }

    // The close request handler (kCloseRequest), a shorthand of setHandler / setClosure.
    void setCloseHandler(Handler handler) { setHandler(kCloseRequest, std::move(handler)); }

    // Shows, raises and activates the window.
    void show() override;
    // Removes every part from the drawing area; the window itself stays.
    void clear();
    // The window is never destroyed: destroy() clears it and hides it.
    void destroy() override;

private:
    friend std::shared_ptr<AppWindow> appWindow();
    explicit AppWindow(QWidget* widget);
    static std::shared_ptr<AppWindow> make();
    std::shared_ptr<Part> container() override;
    void syncArea();
    void applyLimits();

    std::shared_ptr<DrawingArea> area_;
    Size minSize_{0, 0};
    Size maxSize_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    Border border_ = Border::Sizeable;
    std::string background_;
};

// The drawing area: fills the window's client area; parts are placed on it.
class ORB_EXPORT DrawingArea : public Part {
public:
    std::string typeName() const override { return "drawingarea"; }
    // {0, 0, width, height}: its current size. It cannot be moved or sized on its own.
    Rect geometry() const override;
    void setGeometry(const Rect&) override {}
    Size size() const;
    // Destroying the drawing area removes its children; it stays.
    void destroy() override { destroyChildren(); }

private:
    friend class AppWindow;
    explicit DrawingArea(QWidget* widget) : Part(widget) {}
    double innerHeight() const override;
};

// The size of the desktop's available area (the primary screen without task bars).
ORB_EXPORT Size desktopSize();

}  // namespace rt::gui
