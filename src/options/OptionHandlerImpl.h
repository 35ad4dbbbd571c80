#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/OptionHandler.h"

// The kinds of option value. Each stores what it accepts as it was given, unless it says otherwise,
// and stores nothing when it refuses a value.

namespace korvo {

/// "true" or "false". Where the value may be left out, the empty text is stored as "true".
class BooleanOptionHandler final : public OptionHandler {
public:
  explicit BooleanOptionHandler(Traits traits) : OptionHandler(std::move(traits)) {}
  [[nodiscard]] std::string createPossibleValuesString() const override { return "true, false"; }

private:
  void parseArg(Option& option, std::string_view arg) const override;
};

/// A list such as "1,3,5-7". One without any number is accepted and not stored.
class IntegerRangeOptionHandler final : public OptionHandler {
public:
  IntegerRangeOptionHandler(Traits traits, int32_t min, int32_t max)
      : OptionHandler(std::move(traits)), min_(min), max_(max)
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override;

private:
  void parseArg(Option& option, std::string_view arg) const override;

  int32_t min_;
  int32_t max_;
};

/// In place of a number's minimum or maximum.
inline constexpr int NO_BOUND = -1;

/// An integer, stored in plain decimal.
class NumberOptionHandler : public OptionHandler {
public:
  NumberOptionHandler(Traits traits, int64_t min, int64_t max)
      : OptionHandler(std::move(traits)), min_(min), max_(max)
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override;

protected:
  void storeNumber(Option& option, int64_t number) const;

private:
  void parseArg(Option& option, std::string_view arg) const override;

  int64_t min_;
  int64_t max_;
};

/// A size with an optional K or M, stored in bytes.
class UnitNumberOptionHandler final : public NumberOptionHandler {
public:
  using NumberOptionHandler::NumberOptionHandler;

private:
  void parseArg(Option& option, std::string_view arg) const override;
};

/// Only the range is checked: a text that does not begin with a number counts as 0.
class FloatNumberOptionHandler final : public OptionHandler {
public:
  FloatNumberOptionHandler(Traits traits, double min, double max)
      : OptionHandler(std::move(traits)), min_(min), max_(max)
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override;

private:
  void parseArg(Option& option, std::string_view arg) const override;

  double min_;
  double max_;
};

/// Any text.
class DefaultOptionHandler final : public OptionHandler {
public:
  DefaultOptionHandler(Traits traits, std::string possibleValues, bool allowEmpty)
      : OptionHandler(std::move(traits)), possibleValues_(std::move(possibleValues)),
        allowEmpty_(allowEmpty)
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override { return possibleValues_; }

private:
  void parseArg(Option& option, std::string_view arg) const override;

  std::string possibleValues_;
  bool allowEmpty_;
};

/// Any text, appended as one more line to what the scope sets or inherits.
class CumulativeOptionHandler : public OptionHandler {
public:
  explicit CumulativeOptionHandler(Traits traits) : OptionHandler(std::move(traits)) {}
  [[nodiscard]] std::string createPossibleValuesString() const override { return {}; }

protected:
  void parseArg(Option& option, std::string_view arg) const override;
};

class IndexOutOptionHandler final : public CumulativeOptionHandler {
public:
  using CumulativeOptionHandler::CumulativeOptionHandler;
  [[nodiscard]] std::string createPossibleValuesString() const override { return "INDEX=PATH"; }

private:
  void parseArg(Option& option, std::string_view arg) const override;
};

class ChecksumOptionHandler final : public OptionHandler {
public:
  /// With no `acceptableTypes`, every supported one is.
  ChecksumOptionHandler(Traits traits, std::vector<std::string_view> acceptableTypes)
      : OptionHandler(std::move(traits)), acceptableTypes_(std::move(acceptableTypes))
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override
  {
    return "HASH_TYPE=HEX_DIGEST";
  }

private:
  void parseArg(Option& option, std::string_view arg) const override;

