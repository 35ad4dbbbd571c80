#pragma once

#include <memory>

namespace korvo {

template <auto Free>
struct CHandleDeleter {
  template <typename T>
  void operator()(T* handle) const noexcept
  {
    Free(handle);
  }
};

/// Owns a handle of a C library: `CHandle<SSL, SSL_free>`.
template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CHandleDeleter<Free>>;

} // namespace korvo
