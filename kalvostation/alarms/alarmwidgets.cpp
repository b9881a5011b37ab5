/*
 * Provides the dialog for editing limits and the window listing alarms. The dialog builds a row of
 * four fields per station value, and typed() reads them back by the same row order into a new
 * LimitTable, which OK requires to be valid. The alarm window draws the entries of an AlarmList;
 * shown_ maps table rows to entry indices, so a selected row can be acknowledged in the list.
 * refresh() rebuilds that mapping and the cells together.
 */
#include "kalvostation/alarms/alarmwidgets.h"

#include "common/textforms.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace alarms {

namespace {

QString shownNumber(std::optional<double> v) {
  return v ? lab::generalNumber(*v) : QString();
}

} // namespace

// Rows follow stationValues(), and fields receives one array per row in that order. typed()
// depends on this, as it looks up the value for row i again by index.
LimitsDialog::LimitsDialog(const LimitTable &limits, QWidget *parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("Grenzwerte"));
  setWindowTitle(QStringLiteral("Grenzwerte"));
  auto *grid = new QGridLayout;
  const QStringList heads = {
      QStringLiteral("Wert"), QStringLiteral("unten"), QStringLiteral("oben"),
      QStringLiteral("Hysterese"), QStringLiteral("Verzögerung [s]")};
  for (int c = 0; c < heads.size(); ++c) {
    auto *h = new QLabel(heads[c]);
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    grid->addWidget(h, 0, c);
  }
  const QStringList keys = {LowKey, HighKey, HysteresisKey, DelayKey};
  int row = 1;
  for (const ValueInfo &v : stationValues()) {
    const QString unit =
        v.unit.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(v.unit);
    auto *name =
        new QLabel(QStringLiteral("%1 (%2)%3").arg(v.name, v.caption, unit));
    grid->addWidget(name, row, 0);
    const Limits l = limitsOf(limits, v.name);
    std::array<QLineEdit *, 4> edits{};
    for (int c = 0; c < 4; ++c) {
      auto *e = new QLineEdit;
      // The name joins value and key with a dot, so a single field can be found by findChild().
      e->setObjectName(QStringLiteral("%1.%2").arg(v.name, keys[c]));
      e->setMaximumWidth(90);
      edits[std::size_t(c)] = e;
      grid->addWidget(e, row, c + 1);
    }
    // For a value without limits the four fields stay blank.
    if (l.isSet()) {
      edits[0]->setText(shownNumber(l.low));
      edits[1]->setText(shownNumber(l.high));
      // Zero is shown as a blank field, and typed() reads a blank as zero, so opening and
      // confirming the dialog leaves it unchanged.
      edits[2]->setText(l.hysteresis ? lab::generalNumber(l.hysteresis)
                                     : QString());
      edits[3]->setText(l.delaySeconds ? lab::generalNumber(l.delaySeconds)
                                       : QString());
    }
    fields << edits;
    ++row;
  }
  problemLabel = new QLabel;
  problemLabel->setObjectName(QStringLiteral("problemLabel"));
  QPalette p = problemLabel->palette();
  p.setColor(QPalette::WindowText, Qt::red);
  problemLabel->setPalette(p);
  auto *hint = new QLabel(QStringLiteral(
      "Leer: kein Grenzwert. Die Hysterese gilt beim Gehen des Alarms, die "
      "Verzögerung beim Kommen."));
  hint->setWordWrap(true);
  auto *buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  okButton = buttons->button(QDialogButtonBox::Ok);
  // OK goes through tryAccept() instead of accept(), so faulty input keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &LimitsDialog::tryAccept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(hint);
  layout->addWidget(problemLabel);
  layout->addWidget(buttons);
}

// Returns nothing at the first faulty row and puts a message into problem, which may be null if
// the caller needs no text. On success problem is left untouched.
std::optional<LimitTable> LimitsDialog::typed(QString *problem) const {
  const QStringList what = {QStringLiteral("unten"), QStringLiteral("oben"),
                            QStringLiteral("Hysterese"),
                            QStringLiteral("Verzögerung")};
  LimitTable out;
  const auto fail = [&](const QString &text) -> std::optional<LimitTable> {
    if (problem)
      *problem = text;
    return std::nullopt;
  };
  for (qsizetype i = 0; i < fields.size(); ++i) {
    const ValueInfo &v = stationValues()[i];
    std::array<std::optional<double>, 4> n{};
    for (int c = 0; c < 4; ++c) {
      // Trimming makes a field holding only blanks count as empty. An empty field leaves its
      // optional unset, which is different from a typed 0: for a limit, 0 is a real bound.
      const QString t = fields[i][std::size_t(c)]->text().trimmed();
      if (t.isEmpty())
        continue;
      n[std::size_t(c)] = lab::localeNumber(t);
      if (!n[std::size_t(c)])
        return fail(QStringLiteral("%1, %2: \"%3\" ist keine Zahl.")
                        .arg(v.name, what[c], t));
    }
    Limits l;
    l.low = n[0];
    l.high = n[1];
    l.hysteresis = n[2].value_or(0);
    l.delaySeconds = n[3].value_or(0);
    if (l.hysteresis < 0 || l.delaySeconds < 0)
      return fail(QStringLiteral("%1: Hysterese und Verzögerung dürfen nicht "
                                 "negativ sein.")
                      .arg(v.name));
    // Compared only when both limits are given; equal limits are accepted. Low 5 with high 3 is
    // refused, low 5 with no high passes.
    if (l.low && l.high && *l.low > *l.high)
      return fail(
          QStringLiteral("%1: der untere Grenzwert liegt über dem oberen.")
              .arg(v.name));
    // Rows without a limit are left out of the table, though their hysteresis and delay have been
    // checked by then.
    if (l.isSet())
      out.insert(v.name, l);
  }
  return out;
}

