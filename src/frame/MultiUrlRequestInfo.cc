/*
 * Runs a session from its setup to its exit code. execute() calls prepare(), which wraps
 * setUpSession() and turns its exceptions into a return value, then runs the engine and leaves
 * saving, reporting and the choice of code to getResult(). That last step also follows a loop that
 * ended with an exception, so state is still saved. It uses engine_, so it needs a prepare() that
 * succeeded. notifier_ lives from the start of the setup until getResult() is done or the setup
 * fails, and events raised outside that span do not reach this session's listeners.
 */
#include "frame/MultiUrlRequestInfo.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <utility>

#include "core/Exception.h"
#include "core/io/File.h"
#include "core/io/OutputFile.h"
#include "core/io/console.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/input/SessionSerializer.h"
#include "engine/loop/DownloadEngine.h"
#include "engine/loop/DownloadEngineFactory.h"
#include "engine/loop/HaltState.h"
#include "engine/report/ConsoleStatCalc.h"
#include "frame/signals.h"
#include "http/auth/AuthConfigFactory.h"
#include "http/auth/Netrc.h"
#include "http/cookie/CookieStorage.h"
#include "net/socket/SocketCore.h"
#include "net/tls/TLSContext.h"
#include "options/Option.h"
#include "rpc/server/WebSocketSessionMan.h"

