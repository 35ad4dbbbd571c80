#pragma once

#include <optional>
#include <string>

namespace korvo {

/// The credentials of one request.
struct AuthConfig {
  std::string user;
  std::string password;

  /// None when `user` is empty.
  [[nodiscard]] static std::optional<AuthConfig> create(const std::string& user,
                                                        const std::string& password)
  {
    if (user.empty()) {
      return std::nullopt;
    }
    return AuthConfig{user, password};
  }

  /// What Basic authentication encodes (RFC 7617).
  [[nodiscard]] std::string getAuthText() const { return user + ':' + password; }

  bool operator==(const AuthConfig&) const = default;
};

} // namespace korvo
