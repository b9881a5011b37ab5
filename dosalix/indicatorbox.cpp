#include "dosalix/indicatorbox.h"

#include "common/colour.h"

#include <QPainter>
#include <cmath>
#include <qdrawutil.h>

namespace dosalix {

IndicatorBox::IndicatorBox(QWidget *parent) : QCheckBox(parent) {
  QFont f = font();
  f.setBold(true);
  setFont(f);
}

QColor IndicatorBox::captionColour(const QColor &face) {
  // Relative luminance of the face; above 0.179 black has the higher
  // contrast, below it white.
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double l = 0.2126 * linear(face.redF()) +
                   0.7152 * linear(face.greenF()) +
                   0.0722 * linear(face.blueF());
  return l > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

void IndicatorBox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QColor face = palette().color(QPalette::Window);
  const bool pressed = isChecked();
  // Classic 3-D edges whatever the desktop's style: light top-left and
  // dark bottom-right when raised, the other way round when pressed.
  QPalette edges;
  edges.setColor(QPalette::Light, Qt::white);
  edges.setColor(QPalette::Dark, QColor(128, 128, 128));
  edges.setColor(QPalette::Shadow, Qt::black);
  edges.setColor(QPalette::Button, face);
  const QBrush fill(face);
  qDrawWinButton(&p, rect(), edges, pressed, &fill);

  QRect caption = rect().adjusted(3, 3, -3, -3);
  if (pressed)
    caption.translate(1, 1);
  p.setPen(captionColour(face));
  p.drawText(caption, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

bool IndicatorBox::hitButton(const QPoint &pos) const {
  return rect().contains(pos); // the whole face is the button
}

void showIndicator(QCheckBox *box, bool on) {
  box->setChecked(on);
  const QColor c = lab::toQColor(on ? lab::colours::Green : lab::colours::Red);
  QPalette p = box->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setColor(group, QPalette::Window, c);
  box->setPalette(p);
}

} // namespace dosalix
