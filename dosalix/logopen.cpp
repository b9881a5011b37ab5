#include "dosalix/logopen.h"

#include "common/writetarget.h"

#include <QDir>

namespace dosalix {

namespace {
QString quoted(const QString &text) {
  return QStringLiteral("\u201E%1\u201C").arg(text);
}
} // namespace

LogOpening openLog(lab::AnsiTextFile &log, const QString &path,
                   const std::function<bool(const QString &)> &ask) {
  using lab::AnsiTextFile;
  using lab::WriteTarget;
  LogOpening opening;
  const WriteTarget target = lab::checkWriteTarget(path);
  const QString shown = quoted(QDir::toNativeSeparators(path));
  AnsiTextFile::FinalLink link = AnsiTextFile::FinalLink::Refuse;
  switch (target.kind) {
  case WriteTarget::Absent:
    break;
  case WriteTarget::Regular:
    if (!ask(QStringLiteral("%1 gibt es schon. Ersetzen?").arg(shown))) {
      opening.result = LogOpening::Declined;
      return opening;
    }
    break;
  case WriteTarget::Link:
    if (!ask(QStringLiteral("%1 gibt es schon, als symbolischen Link auf %2. "
                            "Ersetzen? Der Link wird dann durch eine neue "
                            "Datei ersetzt; sein Ziel bleibt, wie es ist.")
                 .arg(shown, quoted(target.linkTarget)))) {
      opening.result = LogOpening::Declined;
      return opening;
    }
    link = AnsiTextFile::FinalLink::Replace;
    break;
  case WriteTarget::NotRegular:
  case WriteTarget::Failed:
    opening.error = lab::writeTargetRefusal(target);
    return opening;
  }
  // Refuse also after a "yes": what has come under the name since the
  // question is not what the user agreed to replace.
  if (!log.create(path, link)) {
    opening.error = log.errorString();
    return opening;
  }
  opening.result = LogOpening::Created;
  return opening;
}

} // namespace dosalix
