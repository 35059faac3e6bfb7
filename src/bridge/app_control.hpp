#pragma once

// Ending the process, as the page bridge's facilities may ask for it.

namespace varnel::bridge {

// Ending the process, offered to the `process` facility (and to the startup
// update). Implemented by the host/application; any thread.
class AppControl {
public:
    virtual ~AppControl() = default;

    // Ends the main loop with `code`; when the loop is gone, runs the exit
    // clean-up and ends the process at once with `code`.
    virtual void exit(int code) = 0;

    // Sets the restart-on-exit flag and ends the main loop; afterwards the
    // program starts itself again with the same arguments and exits with 0.
    virtual void restart() = 0;
};

}  // namespace varnel::bridge
