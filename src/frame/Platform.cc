/*
 * Brings the process-wide state up and down as a unit: translations, OpenSSL providers and c-ares.
 * The optional that holds the providers doubles as the set-up flag, so setUp() engages it,
 * tearDown() empties it, and both ask isInitialized() first to make a repeated call a no-op that
 * returns false.
 */
#include "frame/Platform.h"

#include <ares.h>
#include <libintl.h>
#include <openssl/provider.h>

#include <clocale>
#include <optional>

#include "core/CHandle.h"
#include "core/Exception.h"
#include "core/Immortal.h"
#include "core/io/OutputFile.h"
#include "core/io/console.h"
#include "core/text/fmt.h"
#include "net/socket/SocketCore.h"
#include "options/OptionParser.h"

namespace korvo {

namespace {

constexpr const char* LOCALE_DIR = "/usr/local/share/locale";

using Provider = CHandle<OSSL_PROVIDER, OSSL_PROVIDER_unload>;

Provider loadProvider(const char* name)
{
  // With the fallback retained, a host's own use of OpenSSL still works after we have unloaded.
  Provider provider(OSSL_PROVIDER_try_load(nullptr, name, 1));
  if (!provider) {
    throw DlAbortEx(fmt("OSSL_PROVIDER_load '%s' failed.", name));
  }
  return provider;
}

// Members load in declaration order. If the second load throws, the first is unloaded and the
// optional stays empty, which is what lets setUp() be tried again.
struct Providers {
  /// For the RC4 of BitTorrent's stream encryption.
  Provider legacy = loadProvider("legacy");
  Provider standard = loadProvider("default");
};

/// Engaged exactly while the process is set up.
std::optional<Providers>& providers() noexcept
{
  static Immortal<std::optional<Providers>> instance;
  return *instance;
}

void setUpTranslation()
{
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(TEXT_DOMAIN, LOCALE_DIR);
  textdomain(TEXT_DOMAIN);
}

} // namespace

bool Platform::setUp()
{
  if (isInitialized()) {
    return false;
  }
  setUpTranslation();
  providers().emplace();
  // A resolver failure is printed but not fatal: the providers are engaged by now, so the process
  // counts as set up.
  if (const int status = ares_library_init(ARES_LIB_INIT_ALL); status != ARES_SUCCESS) {
    global::cerr()->printf("ares_library_init() failed:%s\n", ares_strerror(status));
  }
  return true;
}

bool Platform::tearDown() noexcept
{
  if (!isInitialized()) {
    return false;
  }
  // The shared TLS contexts are cleared while the providers are still loaded.
  SocketCore::setClientTLSContext(nullptr);
  SocketCore::setServerTLSContext(nullptr);
  providers().reset();
  ares_library_cleanup();
  OptionParser::deleteInstance();
  return true;
}

bool Platform::isInitialized() noexcept
{
  return providers().has_value();
}

} // namespace korvo
