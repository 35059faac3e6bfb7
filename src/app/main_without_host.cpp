// Process entry for a platform whose web view host does not exist yet (the
// Windows build, until the Win32 + WebView2 host lands): it builds the
// compiled-in configuration and permission set the way start-up will and
// reports what the main window would show.

#include <cstdio>
#include <cstdlib>

#include "config/app_config.hpp"
#include "config/permission_set.hpp"

int main() {
    auto config = varnel::AppConfig::load_embedded();
    if (!config) {
        std::fprintf(stderr, "Failed to setup app: %s\n", config.error().message().c_str());
        return 1;
    }
    auto permissions = varnel::PermissionSet::application("varnel");
    if (!permissions) {
        std::fprintf(stderr, "Failed to setup app: %s\n", permissions.error().message().c_str());
        return 1;
    }
    const varnel::WindowConfig* main_window = config->window("main");
    std::printf("%s %s (%s)\n", config->product_name.c_str(), config->version.c_str(), config->identifier.c_str());
    if (main_window != nullptr) {
        std::printf("main window: %gx%g, loads %s\n", main_window->width, main_window->height,
                    main_window->url.text.c_str());
    }
    std::printf("permission set: %zu commands admitted\n", permissions->allowed_commands().size());
    return EXIT_SUCCESS;
}
