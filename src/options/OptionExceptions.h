#pragma once

#include <memory>
#include <string>

#include "core/Exception.h"
#include "options/prefs.h"

namespace korvo {

/// An option's value was refused; the cause says why. The code is always OPTION_ERROR.
class OptionHandlerException : public RecoverableException {
public:
  OptionHandlerException(PrefPtr pref, const Exception& cause, Place place = Place::current());

  [[nodiscard]] PrefPtr getPref() const noexcept { return pref_; }
  [[nodiscard]] std::shared_ptr<const Exception> copy() const override;

private:
  PrefPtr pref_;
};

/// A program argument names no option. The code is always OPTION_ERROR.
class UnknownOptionException : public RecoverableException {
public:
  explicit UnknownOptionException(std::string unknownOption, Place place = Place::current());

  /// As it was typed, with its dashes.
  [[nodiscard]] const std::string& getUnknownOption() const noexcept { return unknownOption_; }
  [[nodiscard]] std::shared_ptr<const Exception> copy() const override;

private:
  std::string unknownOption_;
};

} // namespace korvo
