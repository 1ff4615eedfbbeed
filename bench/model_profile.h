#pragma once

#include <functional>
#include <string>

namespace hushscribe::bench {

// Runs `body(r)` for r < `runs` with a runtime profile attached, once more with oneDNN's reports
// on, and prints per run of the body: the share of the predictions' wall time of each op family,
// of the pool's hand-offs and of the work between steps; for each product step's shape the
// rate the runtime reached against `threads` times the rate oneDNN reaches on it standalone on
// one thread, with the kernel each ran; and the products oneDNN ran inside other ops.
void printProfile(const std::string& label, int runs, const std::function<void(int)>& body,
                  int threads);

}  // namespace hushscribe::bench
