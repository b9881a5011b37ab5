#pragma once
// How GoogleTest shows Qt's text types in a failure: as the text itself,
// quoted, not as the bytes of the object. Every test source gets this
// header before its own lines (the test support library forces it in), so
// each of them prints these types the same way.
//
// GoogleTest finds PrintTo by argument-dependent lookup, so the functions
// stand in the namespace the Qt types are declared in.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <iosfwd>

QT_BEGIN_NAMESPACE

// "text" in UTF-8; quotes, backslashes, line ends, control characters and
// characters that cannot be seen (no-break and other spaces, format
// characters) escaped, so texts that look the same print differently.
void PrintTo(const QString &text, std::ostream *os);
// "bytes" with printable ASCII as it is and every other byte as \xNN.
void PrintTo(const QByteArray &bytes, std::ostream *os);
// { "first", "second" }
void PrintTo(const QStringList &texts, std::ostream *os);

QT_END_NAMESPACE
