#pragma once
// A check box in graphical style, as the station's indicators are: a
// button whose whole face carries the background colour (the palette's
// window colour) and which looks pressed in while ticked. The caption
// stays dark and sharp while the box is disabled, so the state reads from
// across the bench.

#include <QCheckBox>
#include <QColor>

namespace dosalix {

class IndicatorBox : public QCheckBox {
  Q_OBJECT
public:
  explicit IndicatorBox(QWidget *parent = nullptr);

  // Black or white, whichever stands out more on the face.
  static QColor captionColour(const QColor &face);

protected:
  void paintEvent(QPaintEvent *event) override;
  bool hitButton(const QPoint &pos) const override;
};

// An indicator shows its state by its tick and by its background (green
// on, red off); the colour is set for every colour group, the box being
// disabled.
void showIndicator(QCheckBox *box, bool on);

} // namespace dosalix
