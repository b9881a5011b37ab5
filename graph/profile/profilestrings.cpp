/*
 * Reads and changes "[section]" and "key=value" files without normalising them: the text is split
 * into raw lines, each with its own line end, and joined again byte for byte. Nothing is indexed;
 * every lookup decodes the lines afresh, first finding a section's span and then a key inside it,
 * and the editing methods build on the same two searches. The free functions at the end wrap this
 * in a cycle of loading, looking up or changing, and saving, and a failed step ends the cycle
 * before the file is touched.
 */
#include "graph/profile/profilestrings.h"

#include "common/cp1252.h"
#include "common/smallfile.h"
#include "common/writetarget.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kurvolin::profile {

namespace {
// Used for lines added here and to close an unterminated line before something follows it; line
// ends already in the file stay as read.
const QByteArray CrLf = QByteArrayLiteral("\r\n");

bool holdsLineBreak(const QString &text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
         text.contains(QChar(0));
}

// "[name]" (blanks around it allowed): the name between the brackets.
std::optional<QString> sectionNameOf(const QByteArray &content) {
  const QString text = lab::fromCp1252(content).trimmed();
  if (!text.startsWith(QLatin1Char('[')))
    return std::nullopt;
  qsizetype close = text.indexOf(QLatin1Char(']'));
  // Without a closing bracket the rest of the line is the name: "[abc" sets close to 4 and gives
  // "abc". Text after the first "]" is ignored.
  if (close < 0)
    close = text.size();
  return text.mid(1, close - 1).trimmed();
}

// "key=value": the key, and where the value starts in the raw bytes.
struct KeyLine {
  QString key;
  qsizetype equals = -1;
};
// A line starting with "[" is refused even if it holds "=", so "[a=b]" is a section and not a key
// as well. Comment lines get no special treatment: ";a=1" is a key named ";a".
std::optional<KeyLine> keyLineOf(const QByteArray &content) {
  const qsizetype equals = content.indexOf('=');
  if (equals < 0)
    return std::nullopt;
  const QString key = lab::fromCp1252(content.left(equals)).trimmed();
  if (key.startsWith(QLatin1Char('[')))
    return std::nullopt;
  return KeyLine{key, equals};
}

// A name asked for is compared as the bytes it is written with: "ΔT" is
// written as "?T", and so is found again under "[?T]".
QString asWritten(const QString &name) {
  return lab::fromCp1252(lab::toCp1252(name));
}

// Only the asked name takes the round trip through Windows-1252; the name from the file was
// decoded from such bytes already.
bool sameName(const QString &inFile, const QString &asked) {
  return QString::compare(inFile.trimmed(), asWritten(asked).trimmed(),
                          Qt::CaseInsensitive) == 0;
}
} // namespace

// A "]" would cut the name short when read back: "a]b" would come back as "a".
bool isValidSectionName(const QString &section) {
  return !holdsLineBreak(section) && !section.contains(QLatin1Char(']'));
}

// The first "=" ends a key, so key "a=b" with value 1 would read back as key "a" with value "b=1".
bool isValidKeyName(const QString &key) {
  return !holdsLineBreak(key) && !key.contains(QLatin1Char('=')) &&
         !key.trimmed().startsWith(QLatin1Char('[')) &&
         !key.trimmed().isEmpty();
}

bool isValidValue(const QString &value) { return !holdsLineBreak(value); }

