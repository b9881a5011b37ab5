#include "qtprint.h"

#include <cstdio>
#include <ostream>

namespace {

void escaped(char16_t u, std::ostream *os) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
  *os << buf;
}

// Characters that print as nothing, or like another character.
bool unseen(QChar c) {
  switch (c.category()) {
  case QChar::Other_Control:
  case QChar::Other_Format:
  case QChar::Other_Surrogate:
  case QChar::Other_NotAssigned:
  case QChar::Separator_Line:
  case QChar::Separator_Paragraph:
    return true;
  case QChar::Separator_Space:
    return c != QLatin1Char(' ');
  default:
    return false;
  }
}

} // namespace

QT_BEGIN_NAMESPACE

void PrintTo(const QString &text, std::ostream *os) {
  *os << '"';
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    switch (c.unicode()) {
    case '"':
      *os << "\\\"";
      continue;
    case '\\':
      *os << "\\\\";
      continue;
    case '\n':
      *os << "\\n";
      continue;
    case '\r':
      *os << "\\r";
      continue;
    case '\t':
      *os << "\\t";
      continue;
    default:
      break;
    }
    if (c.isHighSurrogate() && i + 1 < text.size() &&
        text[i + 1].isLowSurrogate()) {
      *os << text.mid(i, 2).toUtf8().toStdString();
      ++i;
    } else if (unseen(c)) {
      escaped(c.unicode(), os);
    } else {
      *os << QString(c).toUtf8().toStdString();
    }
  }
  *os << '"';
}

void PrintTo(const QByteArray &bytes, std::ostream *os) {
  *os << '"';
  for (const char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    switch (u) {
    case '"':
      *os << "\\\"";
      break;
    case '\\':
      *os << "\\\\";
      break;
    case '\n':
      *os << "\\n";
      break;
    case '\r':
      *os << "\\r";
      break;
    case '\t':
      *os << "\\t";
      break;
    default:
      if (u >= 0x20 && u < 0x7f) {
        *os << b;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", u);
        *os << buf;
      }
    }
  }
  *os << '"';
}

void PrintTo(const QStringList &texts, std::ostream *os) {
  *os << '{';
  for (qsizetype i = 0; i < texts.size(); ++i) {
    *os << (i ? ", " : " ");
    PrintTo(texts[i], os);
  }
  *os << (texts.isEmpty() ? "}" : " }");
}

QT_END_NAMESPACE
