#include "graph/com/errorinfo.h"

namespace kurvolin::com {

namespace {
ErrorInfo &current() {
  thread_local ErrorInfo info;
  return info;
}
} // namespace

void setErrorInfo(HRESULT code, const QString &source,
                  const QString &description) {
  current() = ErrorInfo{code, source, description};
}

ErrorInfo errorInfo() { return current(); }

void clearErrorInfo() { current() = ErrorInfo(); }

} // namespace kurvolin::com
