#pragma once
// The kinds of children the chart window is built from, where Qt's own
// widgets need a little help to behave like the window's controls.

#include "graph/gdi/gdi.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <cstdint>
#include <functional>

namespace kurvolin {

// A picture box: a sunken frame around a drawing surface that keeps what
// is drawn into its device context (the client area) until drawn over.
// Child controls (the dotted lines) are shown on top of the drawing and are
// never part of it.
class PictureBox : public QFrame {
  Q_OBJECT
public:
  explicit PictureBox(QWidget *parent = nullptr);
  ~PictureBox() override;

  // The device context of the client area.
  gdi::Handle hDC() const { return dc_; }
  const QImage &canvas() const { return canvas_; }
  QPoint clientOrigin() const { return contentsRect().topLeft(); }
  // Width and height of the whole box, border included.
  void setOuterSize(int width, int height);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void fitCanvas();
  void scrollCanvas(const QRect &area, const QPoint &by);

  QImage canvas_;
  gdi::Handle dc_ = 0;
};

// A straight line control, dotted, in the window-text colour.
class LineControl : public QWidget {
  Q_OBJECT
public:
  explicit LineControl(QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *event) override;
};

// A label that reports clicks.
class ClickLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;

signals:
  void clicked();

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
};

// A value box of the legend: a label with a sunken frame on its own
// background, whose text changes many times a second. It looks exactly as
// that QLabel would, but keeps its background and frame in a pixmap, so
// that a new value costs only its text. Plain text only.
class ValueLabel : public ClickLabel {
  Q_OBJECT
public:
  explicit ValueLabel(const QString &text, QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  struct FaceKey {
    QSize size;
    qreal ratio = 0;
    qint64 palette = 0;
    int group = -1;
    int frameStyle = 0;
    int lineWidth = 0;
    int midLineWidth = 0;
    bool enabled = false;
    const QStyle *style = nullptr;
    bool operator==(const FaceKey &) const = default;
  };
  FaceKey faceKey() const;

  QPixmap face_;
  FaceKey faceKey_;
};

// A text box whose typed characters pass a key filter first: the filter
// gets the character's code and the text before it, and returns the code
// to insert or 0 to drop the key. Keys that type no character (moving,
// deleting, shortcuts) are not filtered.
class FilteredLineEdit : public QLineEdit {
  Q_OBJECT
public:
  using KeyFilter = std::function<std::int16_t(std::int16_t, const QString &)>;
  using QLineEdit::QLineEdit;
  void setKeyFilter(KeyFilter filter) { filter_ = std::move(filter); }

protected:
  void keyPressEvent(QKeyEvent *event) override;

private:
  KeyFilter filter_;
};

} // namespace kurvolin
