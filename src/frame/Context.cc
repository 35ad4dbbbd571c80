/*
 * Carries out everything between the command line and a session object. The constructor reads the
 * options, applies the process-wide settings, and then either shows file lists or creates the
 * downloads and hands them to a MultiUrlRequestInfo with the options. Logging is set up before the
 * open-file limit and the sockets, because those steps may log. The startup-only options are
 * dropped after the downloads have been made from them and before the session receives the rest.
 */
#include "frame/Context.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "bittorrent/bittorrent_helper.h"
#include "config.h"
#include "core/Exception.h"
#include "core/io/OutputFile.h"
#include "core/io/console.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "engine/input/download_helper.h"
#include "frame/show_files.h"
#include "net/socket/SocketCore.h"
#include "net/socket/addrinfo.h"
#include "net/socket/interfaces.h"
#include "options/FeatureConfig.h"
#include "options/Option.h"
#include "options/option_processing.h"

namespace korvo {

namespace {

void setUpLogging(const Option& option)
{
  // Made first, so that a file that cannot be opened fails once, below, and not at every message.
  LogFactory::getInstance();
  LogFactory::setLogFile(option.get(PREF_LOG));
  LogFactory::setLogLevel(option.get(PREF_LOG_LEVEL));
  LogFactory::setConsoleLogLevel(option.get(PREF_CONSOLE_LOG_LEVEL));
  // Colour needs both the option and an output that supports it.
  LogFactory::setColorOutput(option.getAsBool(PREF_ENABLE_COLOR) &&
                             global::cout()->supportsColor());
  if (option.getAsBool(PREF_QUIET)) {
    LogFactory::setConsoleOutput(false);
  }
  // Comes after all the setters and before the first message, so that the opening lines are logged
  // under the chosen settings.
  LogFactory::reconfigure();
  KV_LOG_INFO("<<--- --- --- ---");
  KV_LOG_INFO("  --- --- --- ---");
  KV_LOG_INFO("  --- --- --- --->>");
  KV_LOG_INFO("%s %s", "korvo", KORVO_VERSION);
  KV_LOG_INFO("%s", usedCompilerAndPlatform().c_str());
  KV_LOG_INFO("%s", getOperatingSystemInfo().c_str());
  KV_LOG_INFO("%s", usedLibs().c_str());
  KV_LOG_INFO(_("Logging started."));
}

// Raises the soft limit towards the wanted value, never lowers it, and stops at the hard limit.
// With a soft limit of 1024 and a hard one of 4096, a wish for 65536 gives 4096, and a wish for
// 256 leaves 1024. Failure is only logged, and the session goes on with the old limit.
void raiseOpenFileLimit(const Option& option)
{
  rlimit limit{};
  // An unlimited soft limit cannot be raised further.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return;
  }
  const rlim_t current = limit.rlim_cur;
  const auto wanted = static_cast<rlim_t>(option.getAsLLInt(PREF_RLIMIT_NOFILE));
  // RLIM_INFINITY is the largest value, so an unlimited hard limit clamps nothing.
  limit.rlim_cur = std::clamp(wanted, current, limit.rlim_max);
  if (limit.rlim_cur == current) {
    KV_LOG_DEBUG("Not setting rlimit NO_FILE: %lu >= %lu", current, wanted);
  } else if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
    KV_LOG_DEBUG("Set rlimit NO_FILE from %lu to %lu", current, limit.rlim_cur);
  } else {
    // Copied at once, since the logging call could change errno before it is formatted.
    const int error = errno;
    KV_LOG_WARN("Failed to set rlimit NO_FILE from %lu to %lu: %s", current, limit.rlim_cur,
                util::safeStrerror(error).c_str());
  }
}

void setUpSockets(const Option& option)
{
  // These settings are static and outlive a session, so they return to their defaults before this
  // session's own are applied.
  SocketCore::resetSettings();
  if (option.getAsBool(PREF_DISABLE_IPV6)) {
    SocketCore::setProtocolFamily(AF_INET);
  }
  SocketCore::setIpDscp(option.getAsInt(PREF_DSCP));
  SocketCore::setSocketRecvBufferSize(option.getAsInt(PREF_SOCKET_RECV_BUFFER_SIZE));
  net::checkAddrconfig();
  if (!net::getIPv4AddrConfigured() && !net::getIPv6AddrConfigured()) {
    // With only the loopback interface up, AI_ADDRCONFIG would let no lookup succeed.
    setDefaultAIFlags(0);
  }
  // A single interface takes precedence; the list of several is looked at only without one.
  if (!option.blank(PREF_INTERFACE)) {
    SocketCore::bindAddress(option.get(PREF_INTERFACE));
  } else if (!option.blank(PREF_MULTIPLE_INTERFACE)) {
    SocketCore::bindAllAddress(option.get(PREF_MULTIPLE_INTERFACE));
  }
}

