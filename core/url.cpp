/*
 * Cuts an address at the first slash after the scheme into origin and path, then lets the bare
 * host decide whether plain http is acceptable.
 */
#include "core/url.hpp"

namespace corvanel::url {

bool isLoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

std::optional<OutsideAddress> parseOutside(std::string_view url) {
  OutsideAddress a;
  std::string_view rest;
  if (url.starts_with("https://")) {
    a.https = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  const std::string_view hostPort = rest.substr(0, slash);
  if (slash != std::string_view::npos) a.path = std::string(rest.substr(slash));
  if (hostPort.empty() || hostPort.find_first_of("@?#\\ \t\r\n") != std::string_view::npos) return std::nullopt;
  if (a.path.find_first_of("# \t\r\n") != std::string::npos) return std::nullopt;
  std::string_view host = hostPort;
  if (host.starts_with('[')) {
    // Brackets stay, since isLoopbackHost compares with "[::1]"; colons inside them are not port
    // separators.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (!a.https && !isLoopbackHost(host)) return std::nullopt;
  a.origin = std::string(url.substr(0, url.size() - rest.size())) + std::string(hostPort);
  return a;
}

}  // namespace corvanel::url
