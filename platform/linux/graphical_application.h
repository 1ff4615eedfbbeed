#pragma once

#include <QApplication>
#include <memory>

namespace hushscribe {

// Creates the application on the desktop's display. Where Qt finds no display to show windows on,
// it would abort the process; instead this says in one sentence on standard error that a graphical
// session is needed and ends the process with status 1. Headless Qt platforms such as
// QT_QPA_PLATFORM=offscreen need no display and start as usual.
std::unique_ptr<QApplication> createGraphicalApplication(int& argc, char** argv);

}  // namespace hushscribe
