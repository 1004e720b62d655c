#pragma once
// Addresses of outside services (the cloud backend, the update server). Whatever travels to them (tokens,
// keys, updates) must not cross the network in clear: https anywhere, plain http to this machine only.
#include <optional>
#include <string>
#include <string_view>

namespace corvanel::url {

struct OutsideAddress {
  bool https = false;
  std::string origin;  // scheme://host[:port], as an HTTP client wants it
  std::string path;    // from the first '/' (query included), empty when the address has none
};

bool isLoopbackHost(std::string_view host);

// Null for another scheme, plain http to another machine, user info, a fragment, or blanks and control
// characters in the host or the path.
std::optional<OutsideAddress> parseOutside(std::string_view url);

}  // namespace corvanel::url
