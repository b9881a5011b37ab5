#pragma once
// Qt Designer's widget box entry for the chart control Graph.

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace kurvolin {

class GraphPlugin : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
  Q_INTERFACES(QDesignerCustomWidgetInterface)
public:
  explicit GraphPlugin(QObject *parent = nullptr);

  QString name() const override;
  QString group() const override;
  QString toolTip() const override;
  QString whatsThis() const override;
  QString includeFile() const override;
  QIcon icon() const override;
  bool isContainer() const override;
  QWidget *createWidget(QWidget *parent) override;
  QString domXml() const override;
};

} // namespace kurvolin
