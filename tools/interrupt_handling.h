#pragma once

namespace hushscribe::cli {

// Makes SIGINT and SIGTERM end the program with status 128 + the signal, taking its live
// temporary files (the streaming files of a long transcription) along. The signals are blocked in
// the calling thread, and so in every thread it starts later, and taken by a thread of their own
// with sigwait(). That thread, unlike a signal handler, may take a lock and delete files, and it
// needs nothing from the work, which may be waiting on a download, a model load or a pool of
// inference workers that have no way to be stopped. A signal the program was started with
// ignored (a background job, nohup) stays ignored. Call it first in main(), before any thread.
void handleInterrupts();

}  // namespace hushscribe::cli
