/*
 * Runs a PulseAudio server in a temporary directory, listening on its own unix socket and
 * optionally with a null sink named "speech". The constructor waits until `pactl info` answers,
 * then points PULSE_SERVER at that socket for the whole process; the destructor restores the
 * variable and stops the server. pactl() and eventsDuring() use environment_ directly.
 * eventsDuring() frames an action between a subscription becoming live and a marker module's
 * announcement.
 */
#include "tests/support/private_pulse_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QUuid>
#include <csignal>

namespace hushscribe::testing {
namespace {

// True only when `pactl info` exits normally with code 0 within 3 s against that environment.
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
  // The server listens only on the socket in the temporary directory, lets any client in without a
  // cookie and never exits when idle.
  QStringList arguments{"-n",
                        "--daemonize=no",
                        "--exit-idle-time=-1",
                        "--use-pid-file=no",
                        "--disable-shm=yes",
                        "-L",
                        "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  // The sink name must match the --device that play() uses.
  if (input == Input::speechSink)
    arguments << "-L"
              << "module-null-sink sink_name=speech";

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Keeps the server's runtime files and configuration inside the temporary directory.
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
  // On a failed start, ready_ stays false.
  if (!server_.waitForStarted(5000)) return;

  // environment_ names the server itself, so pactl calls reach it without relying on the process
  // variable.
  environment.insert("PULSE_SERVER", address_);
  environment_ = environment;
  // Polls every 50 ms for up to 10 s.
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
  // An empty saved value means the variable was unset.
  if (previousAddress_.isEmpty()) {
    qunsetenv("PULSE_SERVER");
  } else {
    qputenv("PULSE_SERVER", previousAddress_);
  }
  // A stopped process cannot act on SIGTERM, so it is resumed first.
  if (frozen_) ::kill(static_cast<pid_t>(server_.processId()), SIGCONT);
  server_.terminate();
  if (!server_.waitForFinished(3000)) server_.kill();
  server_.waitForFinished(1000);
}

bool PrivatePulseServer::play(const std::string& file) const {
  QProcess player;
  // paplay inherits the process environment, where the constructor set PULSE_SERVER.
  player.start("paplay", {"--device=speech", QString::fromStdString(file)});
  return player.waitForFinished(30000) && player.exitCode() == 0;
}

bool PrivatePulseServer::pactl(const QStringList& arguments, QString* output) const {
  QProcess process;
  process.setProcessEnvironment(environment_);
  process.start("pactl", arguments);
  const bool done = process.waitForFinished(10000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  // The output is filled even when the command failed.
  if (output != nullptr) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  return done;
}

bool PrivatePulseServer::removeSpeechSink() const {
  return pactl({"unload-module", "module-null-sink"});
}

void PrivatePulseServer::crash() {
  server_.kill();
  server_.waitForFinished(3000);
}

void PrivatePulseServer::freeze() {
  // frozen_ records whether SIGSTOP was delivered, so the destructor knows to resume the server.
  frozen_ = ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP) == 0;
}

std::optional<QStringList> PrivatePulseServer::eventsDuring(
    const std::function<void()>& action) const {
  QProcess subscriber;
  subscriber.setProcessEnvironment(environment_);
  subscriber.start("pactl", {"subscribe"});
  if (!subscriber.waitForStarted(5000)) return std::nullopt;
  QString heard;
  const auto listen = [&] {
    subscriber.waitForReadyRead(50);
    heard += QString::fromUtf8(subscriber.readAllStandardOutput());
  };
  // The subscription is in place once it reports other clients coming and going.
  for (QDeadlineTimer deadline(10000); !heard.contains("on client");) {
    if (deadline.hasExpired()) return std::nullopt;
    // Each `pactl info` connects as a client, which produces the "on client" events waited for.
    pactl({"info"});
    listen();
  }
  // Events up to here are setup noise and are excluded.
  const qsizetype start = heard.size();
  action();

  // The server announces in order, so once a module loaded after the action is announced, every
  // announcement of the action has been heard. That module only listens on a socket nobody uses.
  QString marker;
  const QString socket = dir_.filePath("marker-" + QUuid::createUuid().toString(QUuid::Id128));
  // load-module prints the new module's index, which becomes the marker. The unique socket name
  // keeps repeated calls from clashing.
  if (!pactl({"load-module", "module-native-protocol-unix", "socket=" + socket}, &marker)) {
    return std::nullopt;
  }
  const QString markerEvent = "Event 'new' on module #" + marker;
  for (QDeadlineTimer deadline(10000); !heard.contains(markerEvent) && !deadline.hasExpired();) {
    listen();
  }
  pactl({"unload-module", marker});
  subscriber.kill();
  subscriber.waitForFinished(3000);
  // Only lines between the action's start and the marker's announcement are kept; without the
  // marker, nothing is returned.
  const qsizetype end = heard.indexOf(markerEvent);
  if (end < 0) return std::nullopt;
  return heard.mid(start, end - start).split('\n', Qt::SkipEmptyParts);
}

}  // namespace hushscribe::testing
