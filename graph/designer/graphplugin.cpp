#include "graph/designer/graphplugin.h"

#include "graph/Graph.h"
#include "graph/server/embedded.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace kurvolin {

GraphPlugin::GraphPlugin(QObject *parent) : QObject(parent) {}

QString GraphPlugin::name() const { return QStringLiteral("kurvolin::Graph"); }
QString GraphPlugin::group() const { return QStringLiteral("Kurvolin"); }
QString GraphPlugin::toolTip() const {
  return QStringLiteral("Kurvolin.Graph: eight traces scrolling over time");
}
QString GraphPlugin::whatsThis() const {
  return QStringLiteral("Strip chart with legend, value range, grid "
                        "switches and speed bar; call Init, then Update.");
}
QString GraphPlugin::includeFile() const {
  return QStringLiteral("kurvolin/Graph.h");
}

// The same 16 x 15 toolbox bitmap the library registers.
QIcon GraphPlugin::icon() const {
  const auto bmp = server::embeddedResource(QStringLiteral("BITMAP"),
                                            server::ToolboxBitmapId);
  QImage image;
  if (bmp)
    image.loadFromData(*bmp, "BMP");
  return QIcon(QPixmap::fromImage(image));
}

bool GraphPlugin::isContainer() const { return false; }

QWidget *GraphPlugin::createWidget(QWidget *parent) {
  return new Graph(parent);
}

QString GraphPlugin::domXml() const {
  return QStringLiteral(
      "<ui language=\"c++\">\n"
      " <widget class=\"kurvolin::Graph\" name=\"Graph\">\n"
      "  <property name=\"geometry\">\n"
      "   <rect><x>0</x><y>0</y><width>795</width><height>388</height></rect>\n"
      "  </property>\n"
      " </widget>\n"
      "</ui>\n");
}

} // namespace kurvolin
