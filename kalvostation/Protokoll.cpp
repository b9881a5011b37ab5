#include "kalvostation/Protokoll.h"

#include "common/textforms.h"

#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

namespace messlog {

QStringList headerLines(const RecordHead &h) {
  const QString both =
      QLatin1Char('[') + h.IL + QStringLiteral("][") + h.Kat + QLatin1Char(']');
  return {
      QStringLiteral("IL:") + h.IL + QStringLiteral("[g];") + h.ILMasse,
      QStringLiteral("Katalysator:") + h.Kat + QStringLiteral("[g];") +
          h.KatMasse,
      QStringLiteral("Edukt1:") + h.Edukt1 + QStringLiteral("[g];") +
          h.EduktMasse1,
      QStringLiteral("Edukt2:") + h.Edukt2 + QStringLiteral("[g];") +
          h.EduktMasse2,
      both + QLatin1Char(';') + h.ILmol_br,
      QStringLiteral("Volumen_") + both + QStringLiteral("[ml];") +
          h.KatVolumen,
      QString(48, QLatin1Char('-')),
      ColumnHeader,
  };
}

QString dataLine(const QTime &time, std::optional<double> waageMasse,
                 double mscValue0, double pGesamt, double coriFlow,
                 std::int16_t drehzahlIst, const QLocale &locale) {
  const QChar sep(QLatin1Char(';'));
  return lab::timeOfDayText(time, locale) + sep +
         (waageMasse ? lab::generalNumber(*waageMasse, locale) : QString()) +
         sep + lab::generalNumber(mscValue0, locale) + sep +
         lab::generalNumber(pGesamt, locale) + sep +
         lab::generalNumber(coriFlow, locale) + sep +
         lab::generalNumber(drehzahlIst);
}

QString fileName(const QString &sampleId) {
  return sampleId + QStringLiteral(".csv");
}

QString metadataFileName(const QString &sampleId) {
  return fileName(sampleId) + QStringLiteral("-metadata.json");
}

QByteArray csvwMetadata(const QString &sampleId, const QDateTime &created,
                        const QLocale &locale) {
  // Everything before the column header: the record's head and the rule.
  const qsizetype skipRows = headerLines(RecordHead()).size() - 1;
  const QString decimal = locale.decimalPoint();
  const QChar timeSep = lab::timeSeparator(locale);

  QJsonObject number{{QStringLiteral("base"), QStringLiteral("double")}};
  if (decimal != QLatin1String("."))
    number.insert(QStringLiteral("format"),
                  QJsonObject{{QStringLiteral("decimalChar"), decimal}});
  // CSVW knows the time of day only with ":" between its parts.
  const QJsonValue time =
      timeSep == QLatin1Char(':')
          ? QJsonValue(QJsonObject{
                {QStringLiteral("base"), QStringLiteral("time")},
                {QStringLiteral("format"), QStringLiteral("HH:mm:ss")}})
          : QJsonValue(QStringLiteral("string"));

  struct Column {
    const char *name;
    QJsonValue datatype;
    const char *unit; // nullptr: none
    const char *description;
  };
  const Column columns[] = {
      {"Zeit", time, nullptr,
       "Uhrzeit der Zeile (24 Stunden), ohne Datum; zwei Zeilen je Sekunde "
       "tragen dieselbe Zeit. Nach Mitternacht beginnt sie wieder bei "
       "00:00:00."},
      {"Masse", number, "g",
       "Masse der Waage; leer, solange die Waage noch keinen Wert gesandt "
       "hat"},
      {"MSC1211_Wert0", number, nullptr,
       "erster Wert der Druckmesskarte, mal 1000, als Betrag"},
      {"P_System", number, "bar", "Systemdruck"},
      {"CORI_Flow", number, "kg/h",
       "Wert des Coriolis-Durchflussmessers: vorwärts in kg/h, rückwärts "
       "negativ und 20-fach größer"},
      {"Drehzahl_Ist", QJsonValue(QStringLiteral("integer")), "1/min",
       "Drehzahl der Pumpe"},
  };
  const QStringList titles = ColumnHeader.split(QLatin1Char(';'));
  QJsonArray cols;
  for (qsizetype i = 0; i < titles.size(); ++i) {
    const Column &c = columns[i];
    QJsonObject col{
        {QStringLiteral("name"), QString::fromLatin1(c.name)},
        {QStringLiteral("titles"), titles[i]},
        {QStringLiteral("datatype"), c.datatype},
        {QStringLiteral("required"), i != 1},
        {QStringLiteral("dc:description"), QString::fromUtf8(c.description)},
    };
    if (c.unit)
      col.insert(QStringLiteral("schema:unitText"),
                 QString::fromLatin1(c.unit));
    cols.append(col);
  }
  const QJsonObject doc{
      {QStringLiteral("@context"),
       QJsonArray{
           QStringLiteral("http://www.w3.org/ns/csvw"),
           QJsonObject{{QStringLiteral("@language"), QStringLiteral("de")}}}},
      // A reference relative to this file, as a URL spells it.
      {QStringLiteral("url"),
       QString::fromLatin1(QUrl::toPercentEncoding(fileName(sampleId)))},
      {QStringLiteral("dc:title"),
       QStringLiteral("Messprotokoll %1").arg(sampleId)},
      {QStringLiteral("dc:created"),
       created.toOffsetFromUtc(created.offsetFromUtc()).toString(Qt::ISODate)},
      {QStringLiteral("dialect"),
       QJsonObject{
           {QStringLiteral("encoding"), QStringLiteral("windows-1252")},
           {QStringLiteral("delimiter"), QStringLiteral(";")},
           {QStringLiteral("lineTerminators"),
            QJsonArray{QStringLiteral("\r\n")}},
           {QStringLiteral("quoteChar"), QJsonValue::Null},
           {QStringLiteral("doubleQuote"), false},
           {QStringLiteral("skipRows"), skipRows},
           {QStringLiteral("headerRowCount"), 1},
           {QStringLiteral("trim"), false},
       }},
      {QStringLiteral("tableSchema"),
       QJsonObject{{QStringLiteral("columns"), cols}}},
  };
  return QJsonDocument(doc).toJson(QJsonDocument::Indented);
}

QString sampleIdProblem(const QString &sampleId) {
  static const QString notAllowed = QStringLiteral("/\\:*?\"<>|");
  for (QChar c : sampleId) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      return QStringLiteral("Die SampleId enthält ein Steuerzeichen (Code "
                            "%1), das in Dateinamen nicht erlaubt ist.")
          .arg(c.unicode());
    if (notAllowed.contains(c))
      return QStringLiteral("Die SampleId enthält das Zeichen \"%1\", das in "
                            "Dateinamen nicht erlaubt ist.")
          .arg(c);
  }
  // The lab's Windows tools cannot open these names: a device name, with
  // any extension, and a name ending in a blank or a dot.
  const QString base = sampleId.section(QLatin1Char('.'), 0, 0).trimmed();
  static const QRegularExpression device(
      QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"),
      QRegularExpression::CaseInsensitiveOption);
  if (device.match(base).hasMatch())
    return QStringLiteral("\"%1\" ist unter Windows ein Gerätename und kann "
                          "nicht als Dateiname dienen.")
        .arg(base);
  if (sampleId.endsWith(QLatin1Char(' ')) ||
      sampleId.endsWith(QLatin1Char('.')))
    return QStringLiteral("Die SampleId endet mit einem Leerzeichen oder "
                          "einem Punkt; unter Windows ist die Datei dann "
                          "nicht zu öffnen.");
  return {};
}

} // namespace messlog

