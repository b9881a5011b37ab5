#pragma once
// Module GraphBas: the colour dialog the swatches open, and the message
// box the control shows. Both reach the user through a replaceable call so
// that tests (and hosts without a screen) never block on a dialog.

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace kurvolin {

// The colour-dialog record in its platform field order.
struct ChooseColorRecord {
  std::uint32_t lStructSize = 36;
  QWidget *hwndOwner = nullptr;
  void *hInstance = nullptr;
  std::uint32_t rgbResult = 0;
  std::uint32_t *lpCustColors = nullptr; // 16 colours
  std::uint32_t Flags = 0;
  std::intptr_t lCustData = 0;
  void *lpfnHook = nullptr;
  const char *lpTemplateName = nullptr;
};

inline constexpr std::uint32_t CC_RGBINIT = 0x01;
inline constexpr std::uint32_t CC_FULLOPEN = 0x02;
inline constexpr std::uint32_t CC_SOLIDCOLOR = 0x80;

// ChooseColor: true when the user confirmed a colour (then in rgbResult).
// Over Qt's colour dialog unless replaced.
using ChooseColorFunction = std::function<bool(ChooseColorRecord &)>;
bool ChooseColor(ChooseColorRecord &record);
// Replaces the dialog; an empty function brings the dialog back.
void setChooseColorFunction(ChooseColorFunction f);

// A message with a single OK button that returns when the user closed it.
using MessageFunction = std::function<void(QWidget *owner, const QString &title,
                                           const QString &text)>;
void showMessage(QWidget *owner, const QString &text);
void setMessageFunction(MessageFunction f);
// The title of the control library's messages.
QString messageTitle();

// The module handle of the control library (its load address).
void *moduleHandle();

namespace GraphBas {
// The chosen colour (0x00BBGGRR) or -1 when the dialog was cancelled.
std::int32_t ChooseLineColor(QWidget *owner, bool fullOpen);
} // namespace GraphBas

} // namespace kurvolin
