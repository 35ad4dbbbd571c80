/*
 * Turns the caller's arguments or pairs into a scratch scope first, since they can ask for version
 * or help, or name the configuration file. buildScopes() then fills a parent scope from the
 * general sources, links it to the caller's scope and applies the caller's own values there.
 * Errors in the configuration file and in the environment are handled where they occur; other
 * exceptions reach option_processing(), where report() prints them with matching usage text. The
 * standalone steps follow only after the scopes were built successfully.
 */
#include "options/option_processing.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "core/io/File.h"
#include "core/io/OutputFile.h"
#include "core/io/console.h"
#include "core/io/readBlocks.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "options/Option.h"
#include "options/OptionExceptions.h"
#include "options/version_usage.h"

namespace korvo {

namespace {

// Each variable is read through the handler of its option, so it is checked like any other value.
// The names differ from the option names in using an underscore.
constexpr std::array<std::pair<const char*, PrefPtr>, 5> PROXY_VARIABLES = {{
    {"http_proxy", PREF_HTTP_PROXY},
    {"https_proxy", PREF_HTTPS_PROXY},
    {"ftp_proxy", PREF_FTP_PROXY},
    {"all_proxy", PREF_ALL_PROXY},
    {"no_proxy", PREF_NO_PROXY},
}};

OutputFile& errors()
{
  return *global::cerr();
}

/// "--dir=x" asks about "dir".
std::string_view helpKeyword(std::string_view value)
{
  if (value.empty()) {
    return strHelpTag(TAG_BASIC);
  }
  if (value.starts_with("--")) {
    value.remove_prefix(2);
  }
  // Without a "=" find() returns npos, and substr() then keeps the whole text. So "--dir=x",
  // "--dir" and "dir" all give "dir".
  return value.substr(0, value.find('='));
}

void exitIfAskedForInformation(const Option& given, const OptionParser& parser)
{
  // Version wins when both are given. With neither, the function returns and startup goes on.
  if (given.defined(PREF_VERSION)) {
    showVersion();
  } else if (given.defined(PREF_HELP)) {
    showUsage(helpKeyword(given.get(PREF_HELP)), parser, *global::cout());
    global::cout()->flush();
  } else {
    return;
  }
  std::exit(error_code::FINISHED);
}

/// Nothing, with errno set, when it cannot be read to its end.
std::optional<std::string> readWholeFile(const std::string& path)
{
  std::string content;
  const bool complete = readBlocks(path, [&](std::string_view block) {
    content += block;
    return true;
  });
  return complete ? std::optional(std::move(content)) : std::nullopt;
}

// Values that precede the bad one stay in `option`, so the caller must not go on with that scope
// after an error code.
error_code::Value parseConfiguration(Option& option, const std::string& path, std::string_view text,
                                     const OptionParser& parser)
{
  try {
    parser.parse(option, text);
    return error_code::FINISHED;
  } catch (const OptionHandlerException& e) {
    errors().printf(_("Parse error in %s"), path.c_str());
    errors().printf("\n%s", e.stackTrace().c_str());
    if (const OptionHandler* handler = parser.find(e.getPref())) {
      errors().printf("%s\n%s\n", _("Usage:"), handler->getDescription().c_str());
    }
    return e.getErrorCode();
  }
}

/// With an empty `givenPath` it loads the default file, which need not exist.
error_code::Value loadConfiguration(Option& option, const std::string& givenPath,
                                    const OptionParser& parser)
{
  const bool required = !givenPath.empty();
  const std::string& path = required ? givenPath : parser.find(PREF_CONF_PATH)->getDefaultValue();
  if (File(path).isFile()) {
    if (const auto text = readWholeFile(path)) {
      // A bad value is an error in the default file too. Only a missing or unreadable default file
      // is tolerated.
      return parseConfiguration(option, path, *text, parser);
    }
    if (!required) {
      // The text is fetched before anything else runs, because translating or logging the message
      // could change errno.
      const std::string cause = util::safeStrerror(errno);
      KV_LOG_WARN(_("Configuration file %s cannot be read and is ignored: %s"), path.c_str(),
                  cause.c_str());
    }
  }
  // A given path gets past this point when it is no regular file or when reading it failed.
  if (!required) {
    return error_code::FINISHED;
  }
  errors().printf(_("Configuration file %s is not found."), path.c_str());
  errors().write("\n");
  showUsage(strHelpTag(TAG_HELP), parser, errors());
  return error_code::UNKNOWN_ERROR;
}

void loadEnvironment(Option& option, const OptionParser& parser)
{
  for (const auto& [variable, pref] : PROXY_VARIABLES) {
    // The try block is inside the loop, so a bad variable is reported and skipped while the
    // remaining ones still apply. It does not make startup fail.
    try {
      if (const char* value = std::getenv(variable)) {
        parser.find(pref)->parse(option, value);
      }
    } catch (const Exception& e) {
      errors().printf(_("Caught Error while parsing environment variable '%s'"), variable);
      errors().printf("\n%s\n", e.stackTrace().c_str());
    }
  }
}

error_code::Value buildScopes(Option& option, bool standalone, std::vector<std::string>& uris,
                              std::span<char*> arguments, const KeyVals& pairs,
                              const OptionParser& parser)
{
  // What the caller says decides which configuration file is read, but is applied only after it,
  // since cumulative options go on from the file's values. Hence two passes.
  Option given;
  // Stays empty when there are no arguments, which turns the second pass over it into a no-op.
  OptionParser::CommandLine commandLine;
  if (arguments.empty()) {
    parser.parse(given, pairs);
  } else {
    // The arguments are scanned just once and the result is kept for the second pass. A second
    // scan would find secrets already overwritten with "*".
    commandLine = parser.parseArg(arguments);
    uris.insert(uris.end(), commandLine.nonOptions.begin(), commandLine.nonOptions.end());
    OptionParser::parse(given, commandLine);
  }
  // Done before the configuration file is read, so that a broken file cannot keep the user from
  // seeing the help.
  if (standalone) {
    exitIfAskedForInformation(given, parser);
  }

  auto configuration = std::make_shared<Option>();
  parser.parseDefaultValues(*configuration);
  if (!given.getAsBool(PREF_NO_CONF)) {
    if (const auto result = loadConfiguration(*configuration, given.get(PREF_CONF_PATH), parser);
        result != error_code::FINISHED) {
      return result;
    }
  }
  loadEnvironment(*configuration, parser);
  if (!standalone) {
    // Written after the file has been read, so it replaces a "quiet" line from there. Arguments
    // and pairs go into the child scope and can still override it.
    configuration->put(PREF_QUIET, KV_V_TRUE);
  }

  // The parent must be in place before the caller's values are parsed, or cumulative options would
  // not find the file's values to go on from.
  option.setParent(std::move(configuration));
  OptionParser::parse(option, commandLine);
  // Pairs come last and so override arguments that set the same option.
  parser.parse(option, pairs);
  return error_code::FINISHED;
}

void report(const Exception& failure, const OptionParser& parser)
{
  // An unknown name has no handler whose usage could be shown, so similar names are offered
  // instead.
  if (const auto* unknown = dynamic_cast<const UnknownOptionException*>(&failure)) {
    showUsage("", parser, errors());
    showCandidates(unknown->getUnknownOption(), parser, errors());
    return;
  }
  errors().write(failure.stackTrace());
  const auto* refused = dynamic_cast<const OptionHandlerException*>(&failure);
  if (refused == nullptr) {
    // The failure does not concern the value of a particular option, so the general usage is
    // printed. For a refused value, only that option is described, and nothing more is printed if
    // it is hidden.
    showUsage("", parser, errors());
  } else if (const OptionHandler* handler = parser.find(refused->getPref())) {
    errors().printf("%s\n", _("Usage:"));
    write(errors(), *handler);
  }
}

error_code::Value prepareStandalone(const Option& option, bool hasUris, const OptionParser& parser)
{
  if (option.getAsBool(PREF_STDERR)) {
    global::redirectStdoutToStderr();
  }
  if (!hasUris && !option.getAsBool(PREF_ENABLE_RPC) && option.blank(PREF_TORRENT_FILE) &&
      option.blank(PREF_METALINK_FILE) && option.blank(PREF_INPUT_FILE)) {
    errors().printf("%s\n", _("Specify at least one URL."));
    showUsage("", parser, errors());
    return error_code::UNKNOWN_ERROR;
  }
  // This comes last because daemon(0, 0) sends the standard streams to /dev/null, where the
  // messages above would be lost. It also changes the working directory to "/", so relative paths
  // opened later start from there.
  if (option.getAsBool(PREF_DAEMON) && daemon(0, 0) < 0) {
    std::perror(_("daemon failed."));
    return error_code::UNKNOWN_ERROR;
  }
  return error_code::FINISHED;
}

} // namespace

error_code::Value option_processing(Option& option, bool standalone, std::vector<std::string>& uris,
                                    int argc, char** argv, const KeyVals& pairs)
{
  // Copying the shared pointer keeps this parser alive to the end, even if deleteInstance() is
  // called meanwhile.
  const auto parser = OptionParser::getInstance();
  error_code::Value result = error_code::FINISHED;
  try {
    result =
        buildScopes(option, standalone, uris, {argv, static_cast<size_t>(argc)}, pairs, *parser);
  } catch (const Exception& e) {
    report(e, *parser);
    return e.getErrorCode();
  }
  if (result == error_code::FINISHED && standalone) {
    result = prepareStandalone(option, !uris.empty(), *parser);
  }
  // The session file would lack whatever has not been read yet.
  if (result == error_code::FINISHED && option.getAsBool(PREF_DEFERRED_INPUT) &&
      option.defined(PREF_SAVE_SESSION)) {
    KV_LOG_WARN("--deferred-input is disabled because of the presence of --save-session");
    option.remove(PREF_DEFERRED_INPUT);
  }
  return result;
}

} // namespace korvo
