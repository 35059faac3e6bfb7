#include "app/setup_hook.hpp"

#include "app/startup_update.hpp"

namespace varnel {

Result<void> setup_hook(Application& app, std::shared_ptr<bridge::UpdateCommands> updates) {
    if (!app.host().window_of("main")) return fail("no web view window labelled main");
    // Queued: it runs after the hook returns. If it cannot be queued the
    // page runs without the refusal; WebKitGTK still opens no window since
    // the host never hands out a new web view.
    (void)app.host().post([&app] { (void)app.host().refuse_new_windows("main"); });
    // Detached: nothing waits for the check, the prompt or the download.
    StartupUpdateTask::start({std::move(updates), app.services()});
    return {};
}

}  // namespace varnel
