#pragma once
// The plot on screen: wheel zooms the time around the mouse, a drag with
// the left button draws a rubber band to zoom into, a drag with the right
// or middle button (or Shift and the left) pans, a double click or Home
// shows the whole log again. The mouse's time is the cursor.

#include "logview/plot.h"

#include <QImage>
#include <QWidget>
#include <optional>

class QRubberBand;

namespace logview {

class PlotWidget : public QWidget {
  Q_OBJECT
public:
  explicit PlotWidget(QWidget *parent = nullptr);

  PlotView &view() { return view_; }
  const PlotView &view() const { return view_; }
  // The data, the view or what is shown changed: draw the curves again.
  void refresh();
  // The time under the cursor, empty while the mouse is outside the plot.
  std::optional<double> cursorTime() const { return cursorTime_; }

signals:
  void cursorMoved(double time);
  void cursorLeft();
  void viewChanged();

protected:
  void paintEvent(QPaintEvent *) override;
  void resizeEvent(QResizeEvent *) override;
  void wheelEvent(QWheelEvent *) override;
  void mousePressEvent(QMouseEvent *) override;
  void mouseMoveEvent(QMouseEvent *) override;
  void mouseReleaseEvent(QMouseEvent *) override;
  void mouseDoubleClickEvent(QMouseEvent *) override;
  void keyPressEvent(QKeyEvent *) override;
  void leaveEvent(QEvent *) override;

private:
  void changed(); // the view moved
  void moveCursor(double x);

  PlotView view_;
  QImage cache_;
  bool cacheValid_ = false;
  QRubberBand *band_ = nullptr;
  enum class Drag { None, Band, Pan } drag_ = Drag::None;
  QPoint pressedAt_;
  double panFrom_ = 0; // the time under the mouse when the pan began
  std::optional<double> cursorTime_;
};

} // namespace logview
