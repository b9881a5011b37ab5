#pragma once
// Building the programs' windows from named controls: every control keeps
// its name as objectName, and places come in the pixels of the window's
// design (laid out in twips, 15 to the pixel).

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace ui {

constexpr int px(int twips) { return (twips + 7) / 15; }

template <typename W>
W *make(QWidget *parent, const QString &name, int x, int y, int w, int h) {
  auto *widget = new W(parent);
  widget->setObjectName(name);
  widget->setGeometry(x, y, w, h);
  return widget;
}

inline QLabel *label(QWidget *parent, const QString &name,
                     const QString &caption, int x, int y, int w = 90,
                     int h = 20) {
  auto *l = make<QLabel>(parent, name, x, y, w, h);
  l->setText(caption);
  return l;
}

inline QPushButton *button(QWidget *parent, const QString &name,
                           const QString &caption, int x, int y, int w, int h) {
  auto *b = make<QPushButton>(parent, name, x, y, w, h);
  b->setText(caption);
  return b;
}

inline QCheckBox *checkBox(QWidget *parent, const QString &name,
                           const QString &caption, int x, int y, int w, int h) {
  auto *c = make<QCheckBox>(parent, name, x, y, w, h);
  c->setText(caption);
  return c;
}

// A frame that keeps its look (border and title as the style draws them)
// in a pixmap. The captions inside it are transparent, so each change of a
// value repaints the frame under the caption; drawing the style's border and
// shaping the title again for that cost more than the caption itself.
class Frame : public QGroupBox {
public:
  using QGroupBox::QGroupBox;

protected:
  void paintEvent(QPaintEvent *event) override {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const qreal dpr = devicePixelRatioF();
    if (look_.isNull() || look_.devicePixelRatio() != dpr ||
        lookRect_ != option.rect || lookState_ != option.state ||
        lookTitle_ != option.text) {
      look_ = QPixmap((QSizeF(size()) * dpr).toSize());
      look_.setDevicePixelRatio(dpr);
      look_.fill(Qt::transparent);
      QPainter p(&look_);
      style()->drawComplexControl(QStyle::CC_GroupBox, &option, &p, this);
      lookRect_ = option.rect;
      lookState_ = option.state;
      lookTitle_ = option.text;
    }
    QPainter p(this);
    for (const QRect &r : event->region())
      p.drawPixmap(r, look_,
                   QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
  }
  void changeEvent(QEvent *event) override {
    // Palette, font, style or enabled state: drawn anew on the next paint.
    look_ = QPixmap();
    QGroupBox::changeEvent(event);
  }

private:
  QPixmap look_;
  QRect lookRect_;
  QStyle::State lookState_;
  QString lookTitle_;
};

inline QGroupBox *frame(QWidget *parent, const QString &name,
                        const QString &caption, int x, int y, int w, int h) {
  auto *g = make<Frame>(parent, name, x, y, w, h);
  g->setTitle(caption);
  return g;
}

} // namespace ui
