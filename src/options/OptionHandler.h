#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "options/help_tags.h"
#include "options/prefs.h"

namespace korvo {

class Option;
class OutputFile;

/// All that is known about one option: how to check and store a value, where it may be given, and
/// how the help describes it. Immutable.
class OptionHandler {
public:
  /// Whether the option takes a value on the command line.
  enum ARG_TYPE : uint8_t { ARG_REQUIRED, ARG_OPTIONAL, ARG_NONE };

  enum Flag : uint8_t {
    FLAG_HIDDEN = 1,
    FLAG_ERASE_AFTER_PARSE = 2,
    FLAG_INITIAL_OPTION = 4,
    FLAG_CHANGE_OPTION = 8,
    FLAG_CHANGE_OPTION_FOR_RESERVED = 16,
    FLAG_CHANGE_GLOBAL_OPTION = 32,
    FLAG_CUMULATIVE = 64,
  };

  /// What every kind of handler has.
  struct Traits {
    PrefPtr pref = nullptr;
    /// The synopsis and the explanation, translated and laid out.
    std::string description{};
    /// Empty for none.
    std::string defaultValue{};
    ARG_TYPE argType = ARG_REQUIRED;
    /// 0 for none.
    char shortName = 0;
    /// One bit for each HelpTag.
    uint32_t tags = 0;
    unsigned flags = 0;
  };

  OptionHandler(const OptionHandler&) = delete;
  OptionHandler& operator=(const OptionHandler&) = delete;
  virtual ~OptionHandler() = default;

  /// Checks a value from outside and stores it, normalised. The value of a cumulative option may
  /// hold several items, one on each line; no other value may hold CR, LF or NUL.
  /// Throws OptionHandlerException.
  void parse(Option& option, std::string_view value) const;

  /// The same for a value that is one item, whatever the option.
  void parseItem(Option& option, std::string_view value) const;

  /// Stores the default, if there is one.
  void parseDefaultValue(Option& option) const;

  /// For the help; may be empty.
  [[nodiscard]] virtual std::string createPossibleValuesString() const = 0;

  /// Whether this value has to be wiped from the program's arguments, which other users can read.
  [[nodiscard]] virtual bool isSecret(std::string_view value) const;

  [[nodiscard]] PrefPtr getPref() const noexcept { return traits_.pref; }
  [[nodiscard]] const char* getName() const noexcept { return traits_.pref->name; }
  [[nodiscard]] const std::string& getDescription() const noexcept { return traits_.description; }
  [[nodiscard]] const std::string& getDefaultValue() const noexcept { return traits_.defaultValue; }
  [[nodiscard]] ARG_TYPE getArgType() const noexcept { return traits_.argType; }
  [[nodiscard]] char getShortName() const noexcept { return traits_.shortName; }

  [[nodiscard]] bool hasTag(HelpTag tag) const noexcept { return (traits_.tags >> tag & 1U) != 0; }
  [[nodiscard]] std::string toTagString() const;

  /// Users can neither see nor set it: only its default applies.
  [[nodiscard]] bool isHidden() const noexcept { return has(FLAG_HIDDEN); }
  /// Every value is a secret.
  [[nodiscard]] bool getEraseAfterParse() const noexcept { return has(FLAG_ERASE_AFTER_PARSE); }
  /// May be given for one download when that is added, and is saved with it.
  [[nodiscard]] bool getInitialOption() const noexcept { return has(FLAG_INITIAL_OPTION); }
  /// May be changed on an active download.
  [[nodiscard]] bool getChangeOption() const noexcept { return has(FLAG_CHANGE_OPTION); }
  /// May be changed on a waiting or paused download.
  [[nodiscard]] bool getChangeOptionForReserved() const noexcept
  {
    return has(FLAG_CHANGE_OPTION_FOR_RESERVED);
  }
  /// May be changed for the running session.
  [[nodiscard]] bool getChangeGlobalOption() const noexcept
  {
    return has(FLAG_CHANGE_GLOBAL_OPTION);
  }
  /// Each value is added to the earlier ones, followed by "\n".
  [[nodiscard]] bool getCumulative() const noexcept { return has(FLAG_CUMULATIVE); }

protected:
  explicit OptionHandler(Traits traits) noexcept : traits_(std::move(traits)) {}

private:
  friend class DeprecatedOptionHandler;

  /// The kind's own check and store. Throws an Exception that says what is wrong with `arg`.
  virtual void parseArg(Option& option, std::string_view arg) const = 0;

  void store(Option& option, std::string_view value) const;
  [[nodiscard]] bool has(Flag flag) const noexcept { return (traits_.flags & flag) != 0; }

  Traits traits_;
};

/// Prints the option's block of the help.
void write(OutputFile& out, const OptionHandler& handler);

} // namespace korvo
