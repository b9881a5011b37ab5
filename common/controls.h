#pragma once
// Building the programs' windows from named controls: every control keeps
// its name as objectName, and places come in the pixels of the window's
// design (laid out in twips, 15 to the pixel).

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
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

inline QGroupBox *frame(QWidget *parent, const QString &name,
                        const QString &caption, int x, int y, int w, int h) {
  auto *g = make<QGroupBox>(parent, name, x, y, w, h);
  g->setTitle(caption);
  return g;
}

} // namespace ui