  std::vector<std::string_view> acceptableTypes_;
};

/// One of a list of words.
class ParameterOptionHandler final : public OptionHandler {
public:
  ParameterOptionHandler(Traits traits, std::vector<std::string_view> validValues)
      : OptionHandler(std::move(traits)), validValues_(std::move(validValues))
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override;

private:
  void parseArg(Option& option, std::string_view arg) const override;

  std::vector<std::string_view> validValues_;
};

/// Also stores the host and the port, 80 if there is none, under options of their own.
class HostPortOptionHandler final : public OptionHandler {
public:
  HostPortOptionHandler(Traits traits, PrefPtr hostPref, PrefPtr portPref)
      : OptionHandler(std::move(traits)), hostPref_(hostPref), portPref_(portPref)
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override { return "HOST:PORT"; }

private:
  void parseArg(Option& option, std::string_view arg) const override;

  PrefPtr hostPref_;
  PrefPtr portPref_;
};

/// Stored as an http URI, whatever scheme was written. The empty text means no proxy.
class HttpProxyOptionHandler final : public OptionHandler {
public:
  explicit HttpProxyOptionHandler(Traits traits) : OptionHandler(std::move(traits)) {}
  [[nodiscard]] std::string createPossibleValuesString() const override
  {
    return "[http://][USER:PASSWORD@]HOST[:PORT]";
  }
  [[nodiscard]] bool isSecret(std::string_view value) const override;

private:
  void parseArg(Option& option, std::string_view arg) const override;
};

inline constexpr std::string_view PATH_TO_FILE = "/path/to/file";
inline constexpr std::string_view PATH_TO_FILE_STDIN = "/path/to/file, -";
inline constexpr std::string_view PATH_TO_FILE_STDOUT = "/path/to/file, -";
inline constexpr std::string_view PATH_TO_DIR = "/path/to/directory";
inline constexpr std::string_view PATH_TO_COMMAND = "/path/to/command";

/// A path, stored with "${HOME}" expanded.
class LocalFilePathOptionHandler final : public OptionHandler {
public:
  struct Rules {
    std::string_view possibleValues = PATH_TO_FILE;
    /// "-" is stored as "/dev/stdin".
    bool acceptStdin = false;
    /// And must not be a directory.
    bool mustExist = false;
  };

  LocalFilePathOptionHandler(Traits traits, Rules rules)
      : OptionHandler(std::move(traits)), rules_(rules)
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override
  {
    return std::string(rules_.possibleValues);
  }

private:
  void parseArg(Option& option, std::string_view arg) const override;

  Rules rules_;
};

class PrioritizePieceOptionHandler final : public OptionHandler {
public:
  explicit PrioritizePieceOptionHandler(Traits traits) : OptionHandler(std::move(traits)) {}
  [[nodiscard]] std::string createPossibleValuesString() const override
  {
    return "head[=SIZE], tail[=SIZE]";
  }

private:
  void parseArg(Option& option, std::string_view arg) const override;
};

/// A boolean. "A:B" is stored as "true", with A and B under the two coefficient options.
class OptimizeConcurrentDownloadsOptionHandler final : public OptionHandler {
public:
  explicit OptimizeConcurrentDownloadsOptionHandler(Traits traits)
      : OptionHandler(std::move(traits))
  {}
  [[nodiscard]] std::string createPossibleValuesString() const override
  {
    return "true, false, A:B";
  }

private:
  void parseArg(Option& option, std::string_view arg) const override;
};

/// Looks like the handler that it wraps, with the tag "#deprecated", and warns at every use.
class DeprecatedOptionHandler final : public OptionHandler {
public:
  struct Fate {
    /// Takes the value instead. Must outlive this handler.
    const OptionHandler* replacement = nullptr;
    /// Without a replacement: the value is stored as ever, not ignored.
    bool stillWorks = false;
    const char* additionalMessage = "";
  };

  DeprecatedOptionHandler(std::unique_ptr<OptionHandler> deprecated, Fate fate);
  [[nodiscard]] std::string createPossibleValuesString() const override
  {
    return deprecated_->createPossibleValuesString();
  }

private:
  void parseArg(Option& option, std::string_view arg) const override;

  std::unique_ptr<OptionHandler> deprecated_;
  Fate fate_;
};

} // namespace korvo
