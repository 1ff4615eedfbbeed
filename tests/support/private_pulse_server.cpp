#include "tests/support/private_pulse_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace hushscribe::testing {
namespace {

bool answers(const QProcessEnvironment& environment) {
  QProcess info;
  info.setProcessEnvironment(environment);
  info.start("pactl", {"info"});
  return info.waitForFinished(3000) && info.exitStatus() == QProcess::NormalExit &&
         info.exitCode() == 0;
}

}  // namespace

PrivatePulseServer::PrivatePulseServer(Input input) {
  const QString socket = dir_.filePath("native");
  address_ = "unix:" + socket;
  QStringList arguments{"-n",
                        "--daemonize=no",
                        "--exit-idle-time=-1",
                        "--use-pid-file=no",
                        "--disable-shm=yes",
                        "-L",
                        "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  if (input == Input::speechSink)
    arguments << "-L"
              << "module-null-sink sink_name=speech";

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", dir_.path());
  environment.insert("XDG_RUNTIME_DIR", dir_.path());
  environment.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
  // No session bus, not even one found through the X display: two servers on one bus would
  // fight over the server's bus name.
  environment.remove("DBUS_SESSION_BUS_ADDRESS");
  environment.remove("DISPLAY");
  server_.setProcessEnvironment(environment);
  server_.setProcessChannelMode(QProcess::MergedChannels);
  server_.setStandardOutputFile(dir_.filePath("server.log"));
  server_.start("pulseaudio", arguments);
  if (!server_.waitForStarted(5000)) return;

  environment.insert("PULSE_SERVER", address_);
  for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(50)) {
    if (answers(environment)) {
      ready_ = true;
      break;
    }
  }
  if (!ready_) {
    QFile log(dir_.filePath("server.log"));
    log.open(QIODevice::ReadOnly);
    qWarning("The private PulseAudio server did not answer:\n%s", log.readAll().constData());
  }
  previousAddress_ = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", address_.toUtf8());
}

PrivatePulseServer::~PrivatePulseServer() {
  if (previousAddress_.isEmpty()) {
    qunsetenv("PULSE_SERVER");
  } else {
    qputenv("PULSE_SERVER", previousAddress_);
  }
  server_.terminate();
  if (!server_.waitForFinished(3000)) server_.kill();
  server_.waitForFinished(1000);
}

bool PrivatePulseServer::play(const std::string& file) const {
  QProcess player;
  player.start("paplay", {"--device=speech", QString::fromStdString(file)});
  return player.waitForFinished(30000) && player.exitCode() == 0;
}

}  // namespace hushscribe::testing
