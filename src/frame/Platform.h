#pragma once

namespace korvo {

/// The set-up of the process for the library: message catalogue, TLS providers and the resolver
/// library. It happens once however many Platforms there are, and the first one to die undoes it.
class Platform {
public:
  /// Throws DlAbortEx.
  Platform() { setUp(); }
  ~Platform() { tearDown(); }
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  /// False when the process was set up already. After DlAbortEx it can be tried again.
  static bool setUp();
  /// False when there was nothing to undo.
  static bool tearDown() noexcept;
  [[nodiscard]] static bool isInitialized() noexcept;
};

} // namespace korvo
