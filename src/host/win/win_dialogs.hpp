#pragma once

// Native dialogs on Windows, behind the host's DialogBackend: the task
// dialog for messages (task_dialogs.hpp) and the common item dialogs for
// open and save (file_dialogs.hpp).
//
// Every dialog of the backend runs on a thread of its own, created for it, so
// the main loop keeps running; only the owner window is disabled while the
// dialog is open. The answer comes back to the main thread through
// `post_to_main`.

#include <functional>
#include <memory>
#include <string_view>

#include "host/dialogs.hpp"

namespace varnel::host::win {

struct WinDialogEnvironment {
    // Queues work to the main thread and returns false when the main loop no
    // longer takes any (shutting down). Called from dialog threads.
    std::function<bool(std::function<void()>)> post_to_main;
    // The HWND of the window with this label, or nullptr. Called on the main
    // thread only, when a dialog is started.
    std::function<void*(std::string_view window_label)> owner_window;
};

// The methods must be called on the main thread (DialogBackend's contract).
// A dialog still open when the backend is destroyed stays open, but its
// answer is dropped; so is an answer whose post to the main thread fails
// (the main loop is gone). Destroying the backend waits for a post in
// flight, so `post_to_main` is never called once the destructor returns.
[[nodiscard]] std::unique_ptr<DialogBackend> make_win_dialog_backend(WinDialogEnvironment env);

}  // namespace varnel::host::win
