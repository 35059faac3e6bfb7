#include "app/setup_hook.hpp"

namespace varnel {

Result<void> setup_hook(Application& app) {
    if (!app.window_of("main")) return fail("no web view window labelled main");
    // Queued: it runs after the hook returns. If it cannot be queued the
    // page runs without the refusal; WebKitGTK still opens no window since
    // the host never hands out a new web view.
    (void)app.post([&app] { (void)app.refuse_new_windows("main"); });
    return {};
}

bridge::Facility updater_placeholder_facility() {
    bridge::Facility facility;
    facility.name = "updater";
    return facility;
}

}  // namespace varnel
