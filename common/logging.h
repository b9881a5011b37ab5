#pragma once
// The programs' log categories. Everything goes to standard error, so a
// program started from the desktop lands in the journal. Warnings and
// above are on by default; the rest is switched on with QT_LOGGING_RULES
// (e.g. QT_LOGGING_RULES="labsuite.*.debug=true") or the programs' -v.

#include <QLoggingCategory>

// Ports opened, failed (with the reason), lost and back.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)
// Log files opened, closed, a write failed and caught up again.
Q_DECLARE_LOGGING_CATEGORY(lcRecord)
// The record's events file beside the log: not made, a write failed,
// written again, closed with events missing.
Q_DECLARE_LOGGING_CATEGORY(lcRecordEvents)
// TMCL frames sent and replies read (debug level only).
Q_DECLARE_LOGGING_CATEGORY(lcTmcl)
// The chart control Kurvolin: its settings file.
Q_DECLARE_LOGGING_CATEGORY(lcKurvolin)
