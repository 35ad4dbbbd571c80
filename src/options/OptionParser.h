#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvo/korvo.h"
#include "options/OptionHandler.h"
#include "options/prefs.h"

namespace korvo {

class Option;

/// Owns the handler of every option and reads option values from each of their sources.
///
/// Hidden options get their defaults and are unknown otherwise. A bad value throws
/// OptionHandlerException, with the values before it applied.
class OptionParser {
public:
  using Handlers = std::vector<const OptionHandler*>;

  /// What the program's arguments say.
  struct CommandLine {
    /// In the order given, the values trimmed but not yet checked.
    std::vector<std::pair<const OptionHandler*, std::string>> options;
    std::vector<std::string> nonOptions;
  };

  explicit OptionParser(std::vector<std::unique_ptr<OptionHandler>> handlers);

  /// The parser with the whole option table. The first call builds it, and with it the defaults
  /// that depend on the working directory and the environment.
  [[nodiscard]] static const std::shared_ptr<const OptionParser>& getInstance();
  /// The next getInstance() builds a new one.
  static void deleteInstance() noexcept;

  // Null, or left out, for what is hidden or has no handler. Lists are in the order of the ids.
  [[nodiscard]] const OptionHandler* find(PrefPtr pref) const noexcept;
  [[nodiscard]] const OptionHandler* findById(size_t id) const noexcept;
  [[nodiscard]] const OptionHandler* findByShortName(char letter) const noexcept;
  [[nodiscard]] const Handlers& findAll() const noexcept { return visible_; }
  [[nodiscard]] Handlers findByTag(HelpTag tag) const;
  [[nodiscard]] Handlers findByNameSubstring(std::string_view text) const;

  /// Scans the program's arguments, its name first, by the GNU rules. It reorders them and
  /// overwrites secrets with "*". Not reentrant. Throws UnknownOptionException, or DlAbortEx
  /// (OPTION_ERROR) for a known option that is used wrongly.
  [[nodiscard]] CommandLine parseArg(std::span<char*> arguments) const;

  static void parse(Option& option, const CommandLine& commandLine);

  /// Reads lines of "name=value", both trimmed, as in a configuration file. A "#" in the first
  /// column starts a comment. Unknown names are logged and skipped.
  void parse(Option& option, std::string_view lines) const;

  /// Takes names and values as they are. Unknown names are logged and skipped.
  void parse(Option& option, const KeyVals& pairs) const;

  void parseDefaultValues(Option& option) const;

private:
  /// `source` is the text that the name came from, for the log.
  void parseNamed(Option& option, std::string_view name, std::string_view value,
                  std::string_view source) const;

  std::array<std::unique_ptr<OptionHandler>, option::countOption()> handlers_;
  Handlers visible_;
};

} // namespace korvo
