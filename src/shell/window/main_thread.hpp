#pragma once
// Everything that touches GTK or WebKit runs on the main thread; other threads post work there.
#include <functional>

namespace ravlo::shell::window {

/// Queues `task` to run on the main loop's thread. Tasks queued after the loop has ended never run
/// (they are destroyed with the process), so they cannot touch a window that is gone.
void post_to_main(std::function<void()> task);

/// Runs `task` now when called on the main loop's thread, else queues it like post_to_main.
void run_on_main(std::function<void()> task);

}  // namespace ravlo::shell::window
