#pragma once
// What the program log gets while the capture lives, but for debug
// messages: of the categories whose name starts with `prefix` (every
// category when it is empty), each as its text, or as "category: text".
// One at a time.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <string>

namespace testsupport {

class LogCapture {
public:
  enum class Form { Text, WithCategory };
  explicit LogCapture(QString prefix = QString(), Form form = Form::Text)
      : prefix_(std::move(prefix)), form_(form) {
    current_ = this;
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  QStringList lines;
  qsizetype count(const QString &part) const {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString &l) { return l.contains(part); });
  }
  std::string all() const { return lines.join('\n').toStdString(); }

private:
  static void handle(QtMsgType type, const QMessageLogContext &context,
                     const QString &text) {
    LogCapture *c = current_;
    if (!c || type == QtDebugMsg)
      return;
    const QString category = QString::fromLatin1(context.category);
    if (!category.startsWith(c->prefix_))
      return;
    c->lines << (c->form_ == Form::WithCategory
                     ? QStringLiteral("%1: %2").arg(category, text)
                     : text);
  }
  static inline LogCapture *current_ = nullptr;
  QString prefix_;
  Form form_;
  QtMessageHandler previous_ = nullptr;
};

} // namespace testsupport
