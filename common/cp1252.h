#pragma once
// Windows-1252, the single-byte code page the suite's files are written in
// so that files keep opening the same way in the spreadsheet tools and
// Windows programs the lab already uses.

#include <QByteArray>
#include <QString>

namespace lab {

// Characters the code page cannot hold become "?".
QByteArray toCp1252(const QString &text);
// Bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
// the C1 control of the same value and back, so that decoding and encoding
// again gives every one of the 256 bytes unchanged.
QString fromCp1252(const QByteArray &bytes);

} // namespace lab