// The parsed table is used here only as a check and then dropped; the values are obtained by
// calling typed() again.
void LimitsDialog::tryAccept() {
  QString problem;
  if (typed(&problem)) {
    accept();
    return;
  }
  problemLabel->setText(problem);
}

QString AlarmWindow::timeText(const QDateTime &t) {
  return t.toString(QStringLiteral("dd.MM.yyyy ")) +
         lab::timeOfDayText(t.time());
}

// The switch has no default, so a compiler can warn when a new State lacks a text. The return
// after it covers values outside the enumeration.
QString AlarmWindow::stateText(State s) {
  switch (s) {
  case State::Unacknowledged:
    return QStringLiteral("neu, nicht quittiert");
  case State::Acknowledged:
    return QStringLiteral("quittiert");
  case State::ReturnedUnacknowledged:
    return QStringLiteral("gegangen, nicht quittiert");
  case State::Normal:
    return QStringLiteral("gegangen und quittiert");
  }
  return {};
}

// The clock is passed in as a function and called at each acknowledgement, so the caller decides
// which time is recorded. No connection to changes of the list is made here; refresh() has to be
// called for them to show.
AlarmWindow::AlarmWindow(AlarmList &list, std::function<QDateTime()> now,
                         QWidget *parent)
    : QWidget(parent, Qt::Window), list_(list), now_(std::move(now)) {
  setObjectName(QStringLiteral("Alarmliste"));
  setWindowTitle(QStringLiteral("Alarmliste"));
  table = new QTableWidget(0, 7, this);
  table->setObjectName(QStringLiteral("table"));
  table->setHorizontalHeaderLabels(
      {QStringLiteral("Wert"), QStringLiteral("Grenze"),
       QStringLiteral("Messwert"), QStringLiteral("Gekommen"),
       QStringLiteral("Quittiert"), QStringLiteral("Gegangen"),
       QStringLiteral("Zustand")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  history = new QCheckBox(QStringLiteral("Verlauf (auch gegangene und "
                                         "quittierte Alarme)"));
  history->setObjectName(QStringLiteral("history"));
  acknowledgeSelected = new QPushButton(QStringLiteral("Quittieren"));
  acknowledgeSelected->setObjectName(QStringLiteral("acknowledgeSelected"));
  acknowledgeAll = new QPushButton(QStringLiteral("Alle quittieren (F9)"));
  acknowledgeAll->setObjectName(QStringLiteral("acknowledgeAll"));
  connect(history, &QCheckBox::toggled, this, &AlarmWindow::refresh);
  connect(acknowledgeSelected, &QPushButton::clicked, this, [this] {
    // Read once before the loop, so all rows acknowledged by one click carry the same time.
    const QDateTime t = now_();
    for (const QModelIndex &i : table->selectionModel()->selectedRows())
      if (i.row() < shown_.size())
        list_.acknowledge(shown_[i.row()], t);
  });
  connect(acknowledgeAll, &QPushButton::clicked, this,
          [this] { list_.acknowledgeAll(now_()); });
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(history);
  buttons->addStretch();
  buttons->addWidget(acknowledgeSelected);
  buttons->addWidget(acknowledgeAll);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(table);
  layout->addLayout(buttons);
  resize(900, 320);
  // Fills the table at once; it uses table, history and acknowledgeAll, so it has to follow their
  // creation.
  refresh();
}

// Collects the indices to show, then writes the cells. With three entries of which the middle one
// is inactive and the history off, shown_ becomes 2, 0, so table row 1 stands for entry 0.
void AlarmWindow::refresh() {
  shown_.clear();
  const QList<Entry> &entries = list_.entries();
  // The newest on top.
  for (qsizetype i = entries.size() - 1; i >= 0; --i)
    if (history->isChecked() || entries[i].isActive())
      shown_ << i;
  // Shrinking deletes the surplus rows with their items; added rows start without items.
  table->setRowCount(int(shown_.size()));
  for (int r = 0; r < shown_.size(); ++r) {
    const Entry &e = entries[shown_[r]];
    const QStringList cells = {e.name,
                               e.limit,
                               e.value,
                               timeText(e.came),
                               e.acknowledged ? timeText(*e.acknowledged)
                                              : QString(),
                               e.went ? timeText(*e.went) : QString(),
                               stateText(e.state())};
    for (int c = 0; c < cells.size(); ++c) {
      QTableWidgetItem *item = table->item(r, c);
      // Items are created only where a cell has none and belong to the table afterwards; existing
      // ones are just given new text.
      if (!item) {
        item = new QTableWidgetItem;
        table->setItem(r, c, item);
      }
      item->setText(cells[c]);
      const State s = e.state();
      // The empty brush is needed because items are reused: it clears the colour left by an entry
      // shown in this row before.
      item->setBackground(s == State::Unacknowledged ? QColor(255, 200, 200)
                          : s == State::ReturnedUnacknowledged
                              ? QColor(255, 240, 190)
                              : QBrush());
    }
  }
  table->resizeColumnsToContents();
  // Depends on the whole list, not on the rows shown or selected.
  acknowledgeAll->setEnabled(list_.hasUnacknowledged());
}

} // namespace alarms
