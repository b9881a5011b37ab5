#include "common/logging.h"

// Debug and info are off until switched on; nothing is logged per poll at
// the default level.
Q_LOGGING_CATEGORY(lcSerial, "labsuite.serial", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRecord, "labsuite.record", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRecordEvents, "labsuite.events", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTmcl, "labsuite.tmcl", QtWarningMsg)
Q_LOGGING_CATEGORY(lcKurvolin, "kurvolin", QtWarningMsg)