namespace {
QLineEdit *field(QWidget *parent, const char *name) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}
QLabel *caption(QWidget *parent, const QString &text) {
  return new QLabel(text, parent);
}
} // namespace

Protokoll::Protokoll(QWidget *parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("Protokoll"));
  setWindowTitle(QStringLiteral("Messprotokoll"));

  auto *grid = new QGridLayout(this);
  int row = 0;
  const auto single = [&](const QString &label, QLineEdit *&edit,
                          const char *name) {
    edit = field(this, name);
    grid->addWidget(caption(this, label), row, 0);
    grid->addWidget(edit, row, 1, 1, 2);
    ++row;
  };
  const auto pair = [&](const QString &label, QLineEdit *&name,
                        const char *nameName, QLineEdit *&mass,
                        const char *massName) {
    name = field(this, nameName);
    mass = field(this, massName);
    grid->addWidget(caption(this, label), row, 0);
    grid->addWidget(name, row, 1);
    grid->addWidget(mass, row, 2);
    ++row;
  };

  LabelZeit = new QLabel(this);
  LabelZeit->setObjectName(QStringLiteral("LabelZeit"));
  grid->addWidget(LabelZeit, row++, 0, 1, 3);
  single(QStringLiteral("Analyst"), TextAnalyst, "TextAnalyst");
  single(QStringLiteral("SampleId"), TextSampleId, "TextSampleId");
  single(QStringLiteral("Sample"), TextSample, "TextSample");
  single(QStringLiteral("Amount"), TextAmount, "TextAmount");
  grid->addWidget(caption(this, QStringLiteral("Bezeichnung")), row, 1);
  grid->addWidget(caption(this, QStringLiteral("Masse [g]")), row, 2);
  ++row;
  pair(QStringLiteral("IL"), TextIL, "TextIL", TextILMasse, "TextILMasse");
  pair(QStringLiteral("Katalysator"), TextKat, "TextKat", TextKatMasse,
       "TextKatMasse");
  pair(QStringLiteral("Edukt1"), TextEdukt1, "TextEdukt1", TextEduktMasse1,
       "TextEduktMasse1");
  pair(QStringLiteral("Edukt2"), TextEdukt2, "TextEdukt2", TextEduktMasse2,
       "TextEduktMasse2");
  single(QStringLiteral("mol Verhältnis"), TextILmol_br, "TextILmol_br");
  single(QStringLiteral("V solution [ml]"), TextKatVolumen, "TextKatVolumen");

  Command1 = new QPushButton(QStringLiteral("OK"), this);
  Command1->setObjectName(QStringLiteral("Command1"));
  Command1->setDefault(true);
  grid->addWidget(Command1, row, 2);

  connect(Command1, &QPushButton::clicked, this, &Protokoll::Command1_Click);
  // The close box unloads the window; "OK" only hides it.
  setAttribute(Qt::WA_DeleteOnClose);
  Form_Load();
}

void Protokoll::Form_Load() { TextAnalyst->setText(QStringLiteral("Velnaur")); }

void Protokoll::Command1_Click() { emit confirmed(); }

messlog::RecordHead Protokoll::head() const {
  messlog::RecordHead h;
  h.IL = TextIL->text();
  h.ILMasse = TextILMasse->text();
  h.Kat = TextKat->text();
  h.KatMasse = TextKatMasse->text();
  h.Edukt1 = TextEdukt1->text();
  h.EduktMasse1 = TextEduktMasse1->text();
  h.Edukt2 = TextEdukt2->text();
  h.EduktMasse2 = TextEduktMasse2->text();
  h.ILmol_br = TextILmol_br->text();
  h.KatVolumen = TextKatVolumen->text();
  return h;
}
