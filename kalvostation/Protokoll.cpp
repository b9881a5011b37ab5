#include "kalvostation/Protokoll.h"

#include "common/textforms.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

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
