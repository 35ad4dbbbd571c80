#pragma once

#include <string>

#include "core/Exception.h"

namespace korvo::test {

/// The message of the Expected that `action` throws, or "nothing thrown".
template <typename Expected = DlAbortEx, typename Action>
std::string thrownBy(Action action)
{
  try {
    static_cast<void>(action());
  } catch (const Expected& e) {
    return e.what();
  }
  return "nothing thrown";
}

} // namespace korvo::test
