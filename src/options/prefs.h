/*
 * Defines every option once, in a macro list that is expanded three times: into an enum of ids,
 * into a table of names and ids, and into one pointer constant per option. Since all three come
 * from the same list, an id is also the index of its table row, and each PREF_ constant points to
 * its own row. Code can therefore pass options around as pointers and compare them by address,
 * while i2p() and k2p() get the same pointers from an id or a name. The string constants at the
 * end are shared spellings for option values.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvo {

/// The identity of an option. There is one constant object for each, so addresses compare.
struct Pref {
  /// As users write it, without dashes in front.
  const char* name;
  /// Dense, below option::countOption(). 0 stands for "no such option" and has the empty name.
  size_t id;
};

using PrefPtr = const Pref*;

// Every option, in the order of the ids, which is also that of the help text and the session file.
#define KORVO_FOR_EACH_PREF(X)                                                                     \
  X(PREF_VERSION, "version")                                                                       \
  X(PREF_HELP, "help")                                                                             \
  X(PREF_TIMEOUT, "timeout")                                                                       \
  X(PREF_DNS_TIMEOUT, "dns-timeout")                                                               \
  X(PREF_CONNECT_TIMEOUT, "connect-timeout")                                                       \
  X(PREF_MAX_TRIES, "max-tries")                                                                   \
  X(PREF_AUTO_SAVE_INTERVAL, "auto-save-interval")                                                 \
  X(PREF_LOG, "log")                                                                               \
  X(PREF_DIR, "dir")                                                                               \
  X(PREF_OUT, "out")                                                                               \
  X(PREF_SPLIT, "split")                                                                           \
  X(PREF_DAEMON, "daemon")                                                                         \
  X(PREF_REFERER, "referer")                                                                       \
  X(PREF_LOWEST_SPEED_LIMIT, "lowest-speed-limit")                                                 \
  X(PREF_PIECE_LENGTH, "piece-length")                                                             \
  X(PREF_MAX_OVERALL_DOWNLOAD_LIMIT, "max-overall-download-limit")                                 \
  X(PREF_MAX_DOWNLOAD_LIMIT, "max-download-limit")                                                 \
  X(PREF_STARTUP_IDLE_TIME, "startup-idle-time")                                                   \
  X(PREF_FILE_ALLOCATION, "file-allocation")                                                       \
  X(PREF_NO_FILE_ALLOCATION_LIMIT, "no-file-allocation-limit")                                     \
  X(PREF_ALLOW_OVERWRITE, "allow-overwrite")                                                       \
  X(PREF_REALTIME_CHUNK_CHECKSUM, "realtime-chunk-checksum")                                       \
  X(PREF_CHECK_INTEGRITY, "check-integrity")                                                       \
  X(PREF_NETRC_PATH, "netrc-path")                                                                 \
  X(PREF_CONTINUE, "continue")                                                                     \
  X(PREF_NO_NETRC, "no-netrc")                                                                     \
  X(PREF_MAX_DOWNLOADS, "max-downloads")                                                           \
  X(PREF_INPUT_FILE, "input-file")                                                                 \
  X(PREF_DEFERRED_INPUT, "deferred-input")                                                         \
  X(PREF_MAX_CONCURRENT_DOWNLOADS, "max-concurrent-downloads")                                     \
  X(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS, "optimize-concurrent-downloads")                           \
  X(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFA, "optimize-concurrent-downloads-coeffA")             \
  X(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFB, "optimize-concurrent-downloads-coeffB")             \
  X(PREF_FORCE_SEQUENTIAL, "force-sequential")                                                     \
  X(PREF_AUTO_FILE_RENAMING, "auto-file-renaming")                                                 \
  X(PREF_PARAMETERIZED_URI, "parameterized-uri")                                                   \
  X(PREF_ALLOW_PIECE_LENGTH_CHANGE, "allow-piece-length-change")                                   \
  X(PREF_NO_CONF, "no-conf")                                                                       \
  X(PREF_CONF_PATH, "conf-path")                                                                   \
  X(PREF_STOP, "stop")                                                                             \
  X(PREF_QUIET, "quiet")                                                                           \
  X(PREF_ASYNC_DNS, "async-dns")                                                                   \
  X(PREF_SUMMARY_INTERVAL, "summary-interval")                                                     \
  X(PREF_LOG_LEVEL, "log-level")                                                                   \
  X(PREF_CONSOLE_LOG_LEVEL, "console-log-level")                                                   \
  X(PREF_URI_SELECTOR, "uri-selector")                                                             \
  X(PREF_SERVER_STAT_TIMEOUT, "server-stat-timeout")                                               \
  X(PREF_SERVER_STAT_IF, "server-stat-if")                                                         \
  X(PREF_SERVER_STAT_OF, "server-stat-of")                                                         \
  X(PREF_REMOTE_TIME, "remote-time")                                                               \
  X(PREF_MAX_FILE_NOT_FOUND, "max-file-not-found")                                                 \
  X(PREF_EVENT_POLL, "event-poll")                                                                 \
  X(PREF_ENABLE_RPC, "enable-rpc")                                                                 \
  X(PREF_RPC_LISTEN_PORT, "rpc-listen-port")                                                       \
  X(PREF_RPC_USER, "rpc-user")                                                                     \
  X(PREF_RPC_PASSWD, "rpc-passwd")                                                                 \
  X(PREF_RPC_MAX_REQUEST_SIZE, "rpc-max-request-size")                                             \
  X(PREF_RPC_LISTEN_ALL, "rpc-listen-all")                                                         \
  X(PREF_RPC_ALLOW_ORIGIN_ALL, "rpc-allow-origin-all")                                             \
  X(PREF_RPC_CERTIFICATE, "rpc-certificate")                                                       \
  X(PREF_RPC_PRIVATE_KEY, "rpc-private-key")                                                       \
  X(PREF_RPC_SECURE, "rpc-secure")                                                                 \
  X(PREF_RPC_SAVE_UPLOAD_METADATA, "rpc-save-upload-metadata")                                     \
  X(PREF_DRY_RUN, "dry-run")                                                                       \
  X(PREF_REUSE_URI, "reuse-uri")                                                                   \
  X(PREF_ON_DOWNLOAD_START, "on-download-start")                                                   \
  X(PREF_ON_DOWNLOAD_PAUSE, "on-download-pause")                                                   \
  X(PREF_ON_DOWNLOAD_STOP, "on-download-stop")                                                     \
  X(PREF_ON_DOWNLOAD_COMPLETE, "on-download-complete")                                             \
  X(PREF_ON_DOWNLOAD_ERROR, "on-download-error")                                                   \
  X(PREF_INTERFACE, "interface")                                                                   \
  X(PREF_MULTIPLE_INTERFACE, "multiple-interface")                                                 \
  X(PREF_DISABLE_IPV6, "disable-ipv6")                                                             \
  X(PREF_HUMAN_READABLE, "human-readable")                                                         \
  X(PREF_REMOVE_CONTROL_FILE, "remove-control-file")                                               \
  X(PREF_ALWAYS_RESUME, "always-resume")                                                           \
  X(PREF_MAX_RESUME_FAILURE_TRIES, "max-resume-failure-tries")                                     \
  X(PREF_SAVE_SESSION, "save-session")                                                             \
  X(PREF_MAX_CONNECTION_PER_SERVER, "max-connection-per-server")                                   \
  X(PREF_MIN_SPLIT_SIZE, "min-split-size")                                                         \
  X(PREF_CONDITIONAL_GET, "conditional-get")                                                       \
  X(PREF_SELECT_LEAST_USED_HOST, "select-least-used-host")                                         \
  X(PREF_ENABLE_ASYNC_DNS6, "enable-async-dns6")                                                   \
  X(PREF_MAX_DOWNLOAD_RESULT, "max-download-result")                                               \
  X(PREF_RETRY_WAIT, "retry-wait")                                                                 \
  X(PREF_ASYNC_DNS_SERVER, "async-dns-server")                                                     \
  X(PREF_SHOW_CONSOLE_READOUT, "show-console-readout")                                             \
  X(PREF_STREAM_PIECE_SELECTOR, "stream-piece-selector")                                           \
  X(PREF_TRUNCATE_CONSOLE_READOUT, "truncate-console-readout")                                     \
  X(PREF_PAUSE, "pause")                                                                           \
  X(PREF_DOWNLOAD_RESULT, "download-result")                                                       \
  X(PREF_HASH_CHECK_ONLY, "hash-check-only")                                                       \
  X(PREF_CHECKSUM, "checksum")                                                                     \
  X(PREF_STOP_WITH_PROCESS, "stop-with-process")                                                   \
  X(PREF_ENABLE_MMAP, "enable-mmap")                                                               \
  X(PREF_FORCE_SAVE, "force-save")                                                                 \
  X(PREF_SAVE_NOT_FOUND, "save-not-found")                                                         \
  X(PREF_DISK_CACHE, "disk-cache")                                                                 \
  X(PREF_GID, "gid")                                                                               \
  X(PREF_SAVE_SESSION_INTERVAL, "save-session-interval")                                           \
  X(PREF_ENABLE_COLOR, "enable-color")                                                             \
  X(PREF_RPC_SECRET, "rpc-secret")                                                                 \
  X(PREF_DSCP, "dscp")                                                                             \
  X(PREF_PAUSE_METADATA, "pause-metadata")                                                         \
  X(PREF_RLIMIT_NOFILE, "rlimit-nofile")                                                           \
  X(PREF_MIN_TLS_VERSION, "min-tls-version")                                                       \
  X(PREF_SOCKET_RECV_BUFFER_SIZE, "socket-recv-buffer-size")                                       \
  X(PREF_MAX_MMAP_LIMIT, "max-mmap-limit")                                                         \
  X(PREF_STDERR, "stderr")                                                                         \
  X(PREF_KEEP_UNFINISHED_DOWNLOAD_RESULT, "keep-unfinished-download-result")                       \
  X(PREF_FTP_USER, "ftp-user")                                                                     \
  X(PREF_FTP_PASSWD, "ftp-passwd")                                                                 \
  X(PREF_FTP_TYPE, "ftp-type")                                                                     \
  X(PREF_FTP_PASV, "ftp-pasv")                                                                     \
  X(PREF_FTP_REUSE_CONNECTION, "ftp-reuse-connection")                                             \
  X(PREF_SSH_HOST_KEY_MD, "ssh-host-key-md")                                                       \
  X(PREF_HTTP_USER, "http-user")                                                                   \
  X(PREF_HTTP_PASSWD, "http-passwd")                                                               \
  X(PREF_USER_AGENT, "user-agent")                                                                 \
  X(PREF_LOAD_COOKIES, "load-cookies")                                                             \
  X(PREF_SAVE_COOKIES, "save-cookies")                                                             \
  X(PREF_ENABLE_HTTP_KEEP_ALIVE, "enable-http-keep-alive")                                         \
  X(PREF_ENABLE_HTTP_PIPELINING, "enable-http-pipelining")                                         \
  X(PREF_MAX_HTTP_PIPELINING, "max-http-pipelining")                                               \
  X(PREF_HEADER, "header")                                                                         \
  X(PREF_CERTIFICATE, "certificate")                                                               \
  X(PREF_PRIVATE_KEY, "private-key")                                                               \
  X(PREF_CA_CERTIFICATE, "ca-certificate")                                                         \
  X(PREF_CHECK_CERTIFICATE, "check-certificate")                                                   \
  X(PREF_USE_HEAD, "use-head")                                                                     \
  X(PREF_HTTP_AUTH_CHALLENGE, "http-auth-challenge")                                               \
  X(PREF_HTTP_NO_CACHE, "http-no-cache")                                                           \
  X(PREF_HTTP_ACCEPT_GZIP, "http-accept-gzip")                                                     \
  X(PREF_CONTENT_DISPOSITION_DEFAULT_UTF8, "content-disposition-default-utf8")                     \
  X(PREF_NO_WANT_DIGEST_HEADER, "no-want-digest-header")                                           \
  X(PREF_HTTP_PROXY, "http-proxy")                                                                 \
  X(PREF_HTTPS_PROXY, "https-proxy")                                                               \
  X(PREF_FTP_PROXY, "ftp-proxy")                                                                   \
  X(PREF_ALL_PROXY, "all-proxy")                                                                   \
  X(PREF_NO_PROXY, "no-proxy")                                                                     \
  X(PREF_PROXY_METHOD, "proxy-method")                                                             \
  X(PREF_HTTP_PROXY_USER, "http-proxy-user")                                                       \
  X(PREF_HTTP_PROXY_PASSWD, "http-proxy-passwd")                                                   \
  X(PREF_HTTPS_PROXY_USER, "https-proxy-user")                                                     \
  X(PREF_HTTPS_PROXY_PASSWD, "https-proxy-passwd")                                                 \
  X(PREF_FTP_PROXY_USER, "ftp-proxy-user")                                                         \
  X(PREF_FTP_PROXY_PASSWD, "ftp-proxy-passwd")                                                     \
  X(PREF_ALL_PROXY_USER, "all-proxy-user")                                                         \
  X(PREF_ALL_PROXY_PASSWD, "all-proxy-passwd")                                                     \
  X(PREF_PEER_CONNECTION_TIMEOUT, "peer-connection-timeout")                                       \
  X(PREF_BT_TIMEOUT, "bt-timeout")                                                                 \
  X(PREF_BT_REQUEST_TIMEOUT, "bt-request-timeout")                                                 \
  X(PREF_SHOW_FILES, "show-files")                                                                 \
  X(PREF_MAX_OVERALL_UPLOAD_LIMIT, "max-overall-upload-limit")                                     \
  X(PREF_MAX_UPLOAD_LIMIT, "max-upload-limit")                                                     \
  X(PREF_TORRENT_FILE, "torrent-file")                                                             \
  X(PREF_LISTEN_PORT, "listen-port")                                                               \
  X(PREF_FOLLOW_TORRENT, "follow-torrent")                                                         \
  X(PREF_SELECT_FILE, "select-file")                                                               \
  X(PREF_SEED_TIME, "seed-time")                                                                   \
  X(PREF_SEED_RATIO, "seed-ratio")                                                                 \
  X(PREF_BT_KEEP_ALIVE_INTERVAL, "bt-keep-alive-interval")                                         \
  X(PREF_PEER_ID_PREFIX, "peer-id-prefix")                                                         \
  X(PREF_PEER_AGENT, "peer-agent")                                                                 \
  X(PREF_ENABLE_PEER_EXCHANGE, "enable-peer-exchange")                                             \
  X(PREF_ENABLE_DHT, "enable-dht")                                                                 \
  X(PREF_DHT_LISTEN_ADDR, "dht-listen-addr")                                                       \
  X(PREF_DHT_LISTEN_PORT, "dht-listen-port")                                                       \
  X(PREF_DHT_ENTRY_POINT_HOST, "dht-entry-point-host")                                             \
  X(PREF_DHT_ENTRY_POINT_PORT, "dht-entry-point-port")                                             \
  X(PREF_DHT_ENTRY_POINT, "dht-entry-point")                                                       \
  X(PREF_DHT_FILE_PATH, "dht-file-path")                                                           \
  X(PREF_ENABLE_DHT6, "enable-dht6")                                                               \
  X(PREF_DHT_LISTEN_ADDR6, "dht-listen-addr6")                                                     \
  X(PREF_DHT_ENTRY_POINT_HOST6, "dht-entry-point-host6")                                           \
  X(PREF_DHT_ENTRY_POINT_PORT6, "dht-entry-point-port6")                                           \
  X(PREF_DHT_ENTRY_POINT6, "dht-entry-point6")                                                     \
  X(PREF_DHT_FILE_PATH6, "dht-file-path6")                                                         \
  X(PREF_BT_MIN_CRYPTO_LEVEL, "bt-min-crypto-level")                                               \
  X(PREF_BT_REQUIRE_CRYPTO, "bt-require-crypto")                                                   \
  X(PREF_BT_REQUEST_PEER_SPEED_LIMIT, "bt-request-peer-speed-limit")                               \
  X(PREF_BT_MAX_OPEN_FILES, "bt-max-open-files")                                                   \
  X(PREF_BT_SEED_UNVERIFIED, "bt-seed-unverified")                                                 \
  X(PREF_BT_HASH_CHECK_SEED, "bt-hash-check-seed")                                                 \
  X(PREF_BT_MAX_PEERS, "bt-max-peers")                                                             \
  X(PREF_BT_EXTERNAL_IP, "bt-external-ip")                                                         \
  X(PREF_INDEX_OUT, "index-out")                                                                   \
  X(PREF_BT_TRACKER_INTERVAL, "bt-tracker-interval")                                               \
  X(PREF_BT_STOP_TIMEOUT, "bt-stop-timeout")                                                       \
  X(PREF_BT_PRIORITIZE_PIECE, "bt-prioritize-piece")                                               \
  X(PREF_BT_SAVE_METADATA, "bt-save-metadata")                                                     \
  X(PREF_BT_METADATA_ONLY, "bt-metadata-only")                                                     \
  X(PREF_BT_ENABLE_LPD, "bt-enable-lpd")                                                           \
  X(PREF_BT_LPD_INTERFACE, "bt-lpd-interface")                                                     \
  X(PREF_BT_TRACKER_TIMEOUT, "bt-tracker-timeout")                                                 \
  X(PREF_BT_TRACKER_CONNECT_TIMEOUT, "bt-tracker-connect-timeout")                                 \
  X(PREF_DHT_MESSAGE_TIMEOUT, "dht-message-timeout")                                               \
  X(PREF_ON_BT_DOWNLOAD_COMPLETE, "on-bt-download-complete")                                       \
  X(PREF_BT_TRACKER, "bt-tracker")                                                                 \
  X(PREF_BT_EXCLUDE_TRACKER, "bt-exclude-tracker")                                                 \
  X(PREF_BT_REMOVE_UNSELECTED_FILE, "bt-remove-unselected-file")                                   \
  X(PREF_BT_DETACH_SEED_ONLY, "bt-detach-seed-only")                                               \
  X(PREF_BT_FORCE_ENCRYPTION, "bt-force-encryption")                                               \
  X(PREF_BT_ENABLE_HOOK_AFTER_HASH_CHECK, "bt-enable-hook-after-hash-check")                       \
  X(PREF_BT_LOAD_SAVED_METADATA, "bt-load-saved-metadata")                                         \
  X(PREF_METALINK_FILE, "metalink-file")                                                           \
  X(PREF_METALINK_VERSION, "metalink-version")                                                     \
  X(PREF_METALINK_LANGUAGE, "metalink-language")                                                   \
  X(PREF_METALINK_OS, "metalink-os")                                                               \
  X(PREF_METALINK_LOCATION, "metalink-location")                                                   \
  X(PREF_FOLLOW_METALINK, "follow-metalink")                                                       \
  X(PREF_METALINK_PREFERRED_PROTOCOL, "metalink-preferred-protocol")                               \
  X(PREF_METALINK_ENABLE_UNIQUE_PROTOCOL, "metalink-enable-unique-protocol")                       \
  X(PREF_METALINK_BASE_URI, "metalink-base-uri")

namespace option {

namespace detail {

// Turns PREF_DIR into the enumerator ID_PREF_DIR. The name is not used here, but the parameter is
// needed because the list passes two arguments to whatever macro it is given. The comma belongs to
// the macro because the list itself has no separators between its entries.
#define KORVO_PREF_ID(constant, name) ID_##constant,
// ID_NONE is 0, so the list starts at 1: PREF_VERSION is 1, PREF_HELP is 2, PREF_DIR is 9 and the
// last entry, PREF_METALINK_BASE_URI, is 214. ID_COUNT follows with 215. The underlying type holds
// at most 255, which leaves room for 40 more options; beyond that the enum no longer compiles and
// needs a wider type. An entry put in the middle of the list shifts the ids of all entries after
// it, so the numbers must not be stored or exchanged between builds. The name is the stable key.
enum PrefId : uint8_t { ID_NONE, KORVO_FOR_EACH_PREF(KORVO_PREF_ID) ID_COUNT };
#undef KORVO_PREF_ID

// Builds one table row, for example {"dir", ID_PREF_DIR}. The row takes its id from the enum
// instead of counting by itself, so name and id come from the same list entry and cannot be paired
// wrongly. The comma after the last row is allowed in an initializer.
#define KORVO_PREF_ROW(constant, name) {name, ID_##constant},
// The first row is written by hand to fill index 0, the place of ID_NONE. Without it every row
// would sit one place below its id, with PREF_VERSION, id 1, at index 0. Both i2p() and the PREF_
// constants rely on PREFS[id].id being id. The array must stay inline: a namespace-scope constant
// is otherwise private to each source file, so the same option would have several addresses and
// comparing pointers would fail across files. The names are string literals and so live as long as
// the program.
inline constexpr Pref PREFS[] = {{"", ID_NONE}, KORVO_FOR_EACH_PREF(KORVO_PREF_ROW)};
#undef KORVO_PREF_ROW

} // namespace detail

/// The number of ids, 0 included.
[[nodiscard]] constexpr size_t countOption() noexcept
{
  // As a constant expression this can size arrays, such as the handler table in OptionParser,
  // which an id then indexes without any offset. The value is one more than the number of real
  // options, 215 for 214 of them. A loop from 0 thus also meets the nameless entry, and one that
  // wants real options only has to start at 1.
  return detail::ID_COUNT;
}

/// `id` must be below countOption().
[[nodiscard]] PrefPtr i2p(size_t id) noexcept;

/// The option of exactly that name, or else the one of id 0. Never null.
[[nodiscard]] PrefPtr k2p(std::string_view name);

} // namespace option

// For PREF_DIR this gives a constant that holds the address of PREFS[9]. The address of a static
// object is a constant expression, so these pointers are ready before any dynamic initialization
// runs, and other static tables can use them, as the one of proxy variables does. The pointer
// itself is constant as well as the object, so a PREF_ name cannot be made to refer to another
// option.
#define KORVO_PREF_CONSTANT(constant, name)                                                        \
  inline constexpr PrefPtr constant = &option::detail::PREFS[option::detail::ID_##constant];
// Expanded outside the option namespace, so that code in korvo can write PREF_DIR without a
// qualifier. No semicolon follows, since each expansion brings its own. This has to be the last
// use of the list, because the macro is undefined right after it. Code elsewhere that must visit
// every option goes through the ids with i2p() and countOption() instead. A new option needs just
// one new entry in the list to get its id, row and constant, but parsing it also takes a handler.
KORVO_FOR_EACH_PREF(KORVO_PREF_CONSTANT)
#undef KORVO_PREF_CONSTANT
#undef KORVO_FOR_EACH_PREF

// The words that option values are compared with.
inline constexpr std::string_view KV_V_TRUE = "true";
// Comparing string views is exact and respects case, so "False" and "false " are both different
// from this word.
inline constexpr std::string_view KV_V_FALSE = "false";
// This is the literal word. The default value of an option is something else and comes from its
// handler, through getDefaultValue().
inline constexpr std::string_view KV_V_DEFAULT = "default";
// An ordinary word of four letters, not the empty string. A test for an empty value does not match
// it.
inline constexpr std::string_view V_NONE = "none";
inline constexpr std::string_view V_MEM = "mem";
inline constexpr std::string_view KV_V_FULL = "full";
inline constexpr std::string_view KV_V_HIDE = "hide";
inline constexpr std::string_view KV_V_GEOM = "geom";
// Ends in "alloc", as "falloc" does, so only a comparison of the whole word tells the two apart.
inline constexpr std::string_view V_PREALLOC = "prealloc";
inline constexpr std::string_view V_FALLOC = "falloc";
inline constexpr std::string_view V_TRUNC = "trunc";
// These five words carry no rank. Compared with "<" they sort as debug, error, info, notice, warn,
// which is not the order of the declarations, so a level has to be mapped to a number before it
// can be compared with another.
inline constexpr std::string_view V_DEBUG = "debug";
inline constexpr std::string_view V_INFO = "info";
inline constexpr std::string_view V_NOTICE = "notice";
// The short form is the one that counts: "warning" begins with this word but is not equal to it.
inline constexpr std::string_view V_WARN = "warn";
inline constexpr std::string_view V_ERROR = "error";
// Written as one word, unlike option names, which join their parts with dashes. "in-order" does
// not match.
inline constexpr std::string_view V_INORDER = "inorder";
inline constexpr std::string_view KV_V_RANDOM = "random";
inline constexpr std::string_view V_FEEDBACK = "feedback";
inline constexpr std::string_view V_ADAPTIVE = "adaptive";
// Contains "poll", the next word. A search for a substring would take one for the other, so values
// must be compared as a whole.
inline constexpr std::string_view V_EPOLL = "epoll";
inline constexpr std::string_view V_POLL = "poll";
// Also the beginning of some option names, such as "select-file". Values and names are separate
// sets of words, and k2p("select") finds no option.
inline constexpr std::string_view V_SELECT = "select";
inline constexpr std::string_view V_BINARY = "binary";
inline constexpr std::string_view V_ASCII = "ascii";
inline constexpr std::string_view V_GET = "get";
inline constexpr std::string_view V_TUNNEL = "tunnel";
inline constexpr std::string_view V_PLAIN = "plain";
inline constexpr std::string_view V_ARC4 = "arc4";
// A prefix of "https". A test with starts_with() would accept both words, so the comparison must
// cover the whole value.
inline constexpr std::string_view V_HTTP = "http";
inline constexpr std::string_view V_HTTPS = "https";
inline constexpr std::string_view V_FTP = "ftp";
// The mixed case is part of the word, so "tlsv1.1" is not equal to it. These three words differ
// only in their last digit and therefore also sort by version as plain text. That would stop
// working with a two-digit minor number, since "TLSv1.10" sorts before "TLSv1.2".
inline constexpr std::string_view KV_V_TLS11 = "TLSv1.1";
inline constexpr std::string_view KV_V_TLS12 = "TLSv1.2";
// Like the words above, this views a whole string literal. Its data() therefore ends in a null
// character and can be passed to a C function, which is not true of string views in general.
inline constexpr std::string_view KV_V_TLS13 = "TLSv1.3";

} // namespace korvo
