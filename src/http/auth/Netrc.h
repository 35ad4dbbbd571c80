#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvo {

/// A `machine` entry of a .netrc file, or its `default` entry.
struct Authenticator {
  /// Empty for the `default` entry.
  std::string machine{};
  std::string login{};
  std::string password{};
  std::string account{};

  [[nodiscard]] bool isDefault() const noexcept { return machine.empty(); }

  /// A machine name with a leading dot serves the hosts below that domain; `default` serves all.
  [[nodiscard]] bool match(std::string_view hostname) const;
};

/// The entries of a .netrc file, in the file's order.
class Netrc {
public:
  /// Replaces the entries by those of the file. Throws DlAbortEx when it cannot be read or parsed,
  /// and then holds the entries that were complete before the fault.
  void parse(const std::string& path);

  /// The first entry that serves `hostname`, or null.
  [[nodiscard]] const Authenticator* findAuthenticator(std::string_view hostname) const;

  void addAuthenticator(Authenticator entry) { authenticators_.push_back(std::move(entry)); }

  [[nodiscard]] const std::vector<Authenticator>& getAuthenticators() const noexcept
  {
    return authenticators_;
  }

private:
  std::vector<Authenticator> authenticators_;
};

} // namespace korvo