/// Returns false when the options ask for downloads instead.
bool showFilesIfAsked(const Option& option, const std::vector<std::string>& arguments)
{
  // The sources are tried in the order that createDownloads() uses: torrent, Metalink, then the
  // arguments. An input file without either of the first two returns false, and the run goes on to
  // its downloads.
  if (!option.getAsBool(PREF_SHOW_FILES)) {
    return false;
  }
  if (!option.blank(PREF_TORRENT_FILE)) {
    showTorrentFile(option.get(PREF_TORRENT_FILE));
  } else if (!option.blank(PREF_METALINK_FILE)) {
    showMetalinkFile(option.get(PREF_METALINK_FILE), option);
  } else if (option.blank(PREF_INPUT_FILE)) {
    showFiles(arguments, option);
  } else {
    return false;
  }
  return true;
}

// At most one of the two is filled: a deferred input file leaves `groups` empty.
struct StartupDownloads {
  std::vector<std::shared_ptr<RequestGroup>> groups;
  std::shared_ptr<UriListParser> deferredInput;
};

// Uses the first source that is set: torrent, Metalink, the arguments when there is no input file,
// and last the input file. Thus an input file is ignored when a torrent is given too.
StartupDownloads createDownloads(const Option& option, const std::vector<std::string>& arguments)
{
  StartupDownloads downloads;
  if (!option.blank(PREF_TORRENT_FILE)) {
    createRequestGroupForBitTorrent(downloads.groups, option, arguments,
                                    option.get(PREF_TORRENT_FILE));
  } else if (!option.blank(PREF_METALINK_FILE)) {
    createRequestGroupForMetalink(downloads.groups, option);
  } else if (option.blank(PREF_INPUT_FILE)) {
    createRequestGroupForUri(downloads.groups, option, arguments, {.throwOnError = true});
  } else if (option.getAsBool(PREF_DEFERRED_INPUT)) {
    // Only opens the list. The session passes the parser to the queue, so its entries are not
    // turned into groups here.
    downloads.deferredInput = openUriListParser(option.get(PREF_INPUT_FILE));
  } else {
    createRequestGroupForUriList(downloads.groups, option);
  }
  return downloads;
}

/// The global options are the template of every later download, which must not inherit these.
void removeStartupOptions(Option& option)
{
  for (const PrefPtr pref : {PREF_OUT, PREF_FORCE_SEQUENTIAL, PREF_INPUT_FILE, PREF_INDEX_OUT,
                             PREF_SELECT_FILE, PREF_PAUSE, PREF_CHECKSUM, PREF_GID}) {
    option.remove(pref);
  }
}

} // namespace

Context::Context(bool standalone, int argc, char** argv, const KeyVals& options)
{
  auto option = std::make_shared<Option>();
  std::vector<std::string> arguments;
  // The status serves as the exit code of a stand-alone run and travels in the exception
  // otherwise.
  if (const auto status = option_processing(*option, standalone, arguments, argc, argv, options);
      status != error_code::FINISHED) {
    if (standalone) {
      std::exit(status);
    }
    throw DlAbortEx("Option processing failed", status);
  }
  bittorrent::generateStaticPeerId(option->get(PREF_PEER_ID_PREFIX));
  bittorrent::generateStaticPeerAgent(option->get(PREF_PEER_AGENT));
  setUpLogging(*option);
  raiseOpenFileLimit(*option);
  setUpSockets(*option);
  if (showFilesIfAsked(*option, arguments)) {
    // Leaves `reqinfo` null, which tells the caller that there is nothing to run.
    return;
  }

  auto [groups, deferredInput] = createDownloads(*option, arguments);
  // Must follow createDownloads(), which still reads the input file's name from these options.
  removeStartupOptions(*option);
  if (!groups.empty()) {
    KV_LOG_NOTICE("Downloading %ld item(s)", std::ssize(groups));
  } else if (standalone && !deferredInput && !option->getAsBool(PREF_ENABLE_RPC)) {
    global::cout()->printf("%s\n", _("No files to download."));
    return;
  }
  // Moves `option` away, so nothing after this may use it.
  reqinfo = std::make_unique<MultiUrlRequestInfo>(std::move(groups), std::move(option),
                                                  std::move(deferredInput));
}

} // namespace korvo
