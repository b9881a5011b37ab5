#pragma once
// Windows on small screens (high display scaling, small panels): the
// content sits in a scroll area that needs no room of its own, and a
// window larger than the screen's free area opens at the size that fits,
// so every control stays reachable. At normal sizes nothing changes.

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

namespace ui {

// A frameless scroll area that asks for its content's full size; it shows
// scroll bars only when its window is made smaller than that.
class ScrollingClient : public QScrollArea {
public:
  explicit ScrollingClient(QWidget *content, QWidget *parent = nullptr)
      : QScrollArea(parent) {
    setObjectName(QStringLiteral("scrollingClient"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
  }
  QSize sizeHint() const override {
    const QWidget *content = widget();
    if (!content)
      return QScrollArea::sizeHint();
    const int f = 2 * frameWidth();
    return content->sizeHint().expandedTo(content->minimumSize()) + QSize(f, f);
  }
};

// Room the desktop's window frame and title bar take around a window.
inline constexpr int FrameAllowanceX = 16;
inline constexpr int FrameAllowanceY = 48;

// The free area of the window's screen, less the frame.
inline QSize roomOnScreen(const QWidget *window) {
  const QScreen *screen = window->screen();
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (!screen)
    return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  return screen->availableGeometry().size() -
         QSize(FrameAllowanceX, FrameAllowanceY);
}

// A window whose preferred size is larger than the room on its screen gets
// the size that fits (its content then scrolls) and is placed at the free
// area's top-left corner; one that fits keeps its size. Call before show().
inline void fitToScreen(QWidget *window) {
  window->ensurePolished();
  const QSize wanted = window->testAttribute(Qt::WA_Resized)
                           ? window->size()
                           : window->sizeHint();
  const QSize room = roomOnScreen(window);
  if (wanted.width() <= room.width() && wanted.height() <= room.height()) {
    // Its full size, said explicitly: left to itself Qt gives a new window
    // at most two thirds of the screen, and the content would scroll.
    window->resize(wanted);
    return;
  }
  window->resize(wanted.boundedTo(room));
  if (const QScreen *screen = window->screen())
    window->move(screen->availableGeometry().topLeft());
}

} // namespace ui
