#pragma once
// Initialisation files as Windows programs read and write them: "[section]"
// lines, each followed by "key=value" lines. Section and key names compare
// without regard to case, as the bytes they are written with; the text is
// Windows-1252. A write changes exactly
// one line (or adds the key, and the section when it is missing) and keeps
// every other byte of the file, so hand-made comments and line ends survive.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kurvolin::profile {

// Names and values that cannot stand in the file form without changing how
// other lines read: a line break anywhere, "]" in a section name, "=" in a
// key or a key that starts with "[".
bool isValidSectionName(const QString &section);
bool isValidKeyName(const QString &key);
bool isValidValue(const QString &value);

class ProfileDocument {
public:
  ProfileDocument() = default;
  static ProfileDocument fromBytes(const QByteArray &bytes);
  QByteArray toBytes() const;

  // Value of the first matching key in the first matching section, blanks
  // around it removed and one pair of enclosing quotes taken off. Empty
  // when the section or the key is missing.
  std::optional<QString> value(const QString &section,
                               const QString &key) const;
  bool hasSection(const QString &section) const;
  QStringList sections() const;
  QStringList keys(const QString &section) const;

  // Replaces the key's value in place, or adds the key after the last line
  // of its section, or adds the section at the end. False (and nothing
  // changed) for names or values the form cannot hold.
  bool setValue(const QString &section, const QString &key,
                const QString &value);
  bool removeKey(const QString &section, const QString &key);
  // Removes the section line and its key lines.
  bool removeSection(const QString &section);

private:
  struct Line {
    QByteArray content; // without the line end
    QByteArray ending;  // "\r\n", "\n" or empty for a last unterminated line
  };
  struct Span {
    qsizetype header = -1; // index of the "[section]" line
    qsizetype end = -1;    // one past the last line that belongs to it
  };
  std::optional<Span> findSection(const QString &section) const;
  qsizetype findKey(const Span &span, const QString &key) const;

  std::vector<Line> lines_;
};

// A settings file larger than this is no hand-kept settings file.
constexpr qint64 MaxDocumentBytes = 4 * 1024 * 1024;

// Loads a file; a missing file is an empty document. False (error says
// why) when the file exists and cannot be read, is larger than
// MaxDocumentBytes or is no regular file (a FIFO, a device): nothing is
// ever waited on or read without end.
bool loadDocument(const QString &path, ProfileDocument &document,
                  QString *error = nullptr);
// Writes the whole document in one piece, the suite's way for settings
// files (lab::saveSettingsFile): a new file beside the old one, every
// write and the sync checked, renamed over the old one only when all went
// well, so that a full disk or a crash leaves the old file as it was. A
// folder that takes no new file is not written at all. A file without
// write permission is not replaced, and nothing that is no regular file is
// replaced or created through: a FIFO, a device or a folder under the
// name, or a symbolic link that leads to no file (its target would be
// created). A link to an existing file is followed, as it always was, so a
// file kept elsewhere and linked in stays the one that is written. On
// failure *error holds "Einstellungen nicht gespeichert: <path> (<reason>)".
bool saveDocument(const ProfileDocument &document, const QString &path,
                  QString *error = nullptr);

// Creates a new file holding bytes, only where nothing at all stands under
// the name: no link is followed, no file, FIFO or device is written over.
// The bytes reach the disk in a file beside the name before it is put
// there; a file that could not be written in full never appears.
bool createNewFile(const QString &path, const QByteArray &bytes,
                   QString *error = nullptr);

// What stands under a name that holds no regular file, in a few words for
// a message ("ein FIFO", "ein symbolischer Link ins Leere"); empty when a
// regular file (also through a link) or nothing at all stands there.
QString notAFileKind(const QString &path);

// GetPrivateProfileString: the value, or defaultValue when the file, the
// section or the key is missing; at most maxChars characters of it.
QString getProfileString(const QString &section, const QString &key,
                         const QString &defaultValue, int maxChars,
                         const QString &file);
// WritePrivateProfileString with a key and a value: replaces or adds the
// key (and the section); true when the file was written.
bool writeProfileString(const QString &section, const QString &key,
                        const QString &value, const QString &file);

} // namespace kurvolin::profile
