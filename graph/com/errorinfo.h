#pragma once
// The error of the last failed call on this thread, so that a direct caller
// of the dual interface can read the text an automation caller gets with
// the failure.

#include "comtypes.h"

namespace kurvolin::com {

struct ErrorInfo {
  HRESULT code = S_OK;
  QString source;
  QString description;
};

void setErrorInfo(HRESULT code, const QString &source,
                  const QString &description);
ErrorInfo errorInfo();
void clearErrorInfo();

} // namespace kurvolin::com
