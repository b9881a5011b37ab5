#pragma once
// Texts that read differently in Windows-1252 and in Latin-1: between them
// they hold every byte from 0x80 to 0x9F that Windows-1252 gives a
// character (€, ‚, ƒ, „, …, †, ‡, ˆ, ‰, Š, ‹, Œ, Ž, ‘, ’, “, ”, •, –, —, ˜, ™,
// š, ›, œ, ž, Ÿ). Latin-1 reads those bytes as invisible control characters
// (0x85 even as a line break that trimming removes), so a file read or
// written in the wrong code page fails on them. Each text is at most 20
// characters, as a chart's trace name keeps, and holds none of "[];=".

#include <QByteArray>
#include <QString>
#include <array>

namespace testsupport {

struct Cp1252Text {
  QString text;     // as the user sees it
  QByteArray bytes; // as a Windows program writes it
};

inline const std::array<Cp1252Text, 8> &cp1252Texts() {
  static const std::array<Cp1252Text, 8> texts = {{
      {QStringLiteral("Kosten €/h"), QByteArray("Kosten \x80/h")},
      {QStringLiteral("T – Mantel — neu"),
       QByteArray("T \x96 Mantel \x97 neu")},
      {QStringLiteral("„Kühler“ ‚B‘"), QByteArray("\x84K\xfchler\x93 \x82"
                                                  "B\x91")},
      {QStringLiteral("Umsatz ‰, ƒ …"), QByteArray("Umsatz \x89, \x83 \x85")},
      {QStringLiteral("Šuma • Œl™"), QByteArray("\x8auma \x95 \x8cl\x99")},
      {QStringLiteral("‹Zulauf› ’x"), QByteArray("\x8bZulauf\x9b \x92x")},
      {QStringLiteral("Žar ˆ˜ † ‡"), QByteArray("\x8e"
                                                "ar \x88\x98 \x86 \x87")},
      {QStringLiteral("”š œ ž Ÿ"), QByteArray("\x94\x9a \x9c \x9e \x9f")},
  }};
  return texts;
}

} // namespace testsupport