namespace korvo {

namespace {

// Both sides share the option for the lowest TLS version.
std::unique_ptr<TLSContext> makeTLSContext(TLSSessionSide side, const Option& option)
{
  return TLSContext::make(side, util::toTLSVersion(option.get(PREF_MIN_TLS_VERSION)));
}

// Throws when the certificate is missing or cannot be loaded, which makes prepare() fail rather
// than start secure RPC without one.
void setUpServerTLS(const Option& option)
{
  if (option.blank(PREF_RPC_CERTIFICATE)) {
    throw DlAbortEx(
        "Specify --rpc-certificate and --rpc-private-key options in order to use secure RPC.");
  }
  auto context = makeTLSContext(TLS_SERVER, option);
  if (!context->addCredentialFile(option.get(PREF_RPC_CERTIFICATE),
                                  option.get(PREF_RPC_PRIVATE_KEY))) {
    throw DlAbortEx("Loading private key and/or certificate for secure RPC failed.");
  }
  SocketCore::setServerTLSContext(std::move(context));
}

void setUpClientTLS(const Option& option)
{
  auto context = makeTLSContext(TLS_CLIENT, option);
  if (!option.blank(PREF_CERTIFICATE)) {
    context->addCredentialFile(option.get(PREF_CERTIFICATE), option.get(PREF_PRIVATE_KEY));
  }
  const bool verify = option.getAsBool(PREF_CHECK_CERTIFICATE);
  // A CA file is loaded if one is named, even when peers are not verified. Without one, the
  // system's certificates are loaded only for verification. With neither a file nor verification
  // nothing is loaded, and that counts as success.
  const bool trustLoaded = option.blank(PREF_CA_CERTIFICATE)
                               ? !verify || context->addSystemTrustedCACerts()
                               : context->addTrustedCACertFile(option.get(PREF_CA_CERTIFICATE));
  // Only logged: the setup goes on, and verification stays as the option says.
  if (!trustLoaded) {
    KV_LOG_INFO(_("You may encounter the certificate verification error with HTTPS server. "
                  "See --ca-certificate and --check-certificate option."));
  }
  context->setVerifyPeer(verify);
  SocketCore::setClientTLSContext(std::move(context));
}

// An empty path means that no cookies were asked for. A path that is no regular file, or that
// fails to load, is logged as an error but does not stop the session.
void loadCookies(CookieStorage& cookies, const std::string& path)
{
  if (path.empty()) {
    return;
  }
  // The current time is passed along as the moment of loading.
  if (File(path).isFile() && cookies.load(path, std::time(nullptr))) {
    KV_LOG_INFO("Loaded cookies from '%s'.", path.c_str());
  } else {
    KV_LOG_ERROR(_("Failed to load cookies from %s"), path.c_str());
  }
}

// Always returns a factory; without a usable netrc file it simply has no netrc set.
std::unique_ptr<AuthConfigFactory> makeAuthConfigFactory(const Option& option)
{
  auto factory = std::make_unique<AuthConfigFactory>();
  const File file(option.get(PREF_NETRC_PATH));
  if (option.getAsBool(PREF_NO_NETRC) || !file.isFile()) {
    return factory;
  }
  // Any permission for group or others disables the file: mode 0600 passes, while 0640 leaves the
  // bit 040 and is refused.
  if ((file.mode() & (S_IRWXG | S_IRWXO)) != 0) {
    KV_LOG_NOTICE(_(".netrc file %s does not have correct permissions. It should be 600. "
                    "netrc support disabled."),
                  file.getPath().c_str());
    return factory;
  }
  auto netrc = std::make_unique<Netrc>();
  netrc->parse(file.getPath());
  factory->setNetrc(std::move(netrc));
  return factory;
}

std::unique_ptr<StatCalc> makeStatCalc(const Option& option)
{
  // Quiet mode gets a reporter that does nothing, so the engine can call one in either case.
  if (option.getAsBool(PREF_QUIET)) {
    return std::make_unique<NullStatCalc>();
  }
  auto console = std::make_unique<ConsoleStatCalc>(
      std::chrono::seconds(option.getAsInt(PREF_SUMMARY_INTERVAL)),
      option.getAsBool(PREF_ENABLE_COLOR), option.getAsBool(PREF_HUMAN_READABLE));
  console->setReadoutVisibility(option.getAsBool(PREF_SHOW_CONSOLE_READOUT));
  console->setTruncate(option.getAsBool(PREF_TRUNCATE_CONSOLE_READOUT));
  return console;
}

// The last error outranks unfinished downloads: with one failed and two in progress, the error's
// code is returned, not IN_PROGRESS.
error_code::Value resultCodeOf(const DownloadStat& stat)
{
  if (stat.lastErrorResult != error_code::FINISHED) {
    return stat.lastErrorResult;
  }
  return stat.inProgress > 0 ? error_code::IN_PROGRESS : error_code::FINISHED;
}

// Either outcome is only logged, so a failed save does not change the exit code.
void saveSession(const RequestGroupMan& queue, const std::string& path)
{
  if (SessionSerializer(queue).save(path)) {
    KV_LOG_NOTICE(_("Serialized session to '%s' successfully."), path.c_str());
  } else {
    KV_LOG_NOTICE(_("Failed to serialize session to '%s'."), path.c_str());
  }
}

} // namespace

MultiUrlRequestInfo::MultiUrlRequestInfo(std::vector<std::shared_ptr<RequestGroup>> groups,
                                         std::shared_ptr<Option> option,
                                         std::shared_ptr<UriListParser> uriListParser)
    : groups_(std::move(groups)), option_(std::move(option)),
      uriListParser_(std::move(uriListParser))
{}

MultiUrlRequestInfo::~MultiUrlRequestInfo() = default;

int MultiUrlRequestInfo::prepare()
{
  // The flag is global, so a halt requested in an earlier session would otherwise carry over into
  // this one.
  global::globalHaltRequested = HaltState::NONE;
  try {
    setUpSession();
    return 0;
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
    // Ends this session's place as the current notifier, so that later events do not reach a
    // session that never started.
    notifier_.reset();
    if (useSignalHandler_) {
      resetSignalHandlers();
    }
    return -1;
  }
}

void MultiUrlRequestInfo::setUpSession()
{
  const Option& option = *option_;
  const bool remoteControl = option.getAsBool(PREF_ENABLE_RPC);
  // Must exist before the WebSocket sessions register with it below.
  notifier_.emplace();
  if (remoteControl && option.getAsBool(PREF_RPC_SECURE)) {
    // Done before the engine is built, so that a bad certificate fails early.
    setUpServerTLS(option);
  }
  // Hands the groups over and leaves groups_ empty, so the session keeps no references of its own
  // to them.
  engine_ = DownloadEngineFactory::newDownloadEngine(*option_, std::exchange(groups_, {}));
  if (remoteControl) {
    auto webSockets = std::make_unique<rpc::WebSocketSessionMan>();
    // Registered while this function still owns the object; the next line moves it into the
    // engine. The notifier keeps a plain pointer, which stays valid because the object itself does
    // not move.
    notifier_->addDownloadEventListener(*webSockets);
    engine_->setWebSocketSessionMan(std::move(webSockets));
  }
  loadCookies(engine_->getCookieStorage(), option.get(PREF_LOAD_COOKIES));
  engine_->setAuthConfigFactory(makeAuthConfigFactory(option));
  setUpClientTLS(option);

  RequestGroupMan& queue = engine_->getRequestGroupMan();
  if (!option.blank(PREF_SERVER_STAT_IF)) {
    queue.loadServerStat(option.get(PREF_SERVER_STAT_IF));
    // Follows the load, so that entries too old by the timeout are dropped from what was just
    // read.
    queue.removeStaleServerStat(std::chrono::seconds(option.getAsInt(PREF_SERVER_STAT_TIMEOUT)));
  }
  engine_->setStatCalc(makeStatCalc(option));
  if (uriListParser_) {
    queue.setUriListParser(std::move(uriListParser_));
  }
  // Comes near the end, after the steps that throw on bad TLS options or fail to build the engine.
  if (useSignalHandler_) {
    setupSignalHandlers();
  }
  queue.getNetStat().downloadStart();
}

// Closes and saves first, then writes the optional files, prints the table and works out the code.
// The session file is written after the results are shown, and the notifier goes last, so events
// raised by the earlier steps still find their listeners.
error_code::Value MultiUrlRequestInfo::getResult()
{
  const Option& option = *option_;
  RequestGroupMan& queue = engine_->getRequestGroupMan();
  // Downloads are still active when the loop was abandoned, or left by an exception.
  queue.closeFile();
  queue.save();

  if (!option.blank(PREF_SAVE_COOKIES)) {
    engine_->getCookieStorage().saveNsFormat(option.get(PREF_SAVE_COOKIES));
  }
  if (!option.blank(PREF_SERVER_STAT_OF)) {
    queue.saveServerStat(option.get(PREF_SERVER_STAT_OF));
  }
  // Quiet mode suppresses the table whatever style is asked for; "full" selects a row for each
  // file, and other values the short form.
  if (const std::string& table = option.get(PREF_DOWNLOAD_RESULT);
      !option.getAsBool(PREF_QUIET) && table != KV_V_HIDE) {
    queue.showDownloadResults(*global::cout(), table == KV_V_FULL);
    global::cout()->flush();
  }
  error_code::Value result = error_code::FINISHED;
  // The code stays FINISHED unless some download did not complete; only then is the hint about
  // resuming printed.
  if (const DownloadStat stat = queue.getDownloadStat(); !stat.allCompleted()) {
    printMessageForContinue();
    result = resultCodeOf(stat);
  }
  if (!option.blank(PREF_SAVE_SESSION)) {
    saveSession(queue, option.get(PREF_SAVE_SESSION));
  }
  notifier_.reset();
  return result;
}

void MultiUrlRequestInfo::printMessageForContinue() const
{
  if (option_->getAsBool(PREF_QUIET)) {
    return;
  }
  global::cout()->printf("\n%s\n%s\n",
                         _("korvo will resume download if the transfer is restarted."),
                         _("If there are any errors, then see the log file. See '-l' option in "
                           "help/man page for details."));
}

// Blocks until the loop ends. A failed setup returns at once, without getResult(), as there may be
// no engine to ask.
error_code::Value MultiUrlRequestInfo::execute()
{
  if (prepare() != 0) {
    return error_code::UNKNOWN_ERROR;
  }
  bool loopFailed = false;
  try {
    engine_->run();
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
    // Remembered rather than returned, so that getResult() still saves and reports.
    loopFailed = true;
  }
  const error_code::Value result = getResult();
  // Handlers stay installed while the results are saved, and are removed only afterwards.
  if (useSignalHandler_) {
    resetSignalHandlers();
  }
  // Downloads that were still waiting do not show in the result.
  return loopFailed && result == error_code::FINISHED ? error_code::UNKNOWN_ERROR : result;
}

} // namespace korvo
