/*
 * Parents each worker to the application object; destroying a source stops its worker at once and
 * defers its deletion, unless the worker is already gone.
 */
#include "platform/linux/keyboard/key_event_worker.h"

#include <QCoreApplication>

namespace hushscribe {

KeyEventWorker::KeyEventWorker() : QObject(QCoreApplication::instance()) {}

KeyEventWorkerSource::KeyEventWorkerSource(KeyEventWorker* worker, std::string description)
    : worker_(worker), description_(std::move(description)) {}

KeyEventWorkerSource::~KeyEventWorkerSource() {
  if (worker_.isNull()) return;
  worker_->stop();
  worker_->deleteLater();
}

}  // namespace hushscribe
