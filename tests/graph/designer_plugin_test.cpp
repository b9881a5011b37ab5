#include "graph/Graph.h"

#include <QPluginLoader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>
#include <memory>

TEST(DesignerPlugin, OffersGraphWithItsToolboxIcon) {
  QPluginLoader loader(QStringLiteral(DESIGNER_PLUGIN_PATH));
  QObject *instance = loader.instance();
  ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
  auto *entry = qobject_cast<QDesignerCustomWidgetInterface *>(instance);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name(), QStringLiteral("kurvolin::Graph"));
  EXPECT_EQ(entry->includeFile(), QStringLiteral("kurvolin/Graph.h"));
  EXPECT_FALSE(entry->isContainer());
  EXPECT_TRUE(entry->domXml().contains(QStringLiteral("<width>795</width>")));
  EXPECT_TRUE(entry->icon().availableSizes().contains(QSize(16, 15)));
  std::unique_ptr<QWidget> w(entry->createWidget(nullptr));
  auto *graph = qobject_cast<kurvolin::Graph *>(w.get());
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->sizeHint(), QSize(795, 388));
}
