#pragma once
// Per-device settings that the page may read and write through the API. Anything else in the settings
// store (keys, tokens) never leaves the server.
#include <string_view>

namespace corvanel::server {

bool isPageSetting(std::string_view key);

}  // namespace corvanel::server
