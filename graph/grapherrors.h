#pragma once
// The control's automation errors: the numbers Basic hosts know, with
// their texts, recorded as the thread's error information.

#include "graph/com/comtypes.h"

#include <QString>

namespace kurvolin {

enum ControlErrorNumber {
  InvalidArgument = 5,
  Overflow = 6,
  OutOfMemory = 7,
  SubscriptOutOfRange = 9,
  DiskFull = 61,
  PermissionDenied = 70,
  FileAccessError = 75,
  PathNotFound = 76,
  NoSuchControlElement = 340,
  InvalidPropertyValue = 380,
};

// Records the error (its standard text, then ": " and detail if given) and
// returns its status code.
com::HRESULT raiseError(int number, const QString &detail = QString());
// RPC_E_WRONG_THREAD, recorded the same way.
com::HRESULT wrongThread();
// The standard error of an index that names no element of a control array.
com::HRESULT noSuchElement(const QString &array, int index);

} // namespace kurvolin
