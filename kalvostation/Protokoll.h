#pragma once
// The measurement record window and the layout of the measurement log it
// heads. The station window creates the log; this window only holds what
// the operator typed.

#include "common/recordhead.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>
#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace messlog {

using RecordHead = lab::RecordHead;

// Column labels of the data lines, one per field.
inline const QString ColumnHeader = QStringLiteral(
    "Zeit [hh:mm:ss];Masse [g];MSC1211_Wert0;P_System [bar];CORI_Flow;"
    "Drehzahl_Ist [1/min]");

// The eight header lines, in order.
QStringList headerLines(const RecordHead &head);

// One data line: time;mass;pressure board value;system pressure;flow meter
// value;pump speed. Numbers in the general number form of the locale; an
// empty mass gives an empty field.
QString dataLine(const QTime &time, std::optional<double> waageMasse,
                 double mscValue0, double pGesamt, double coriFlow,
                 std::int16_t drehzahlIst, const QLocale &locale = QLocale());

// The log's file name for a sample id: the id followed by ".csv".
QString fileName(const QString &sampleId);

// The description beside the log, where the W3C's CSV on the Web looks
// for it: the log's name followed by "-metadata.json".
QString metadataFileName(const QString &sampleId);

// That description (UTF-8 JSON) of a log whose lines are written under
// `locale`: the dialect (Windows-1252, ";", CR LF, the head lines before
// the column header, the locale's decimal separator and time separator),
// each column's datatype and unit, and when the record was created (the
// log's lines carry no date). Tools that read CSVW need no guessing;
// the log itself stays as it always was.
QByteArray csvwMetadata(const QString &sampleId, const QDateTime &created,
                        const QLocale &locale = QLocale());

// Why a sample id cannot name a log file in the current directory (a path
// separator, or a character file names on the lab's Windows machines do
// not allow); empty when it can.
QString sampleIdProblem(const QString &sampleId);

} // namespace messlog

class Protokoll : public QWidget {
  Q_OBJECT
public:
  // Loading presets the analyst. A window of its own, modeless.
  explicit Protokoll(QWidget *parent = nullptr);

  messlog::RecordHead head() const;

  QLabel *LabelZeit = nullptr; // when the record was opened
  QLineEdit *TextAnalyst = nullptr, *TextSampleId = nullptr,
            *TextSample = nullptr, *TextAmount = nullptr, *TextIL = nullptr,
            *TextILMasse = nullptr, *TextKat = nullptr, *TextKatMasse = nullptr,
            *TextEdukt1 = nullptr, *TextEduktMasse1 = nullptr,
            *TextEdukt2 = nullptr, *TextEduktMasse2 = nullptr,
            *TextILmol_br = nullptr, *TextKatVolumen = nullptr;
  QPushButton *Command1 = nullptr; // "OK"

  void Form_Load();
  void Command1_Click();

signals:
  // "OK": the station creates the log from this record.
  void confirmed();
};