// "a=1\r\nb=2" gives content "a=1" with ending "\r\n", then "b=2" with an empty ending. A carriage
// return without a line feed stays in the content, and empty input gives no lines.
ProfileDocument ProfileDocument::fromBytes(const QByteArray &bytes) {
  ProfileDocument doc;
  qsizetype start = 0;
  while (start < bytes.size()) {
    const qsizetype lf = bytes.indexOf('\n', start);
    Line line;
    if (lf < 0) {
      line.content = bytes.mid(start);
      start = bytes.size();
    } else {
      qsizetype end = lf;
      // The comparison with start keeps a file that begins with a line feed from reading the byte
      // before index 0.
      if (end > start && bytes[end - 1] == '\r')
        --end;
      line.content = bytes.mid(start, end - start);
      line.ending = bytes.mid(end, lf + 1 - end);
      start = lf + 1;
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

QByteArray ProfileDocument::toBytes() const {
  QByteArray out;
  for (const Line &line : lines_) {
    out += line.content;
    out += line.ending;
  }
  return out;
}

// The first section of that name wins, and its span runs to the next header of whatever name. For
// the lines "[a]", "x=1", "", "[b]", section a is header 0, end 3, the blank line included.
std::optional<ProfileDocument::Span>
ProfileDocument::findSection(const QString &section) const {
  for (qsizetype i = 0; i < static_cast<qsizetype>(lines_.size()); ++i) {
    const auto name = sectionNameOf(lines_[i].content);
    if (!name || !sameName(*name, section))
      continue;
    Span span{i, i + 1};
    while (span.end < static_cast<qsizetype>(lines_.size()) &&
           !sectionNameOf(lines_[span.end].content))
      ++span.end;
    return span;
  }
  return std::nullopt;
}

// The result indexes lines_, not the span, and -1 means not found. Of duplicate keys the first
// counts.
qsizetype ProfileDocument::findKey(const Span &span, const QString &key) const {
  for (qsizetype i = span.header + 1; i < span.end; ++i) {
    const auto line = keyLineOf(lines_[i].content);
    if (line && sameName(line->key, key))
      return i;
  }
  return -1;
}

std::optional<QString> ProfileDocument::value(const QString &section,
                                              const QString &key) const {
  const auto span = findSection(section);
  if (!span)
    return std::nullopt;
  const qsizetype i = findKey(*span, key);
  if (i < 0)
    return std::nullopt;
  const QByteArray &content = lines_[i].content;
  QString v = lab::fromCp1252(content.mid(content.indexOf('=') + 1)).trimmed();
  // Trimming comes before the quotes are removed, so blanks inside them survive. The size check
  // keeps a lone quote character from counting as both opening and closing. A key with nothing
  // after "=" gives an empty string, not nullopt.
  if (v.size() >= 2 &&
      ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) ||
       (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
    v = v.mid(1, v.size() - 2);
  return v;
}

bool ProfileDocument::hasSection(const QString &section) const {
  return findSection(section).has_value();
}

QStringList ProfileDocument::sections() const {
  QStringList out;
  for (const Line &line : lines_)
    if (const auto name = sectionNameOf(line.content))
      out << *name;
  return out;
}

// Duplicate keys are listed as often as they occur, but a second section of the same name is not
// looked at.
QStringList ProfileDocument::keys(const QString &section) const {
  QStringList out;
  const auto span = findSection(section);
  if (!span)
    return out;
  for (qsizetype i = span->header + 1; i < span->end; ++i)
    if (const auto line = keyLineOf(lines_[i].content))
      out << line->key;
  return out;
}

// All three checks come before the first change, which is what leaves the document untouched on
// false.
bool ProfileDocument::setValue(const QString &section, const QString &key,
                               const QString &value) {
  if (!isValidSectionName(section) || !isValidKeyName(key) ||
      !isValidValue(value))
    return false;
  const QByteArray encodedValue = lab::toCp1252(value);
  const auto span = findSection(section);
  if (span) {
    const qsizetype i = findKey(*span, key);
    if (i >= 0) {
      // The key keeps its spelling and spacing; only the value changes.
      QByteArray &content = lines_[i].content;
      // Everything after the first "=" goes, old blanks and quotes included: "k = "1"" set to 2
      // becomes "k =2". The line end is stored apart and stays.
      content = content.left(content.indexOf('=') + 1) + encodedValue;
      return true;
    }
    // After the section's last line that is not blank, so that the blank
    // line before the next section stays where it is.
    qsizetype at = span->end;
    // Stops at the line after the header, so the key never lands above its own section. With
    // "[a]", "x=1", "", "[b]", at moves from 3 to 2, between "x=1" and the blank line.
    while (at > span->header + 1 && lines_[at - 1].content.trimmed().isEmpty())
      --at;
    // Only the file's last line can lack an ending; without one the new key would run on in the
    // same line.
    if (lines_[at - 1].ending.isEmpty())
      lines_[at - 1].ending = CrLf;
    lines_.insert(lines_.begin() + at,
                  Line{lab::toCp1252(key) + '=' + encodedValue, CrLf});
    return true;
  }
  if (!lines_.empty() && lines_.back().ending.isEmpty())
    lines_.back().ending = CrLf;
  lines_.push_back(Line{'[' + lab::toCp1252(section) + ']', CrLf});
  lines_.push_back(Line{lab::toCp1252(key) + '=' + encodedValue, CrLf});
  return true;
}

// Removes only the first match, so a later duplicate becomes the one that value finds.
bool ProfileDocument::removeKey(const QString &section, const QString &key) {
  const auto span = findSection(section);
  if (!span)
    return false;
  const qsizetype i = findKey(*span, key);
  if (i < 0)
    return false;
  lines_.erase(lines_.begin() + i);
  return true;
}

// The whole span goes, including blank and comment lines up to the next header.
bool ProfileDocument::removeSection(const QString &section) {
  const auto span = findSection(section);
  if (!span)
    return false;
  lines_.erase(lines_.begin() + span->header, lines_.begin() + span->end);
  return true;
}

// On failure the caller's document keeps its former content.
bool loadDocument(const QString &path, ProfileDocument &document,
                  QString *error) {
  const lab::SmallFile file = lab::readSmallFile(path, MaxDocumentBytes);
  if (file.status == lab::SmallFile::Missing) {
    document = ProfileDocument();
    return true;
  }
  if (file.status != lab::SmallFile::Read) {
    if (error)
      *error = lab::smallFileProblem(file, MaxDocumentBytes);
    return false;
  }
  document = ProfileDocument::fromBytes(file.bytes);
  return true;
}

QString notAFileKind(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0)
    return QString();
  const bool link = S_ISLNK(st.st_mode);
  // The second call overwrites st with the link's target, so the kinds below describe what the
  // link leads to. A link to a folder gives "ein Ordner (über einen symbolischen Link)".
  if (link && ::stat(native.constData(), &st) != 0)
    return QStringLiteral("ein symbolischer Link ins Leere");
  if (S_ISREG(st.st_mode))
    return QString();
  const QString what = S_ISDIR(st.st_mode)    ? QStringLiteral("ein Ordner")
                       : S_ISFIFO(st.st_mode) ? QStringLiteral("ein FIFO")
                       : S_ISSOCK(st.st_mode) ? QStringLiteral("ein Socket")
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)
                           ? QStringLiteral("ein Gerät")
                           : QStringLiteral("keine gewöhnliche Datei");
  return link ? what + QStringLiteral(" (über einen symbolischen Link)") : what;
}

bool createNewFile(const QString &path, const QByteArray &bytes,
                   QString *error) {
  // Written whole beside the name and put there only if it is still free:
  // no half file, and nothing that came under the name meanwhile is
  // replaced.
  return lab::saveWholeFile(path, bytes, error, lab::WholeFile::CreateNew);
}

bool saveDocument(const ProfileDocument &document, const QString &path,
                  QString *error) {
  // A file marked read-only stays as it is, even for a user whom the
  // system would let write it anyway.
  QString target;
  QString why;
  if (lab::settingsWritePath(path, &target, &why)) {
    const QFileInfo info(target);
    // For root, access reports even a file of mode 0444 as writable; the owner's write bit catches
    // that case. A target that does not exist yet skips the check.
    if (info.exists() &&
        (::access(QFile::encodeName(target).constData(), W_OK) != 0 ||
         !(info.permissions() & QFileDevice::WriteOwner))) {
      if (error)
        *error =
            lab::settingsNotSavedText(path, lab::writeFailureReason(EACCES));
      return false;
    }
  }
  // The suite's one way for settings files: written beside, checked at
  // every step, renamed over the old file only when all went well; a link
  // into nothing, a FIFO, a device or a folder is refused.
  return lab::saveSettingsFile(path, document.toBytes(), error);
}

// A file that cannot be loaded gives the default just as a missing key does. The limit applies to
// the default too, and a negative maxChars means no limit.
QString getProfileString(const QString &section, const QString &key,
                         const QString &defaultValue, int maxChars,
                         const QString &file) {
  ProfileDocument doc;
  QString v = defaultValue;
  if (loadDocument(file, doc))
    v = doc.value(section, key).value_or(defaultValue);
  if (maxChars >= 0 && v.size() > maxChars)
    v.truncate(maxChars);
  return v;
}

bool writeProfileString(const QString &section, const QString &key,
                        const QString &value, const QString &file) {
  ProfileDocument doc;
  // Stopping here matters: going on with the empty document would replace an unreadable file by
  // one holding just this key. A missing file loads as empty and is created with the section and
  // key.
  if (!loadDocument(file, doc))
    return false;
  if (!doc.setValue(section, key, value))
    return false;
  return saveDocument(doc, file);
}

} // namespace kurvolin::profile
