#include "graph/GraphBas.h"

#include "common/colour.h"

#include <QColorDialog>
#include <QMessageBox>
#include <array>
#include <dlfcn.h>

namespace kurvolin {

namespace {
ChooseColorFunction &chooseColorFunction() {
  static ChooseColorFunction f;
  return f;
}
MessageFunction &messageFunction() {
  static MessageFunction f;
  return f;
}

bool colourDialog(ChooseColorRecord &record) {
  // The record's custom colours are the dialog's for this one call.
  const int customCount = QColorDialog::customCount();
  if (record.lpCustColors)
    for (int i = 0; i < 16 && i < customCount; ++i)
      QColorDialog::setCustomColor(i, lab::toQColor(record.lpCustColors[i]));
  const QColor initial = (record.Flags & CC_RGBINIT)
                             ? lab::toQColor(record.rgbResult)
                             : QColor(Qt::black);
  const QColor chosen = QColorDialog::getColor(initial, record.hwndOwner);
  if (record.lpCustColors)
    for (int i = 0; i < 16 && i < customCount; ++i)
      record.lpCustColors[i] = lab::fromQColor(QColorDialog::customColor(i));
  if (!chosen.isValid())
    return false;
  record.rgbResult = lab::fromQColor(chosen);
  return true;
}
} // namespace

bool ChooseColor(ChooseColorRecord &record) {
  if (chooseColorFunction())
    return chooseColorFunction()(record);
  return colourDialog(record);
}

void setChooseColorFunction(ChooseColorFunction f) {
  chooseColorFunction() = std::move(f);
}

QString messageTitle() { return QStringLiteral("Kurvolin"); }

void showMessage(QWidget *owner, const QString &text) {
  if (messageFunction()) {
    messageFunction()(owner, messageTitle(), text);
    return;
  }
  QMessageBox::information(owner, messageTitle(), text, QMessageBox::Ok);
}

void setMessageFunction(MessageFunction f) { messageFunction() = std::move(f); }

void *moduleHandle() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&moduleHandle), &info) == 0)
    return nullptr;
  return info.dli_fbase;
}

namespace GraphBas {
std::int32_t ChooseLineColor(QWidget *owner, bool fullOpen) {
  // A fresh block each call: custom colours are not kept between calls.
  std::array<std::uint32_t, 16> customColours{};
  ChooseColorRecord cc;
  cc.lStructSize = 36;
  cc.hwndOwner = owner;
  cc.hInstance = moduleHandle();
  cc.rgbResult = 0;
  cc.lpCustColors = customColours.data();
  cc.Flags = fullOpen ? (CC_SOLIDCOLOR | CC_FULLOPEN) : CC_SOLIDCOLOR;
  cc.lCustData = 0;
  cc.lpfnHook = nullptr;
  cc.lpTemplateName = nullptr;
  if (!ChooseColor(cc))
    return -1;
  return static_cast<std::int32_t>(cc.rgbResult & 0xFFFFFF);
}
} // namespace GraphBas

} // namespace kurvolin
