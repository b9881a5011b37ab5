#include "kalvostation/links/lineassembly.h"

namespace links {

bool endsWithLineEnd(const QString &buffer, LineEnd end) {
  if (end == LineEnd::CR)
    return buffer.endsWith(QLatin1Char('\r'));
  return buffer.endsWith(QLatin1String("\r\n"));
}

bool boundBuffer(QString &buffer) {
  if (buffer.size() <= MaxBufferChars)
    return false;
  qsizetype cut = -1;
  for (qsizetype i = buffer.size() - 1; i >= 0; --i) {
    if (buffer[i] == QLatin1Char('\r') || buffer[i] == QLatin1Char('\n')) {
      cut = i;
      break;
    }
  }
  if (cut < 0 || buffer.size() - (cut + 1) > MaxBufferChars)
    buffer.clear();
  else
    buffer.remove(0, cut + 1);
  return true;
}

bool dropOldestLines(QString &buffer) {
  if (buffer.size() <= MaxBufferChars)
    return false;
  qsizetype from = 0;
  while (buffer.size() - from > MaxBufferChars) {
    const qsizetype lf = buffer.indexOf(QLatin1Char('\n'), from);
    if (lf < 0) {
      from = buffer.size();
      break;
    }
    from = lf + 1;
  }
  buffer.remove(0, from);
  return true;
}

bool appendChunk(QString &buffer, const QString &chunk, LineEnd end) {
  buffer += chunk;
  // A buffer that ends with its line end is parsed and emptied right away,
  // so only text that cannot complete a line is ever cut.
  if (endsWithLineEnd(buffer, end))
    return true;
  boundBuffer(buffer);
  return false;
}

} // namespace links
