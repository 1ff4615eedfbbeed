#include "platform/linux/graphical_application.h"

#include <cstdio>
#include <cstdlib>

namespace hushscribe {
namespace {

constexpr const char* kNoGraphicalSession =
    "Hushscribe needs a graphical session (X11 or Wayland); none was found.\n";

QtMessageHandler handlerBeforeStart = nullptr;

// The only fatal message while the application is created is Qt's "no platform plugin could be
// initialized", which follows its own warnings about the display it could not reach.
void exitWhereQtWouldAbort(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type != QtFatalMsg) {
    handlerBeforeStart(type, context, message);
    return;
  }
  std::fputs(kNoGraphicalSession, stderr);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

std::unique_ptr<QApplication> createGraphicalApplication(int& argc, char** argv) {
  handlerBeforeStart = qInstallMessageHandler(exitWhereQtWouldAbort);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(handlerBeforeStart);
  return application;
}

}  // namespace hushscribe
