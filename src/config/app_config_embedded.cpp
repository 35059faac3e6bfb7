// The two functions that read what the build embedded. They sit apart from
// the parser so that code using only AppConfig::parse links without a data
// library (see varnel_add_app_data).

#include "config/app_config.hpp"
#include "config/embedded_config.hpp"

namespace varnel {

Result<AppConfig> AppConfig::load_embedded() { return parse(embedded::config_document()); }

std::string_view DefaultWindowIcon::rgba() { return embedded::window_icon_rgba(); }

}  // namespace varnel
