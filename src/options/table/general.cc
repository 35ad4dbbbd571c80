/*
 * Supplies the rows that are not tied to one protocol: files and disk space, logging, the console,
 * sessions, hooks, limits on speed and number, and process settings. As in the other tables, a row
 * only describes an option, and its kind makes the handler later, when it is called with traits.
 * Some defaults and help values depend on the running system or on other definitions, such as the
 * current directory, the configuration path and the list of help tags. These are evaluated once
 * per call, while the vector is being built. Rows are kept in the order of their preference names.
 */
#include "core/bytes.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/text/fmt.h"
#include "options/table/OptionRow.h"

namespace korvo::option_table {

// The default of --dir is the working directory at the moment of this call, so call it before
// anything changes directory, as --daemon does by moving to \"/\". Defaults are text even for
// numbers: --max-mmap-limit gets \"9223372036854775807\", which in practice is no limit. The
// vector copies its rows out of an initializer list, so everything in a row, the kind included,
// must be copyable. Flags differ between similar rows: --pause has only NEW, whereas
// --pause-metadata has UNLESS_ACTIVE. --conf-path uses text() and so gets DefaultOptionHandler,
// not the path handler that --save-session has.
std::vector<OptionRow> generalOptions()
{
  // Shared by --console-log-level and --log-level so that both accept the same five words. Each
  // row receives its own copy of the kind, and so makes its own handler. Only the defaults differ,
  // \"notice\" for the console and \"debug\" for the file, and each must be one of these words.
  // The words run from the most detailed level to the most severe, which is the order behind
  // \"LEVEL and above\" in the help.
  const Kind logLevel = oneOf({V_DEBUG, V_INFO, V_NOTICE, V_WARN, V_ERROR});
  // clang-format off
  return {
      {PREF_ALLOW_OVERWRITE, 0, boolean(), "false", ADVANCED | FILES, UNLESS_ACTIVE,
       "--allow-overwrite[=true|false]",
       _("Download a file again from the start if it exists but its control file does not. See "
         "also --auto-file-renaming.")},
      {PREF_ALLOW_PIECE_LENGTH_CHANGE, 0, boolean(), "false", ADVANCED, UNLESS_ACTIVE,
       "--allow-piece-length-change[=true|false]",
       _("Go on, losing some of the progress made, if a download's piece length differs from "
         "the one in its control file. If false, such a download is aborted.")},
      {PREF_ALWAYS_RESUME, 0, boolean(), "true", ADVANCED | HTTP | FTP, UNLESS_ACTIVE,
       "--always-resume[=true|false]",
       _("Abort a download that cannot be resumed. If false, start it again from the beginning "
         "once none of its URIs can resume it, or once as many as --max-resume-failure-tries "
         "have failed to.")},
      {PREF_ASYNC_DNS, 0, boolean(), "true", ADVANCED, UNLESS_ACTIVE,
       "--async-dns[=true|false]",
       _("Resolve host names without holding up other transfers.")},
      {PREF_ASYNC_DNS_SERVER, 0, text(), NO_DEFAULT_VALUE, ADVANCED, FIXED,
       "--async-dns-server=IPADDRESS[,...]",
       _("Have the asynchronous resolver ask these DNS servers, not those of the system's "
         "configuration. Give IPv4 or IPv6 addresses, separated by commas.")},
      {PREF_AUTO_FILE_RENAMING, 0, boolean(), "true", ADVANCED | FILES, UNLESS_ACTIVE,
       "--auto-file-renaming[=true|false]",
       _("If the file exists already, save under another name, with a dot and a number from 1 "
         "to 9999 before the extension. HTTP(S) and FTP only.")},
      {PREF_AUTO_SAVE_INTERVAL, 0, number(0, 600), "60", ADVANCED, FIXED,
       "--auto-save-interval=SEC",
       _("Save the control files every SEC seconds. With 0, a control file is saved only when "
         "its download stops.")},
      {PREF_CHECK_INTEGRITY, 'V', boolean(), "false",
       BASIC | METALINK | BITTORRENT | FILES | CHECKSUM, UNLESS_ACTIVE,
       "-V, --check-integrity[=true|false]",
       _("Check the file on disk against its piece hashes or the hash of the whole file, and "
         "download damaged parts again. Works for BitTorrent, for Metalink with checksums, and "
         "for HTTP(S) and FTP with --checksum.")},
      {PREF_CONDITIONAL_GET, 0, boolean(), "false", ADVANCED | HTTP, UNLESS_ACTIVE,
       "--conditional-get[=true|false]",
       _("Download a file only if the local copy is older than the remote one.")},
      {PREF_CONF_PATH, 0, text(std::string(PATH_TO_FILE)), util::getConfigFile(), ADVANCED, FIXED,
       "--conf-path=PATH",
       _("Read the configuration from PATH.")},
      {PREF_CONSOLE_LOG_LEVEL, 0, logLevel, "notice", ADVANCED, FIXED,
       "--console-log-level=LEVEL",
       _("Show log messages of LEVEL and above on the console.")},
      {PREF_CONTINUE, 'c', boolean(), "false", BASIC | HTTP | FTP, UNLESS_ACTIVE,
       "-c, --continue[=true|false]",
       _("Continue a partial file that another program has written in order from its start. "
         "HTTP(S) and FTP only.")},
      {PREF_DAEMON, 'D', boolean(), "false", ADVANCED, FIXED,
       "-D, --daemon[=true|false]",
       _("Run in the background, with \"/\" as the working directory and the standard streams "
         "connected to \"/dev/null\".")},
      {PREF_DEFERRED_INPUT, 0, boolean(), "false", ADVANCED, FIXED,
       "--deferred-input[=true|false]",
       _("Read the entries of --input-file one by one as they are needed, not all at start-up. "
         "This saves memory with a long list. It is turned off by --save-session.")},
      {PREF_DIR, 'd', path(PATH_TO_DIR), File::getCurrentDir(), BASIC | FILES, UNLESS_ACTIVE,
       "-d, --dir=DIR",
       _("Store downloaded files in DIR.")},
      {PREF_DISABLE_IPV6, 0, boolean(), "false", ADVANCED, FIXED,
       "--disable-ipv6[=true|false]",
       _("Do not use IPv6.")},
      {PREF_DISK_CACHE, 0, unitNumber(0), "16M", ADVANCED, FIXED,
       "--disk-cache=SIZE",
       _("Collect up to SIZE bytes in memory, for all downloads together, before writing them "
         "to disk. 0 turns the cache off. SIZE may end in K or M.")},
      // Seconds that resolving a name may take.
      {PREF_DNS_TIMEOUT, 0, number(1, 60), "30", NO_TAGS, HIDDEN},
      {PREF_DOWNLOAD_RESULT, 0, oneOf({KV_V_DEFAULT, KV_V_FULL, KV_V_HIDE}), "default", ADVANCED,
       GLOBAL,
       "--download-result=OPT",
       _("Choose the table of results printed at the end. \"default\" shows each download's "
         "GID, status, average speed and the path or URI of its first file. \"full\" adds the "
         "progress and has a row for each file. \"hide\" prints no table.")},
      {PREF_DSCP, 0, number(0), "0", ADVANCED, FIXED,
       "--dscp=DSCP",
       _("Set this DSCP value in the outgoing IP packets of BitTorrent traffic.")},
      {PREF_ENABLE_ASYNC_DNS6, 0, deprecated(boolean()), NO_DEFAULT_VALUE, ADVANCED, UNLESS_ACTIVE,
       "--enable-async-dns6[=true|false]",
       _("Deprecated, and ignored with a warning. It used to turn on IPv6 in the asynchronous "
         "resolver.")},
      {PREF_ENABLE_COLOR, 0, boolean(), "true", ADVANCED, FIXED,
       "--enable-color[=true|false]",
       _("Use colour when printing to a terminal.")},
      {PREF_ENABLE_MMAP, 0, boolean(), "false", ADVANCED | EXPERIMENTAL, UNLESS_ACTIVE,
       "--enable-mmap[=true|false]",
       _("Write files by mapping them into memory. See also --max-mmap-limit.")},
      {PREF_EVENT_POLL, 0, oneOf({V_EPOLL, V_POLL, V_SELECT}), "epoll", ADVANCED, FIXED,
       "--event-poll=POLL",
       _("Choose the system call that waits for network events.")},
      {PREF_FILE_ALLOCATION, 'a', oneOf({V_NONE, V_PREALLOC, V_TRUNC, V_FALLOC}), "prealloc",
       BASIC | FILES, UNLESS_ACTIVE,
       "--file-allocation=METHOD",
       _("Choose how disk space is reserved before a download begins. \"none\" reserves "
         "nothing. \"prealloc\" reserves all of it, which may take a while for a large file. "
         "\"trunc\" only sets the file's length, with ftruncate. \"falloc\" reserves it with "
         "posix_fallocate, which is instant on most modern file systems.")},
      {PREF_FORCE_SAVE, 0, boolean(), "false", ADVANCED, ANY_TIME,
       "--force-save[=true|false]",
       _("Keep a download in the file of --save-session, and keep its control file, even when "
         "it is complete or was removed.")},
      {PREF_FORCE_SEQUENTIAL, 'Z', boolean(), "false", BASIC, FIXED,
       "-Z, --force-sequential[=true|false]",
       _("Take each URI on the command line as a download of its own, and fetch them one after "
         "another. Without this, they are mirrors of one file.")},
      {PREF_GID, 0, text(), NO_DEFAULT_VALUE, ADVANCED, NEW,
       "--gid=GID",
       _("Give the download this identifier: 16 hexadecimal digits, not all zeros, that no "
         "other download has.")},
      {PREF_HASH_CHECK_ONLY, 0, boolean(), "false",
       ADVANCED | METALINK | BITTORRENT | FILES | CHECKSUM, UNLESS_ACTIVE,
       "--hash-check-only[=true|false]",
       _("Stop after the check of --check-integrity, whether or not the download is complete.")},
      {PREF_HELP, 'h',
       text(joinHelpTags(ALL_TAGS).append(", ").append(STR_TAG_ALL), OptionHandler::ARG_OPTIONAL),
       "#basic", BASIC | HELP, FIXED,
       "-h, --help[=TAG|KEYWORD]",
       _("Print help and exit. A TAG, such as \"#http\", selects the options that have it, and "
         "\"#all\" selects all. A KEYWORD selects the options whose name contains it.")},
      {PREF_HUMAN_READABLE, 0, boolean(), "true", ADVANCED, FIXED,
       "--human-readable[=true|false]",
       _("Show sizes and speeds on the console with binary units, such as 1.2Ki and 3.4Mi.")},
      {PREF_INPUT_FILE, 'i', path({.possibleValues = PATH_TO_FILE_STDIN, .acceptStdin = true}),
       NO_DEFAULT_VALUE, BASIC, FIXED,
       "-i, --input-file=FILE",
       _("Download the URIs listed in FILE, or on the standard input if FILE is \"-\". Each "
         "line is one download, with its mirrors separated by tabs. Indented lines of the form "
         "name=value below it set options for that download.")},
      {PREF_INTERFACE, 0, text("interface, IP address, hostname"), NO_DEFAULT_VALUE, ADVANCED,
       FIXED,
       "--interface=INTERFACE",
       _("Bind sockets to INTERFACE, given by its name, an IP address or a host name.")},
      {PREF_KEEP_UNFINISHED_DOWNLOAD_RESULT, 0, boolean(), "true", ADVANCED, GLOBAL,
       "--keep-unfinished-download-result[=true|false]",
       _("Keep the results of unfinished downloads even beyond --max-download-result.")},
      {PREF_LOG, 'l', path(PATH_TO_FILE_STDOUT), NO_DEFAULT_VALUE, BASIC, GLOBAL,
       "-l, --log=LOG",
       _("Write the log to the file LOG, or to the standard output if LOG is \"-\".")},
      {PREF_LOG_LEVEL, 0, logLevel, "debug", ADVANCED, GLOBAL,
       "--log-level=LEVEL",
       _("Write messages of LEVEL and above to the file of --log.")},
      {PREF_MAX_CONCURRENT_DOWNLOADS, 'j', number(1), "5", BASIC, GLOBAL,
       "-j, --max-concurrent-downloads=N",
       _("Run at most N downloads at the same time. For the connections within one download, "
         "see --split.")},
      {PREF_MAX_CONNECTION_PER_SERVER, 'x', number(1, 16), "1", BASIC | HTTP | FTP, UNLESS_ACTIVE,
       "-x, --max-connection-per-server=NUM",
       _("Let each download open at most NUM connections to one server.")},
      {PREF_MAX_DOWNLOAD_LIMIT, 0, unitNumber(0), "0", HTTP | FTP | BITTORRENT, ANY_TIME,
       "--max-download-limit=SPEED",
       _("Limit each download to SPEED bytes per second. 0 means no limit. SPEED may end in K "
         "or M.")},
      {PREF_MAX_DOWNLOAD_RESULT, 0, number(0), "1000", ADVANCED, GLOBAL,
       "--max-download-result=NUM",
       _("Keep the results of at most NUM finished downloads in memory, dropping the oldest "
         "first. 0 keeps none.")},
      {PREF_MAX_MMAP_LIMIT, 0, unitNumber(0), std::to_string(INT64_MAX), ADVANCED, UNLESS_ACTIVE,
       "--max-mmap-limit=SIZE",
       _("Use --enable-mmap only for downloads whose files total at most SIZE bytes. SIZE may "
         "end in K or M.")},
      {PREF_MAX_OVERALL_DOWNLOAD_LIMIT, 0, unitNumber(0), "0", HTTP | FTP | BITTORRENT, GLOBAL,
       "--max-overall-download-limit=SPEED",
       _("Limit all downloads together to SPEED bytes per second. 0 means no limit. SPEED may "
         "end in K or M.")},
      {PREF_MAX_RESUME_FAILURE_TRIES, 0, number(0), "0", ADVANCED | HTTP | FTP, UNLESS_ACTIVE,
       "--max-resume-failure-tries=N",
       _("With --always-resume=false, start again from the beginning once N URIs have failed to "
         "resume the download. With 0, only once all have.")},
      {PREF_MIN_SPLIT_SIZE, 'k', unitNumber(1_MiB, 1_GiB), "20M", BASIC | HTTP | FTP,
       UNLESS_ACTIVE,
       "-k, --min-split-size=SIZE",
       _("Split a range of bytes between connections only if it is at least twice SIZE long. "
         "SIZE may end in K or M.")},
      {PREF_MIN_TLS_VERSION, 0, oneOf({KV_V_TLS11, KV_V_TLS12, KV_V_TLS13}), "TLSv1.2", ADVANCED,
       FIXED,
       "--min-tls-version=VERSION",
       _("Refuse versions of TLS older than VERSION.")},
      {PREF_MULTIPLE_INTERFACE, 0, text("interface, IP address, hostname"), NO_DEFAULT_VALUE,
       ADVANCED, FIXED,
       "--multiple-interface=INTERFACES",
       _("Spread connections over these interfaces, separated by commas. Ignored if --interface "
         "is given.")},
      {PREF_NO_CONF, 0, boolean(), "false", ADVANCED, FIXED,
       "--no-conf[=true|false]",
       _("Do not read the configuration file.")},
      {PREF_NO_FILE_ALLOCATION_LIMIT, 0, unitNumber(0), "5M", ADVANCED | FILES, UNLESS_ACTIVE,
       "--no-file-allocation-limit=SIZE",
       _("Reserve no disk space for files smaller than SIZE. SIZE may end in K or M.")},
      {PREF_ON_DOWNLOAD_COMPLETE, 0, path(PATH_TO_COMMAND), NO_DEFAULT_VALUE, ADVANCED | HOOK,
       FIXED,
       "--on-download-complete=COMMAND",
       _("Run COMMAND when a download completes. Its arguments are the download's GID, its "
         "number of files and the path of its first file.")},
      {PREF_ON_DOWNLOAD_ERROR, 0, path(PATH_TO_COMMAND), NO_DEFAULT_VALUE, ADVANCED | HOOK, FIXED,
       "--on-download-error=COMMAND",
       _("Run COMMAND when a download ends with an error. For its arguments, see "
         "--on-download-complete.")},
      {PREF_ON_DOWNLOAD_PAUSE, 0, path(PATH_TO_COMMAND), NO_DEFAULT_VALUE, ADVANCED | HOOK, FIXED,
       "--on-download-pause=COMMAND",
       _("Run COMMAND when a download is paused. For its arguments, see --on-download-complete.")},
      {PREF_ON_DOWNLOAD_START, 0, path(PATH_TO_COMMAND), NO_DEFAULT_VALUE, ADVANCED | HOOK, FIXED,
       "--on-download-start=COMMAND",
       _("Run COMMAND when a download starts. For its arguments, see --on-download-complete.")},
      {PREF_ON_DOWNLOAD_STOP, 0, path(PATH_TO_COMMAND), NO_DEFAULT_VALUE, ADVANCED | HOOK, FIXED,
       "--on-download-stop=COMMAND",
       _("Run COMMAND when a download stops, unless the command of --on-download-complete or "
         "--on-download-error runs instead. It gets the same arguments as those.")},
      {PREF_OPTIMIZE_CONCURRENT_DOWNLOADS, 0, optimizeConcurrentDownloads(), "false", ADVANCED,
       GLOBAL,
       "--optimize-concurrent-downloads[=true|false|A:B]",
       _("Adapt the number of downloads that run at the same time to the bandwidth observed: N "
         "= A + B log10(speed in Mbit/s). A value of the form A:B turns this on and sets the "
         "two coefficients.")},
      {PREF_PARAMETERIZED_URI, 'P', boolean(), "false", ADVANCED, NEW | GLOBAL,
       "-P, --parameterized-uri[=true|false]",
       _("Expand sets and sequences in URIs, as in http://{a,b,c}/file and "
         "http://host/image[000-100:2].img, where 2 is the step. Add -Z if the results are "
         "different files.")},
      {PREF_PAUSE, 0, boolean(), "false", ADVANCED | RPC, NEW,
       "--pause[=true|false]",
       _("Add new downloads in the paused state. Takes effect only with --enable-rpc.")},
      {PREF_PAUSE_METADATA, 0, boolean(), "false", ADVANCED | RPC, UNLESS_ACTIVE,
       "--pause-metadata[=true|false]",
       _("Pause the downloads that follow from a downloaded torrent file, Metalink file or "
         "magnet link. Takes effect only with --enable-rpc.")},
      {PREF_QUIET, 'q', boolean(), "false", ADVANCED, FIXED,
       "-q, --quiet[=true|false]",
       _("Print nothing on the console.")},
      {PREF_REALTIME_CHUNK_CHECKSUM, 0, boolean(), "true", METALINK | CHECKSUM, UNLESS_ACTIVE,
       "--realtime-chunk-checksum[=true|false]",
       _("Verify each chunk as soon as it has arrived, if the checksums of the chunks are "
         "known.")},
      {PREF_REMOVE_CONTROL_FILE, 0, boolean(), "false", ADVANCED, UNLESS_ACTIVE,
       "--remove-control-file[=true|false]",
       _("Remove the control file before the download starts.")},
      {PREF_RLIMIT_NOFILE, 0, number(1), "1024", ADVANCED, FIXED,
       "--rlimit-nofile=NUM",
       _("Raise the soft limit on open file descriptors to NUM. It is never lowered, and never "
         "raised above the hard limit.")},
      {PREF_SAVE_NOT_FOUND, 0, boolean(), "true", ADVANCED, ANY_TIME,
       "--save-not-found[=true|false]",
       _("Keep a download in the file of --save-session even when the server said that its file "
         "was not found.")},
      {PREF_SAVE_SESSION, 0, path(), NO_DEFAULT_VALUE, ADVANCED, GLOBAL,
       "--save-session=FILE",
       _("On exit, write the failed and unfinished downloads to FILE. Pass that to --input-file "
         "to take them up again.")},
      {PREF_SAVE_SESSION_INTERVAL, 0, number(0), "0", ADVANCED, FIXED,
       "--save-session-interval=SEC",
       _("Write the file of --save-session every SEC seconds. With 0, it is written only on "
         "exit.")},
      // Whether the choice of a URI avoids hosts that other downloads use.
      {PREF_SELECT_LEAST_USED_HOST, 0, boolean(OptionHandler::ARG_REQUIRED), "true", NO_TAGS,
       HIDDEN},
      {PREF_SHOW_CONSOLE_READOUT, 0, boolean(OptionHandler::ARG_REQUIRED), "true", ADVANCED, FIXED,
       "--show-console-readout[=true|false]",
       _("Show the progress line on the console. Unlike other switches, this one needs its "
         "value.")},
      {PREF_SOCKET_RECV_BUFFER_SIZE, 0, unitNumber(0, 16_MiB), "0", ADVANCED, FIXED,
       "--socket-recv-buffer-size=SIZE",
       _("Set the receive buffer of each socket (SO_RCVBUF) to SIZE bytes. 0 leaves it to the "
         "system. SIZE may end in K or M.")},
      {PREF_STDERR, 0, boolean(), "false", ADVANCED, FIXED,
       "--stderr[=true|false]",
       _("Print to the standard error what would go to the standard output.")},
      {PREF_STOP, 0, number(0, INT32_MAX), "0", ADVANCED, FIXED,
       "--stop=SEC",
       _("Stop after SEC seconds. 0 means never.")},
      {PREF_STOP_WITH_PROCESS, 0, number(0), NO_DEFAULT_VALUE, ADVANCED, FIXED,
       "--stop-with-process=PID",
       _("Stop once the process PID is no longer running.")},
      {PREF_SUMMARY_INTERVAL, 0, number(0, INT32_MAX), "60", ADVANCED, FIXED,
       "--summary-interval=SEC",
       _("Print a summary of the progress every SEC seconds. 0 prints none.")},
      {PREF_TRUNCATE_CONSOLE_READOUT, 0, boolean(), "true", ADVANCED, FIXED,
       "--truncate-console-readout[=true|false]",
       _("Cut the progress line so that it fits on one line.")},
      {PREF_VERSION, 'v', text("", OptionHandler::ARG_NONE), NO_DEFAULT_VALUE, BASIC, FIXED,
       "-v, --version",
       _("Print the version and how this program was built, and exit.")},
  };
  // clang-format on
}

} // namespace korvo::option_table
