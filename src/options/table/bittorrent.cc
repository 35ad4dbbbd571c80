/*
 * Supplies the rows for BitTorrent, magnet links, the DHT and seeding, together with a few that
 * Metalink downloads use too. Each row joins a preference to the kind that will make its handler,
 * a default written as text, its help tags, and flags that say when it can be set. Building the
 * table creates no handlers; that happens when a row's kind is called with traits. Most of the
 * data is constant, but the DHT file paths and the peer ID prefix are worked out on each call.
 * Rows are kept in the order of their preference names.
 */
#include "config.h"
#include "core/io/paths.h"
#include "core/text/fmt.h"
#include "options/table/OptionRow.h"

namespace korvo::option_table {

// Fields are positional, so a new row must follow the order in OptionRow; 0 means no short name.
// HIDDEN rows stop after the flags, having no help, and carry no flag for changes after start-up.
// Combine flags with |: --index-out has NEW | WAITING | CUMULATIVE, so unlike UNLESS_ACTIVE it
// leaves out GLOBAL. Synopsis and explanation are views, so their text, including what _()
// returns, must outlive the rows. KORVO_VERSION must be a string literal to join \"korvo/\", while
// its parts are integers: 1, 2 and 3 would give \"KV-1-2-3-\", 9 of the 20 bytes of a peer ID.
std::vector<OptionRow> bitTorrentOptions()
{
  // clang-format off
  return {
      {PREF_BT_DETACH_SEED_ONLY, 0, boolean(), "false", BITTORRENT, FIXED,
       "--bt-detach-seed-only[=true|false]",
       _("Do not count downloads that only seed against --max-concurrent-downloads.")},
      {PREF_BT_ENABLE_HOOK_AFTER_HASH_CHECK, 0, boolean(), "true", BITTORRENT, UNLESS_ACTIVE,
       "--bt-enable-hook-after-hash-check[=true|false]",
       _("Also run the command of --on-bt-download-complete when a hash check finds a torrent "
         "complete.")},
      {PREF_BT_ENABLE_LPD, 0, boolean(), "false", BITTORRENT, UNLESS_ACTIVE,
       "--bt-enable-lpd[=true|false]",
       _("Look for peers on the local network (Local Peer Discovery). Not used for private "
         "torrents.")},
      {PREF_BT_EXCLUDE_TRACKER, 0, text("URI,... or *"), NO_DEFAULT_VALUE, BITTORRENT,
       UNLESS_ACTIVE,
       "--bt-exclude-tracker=URI[,...]",
       _("Do not use the trackers with these announce URIs, separated by commas. \"*\" removes "
         "all of a torrent's own.")},
      {PREF_BT_EXTERNAL_IP, 0, text("a numeric IP address"), NO_DEFAULT_VALUE, BITTORRENT,
       UNLESS_ACTIVE,
       "--bt-external-ip=IPADDRESS",
       _("Report IPADDRESS to trackers and the DHT as this machine's external address.")},
      {PREF_BT_FORCE_ENCRYPTION, 0, boolean(), "false", BITTORRENT, UNLESS_ACTIVE,
       "--bt-force-encryption[=true|false]",
       _("Encrypt all data exchanged with peers. The same as --bt-require-crypto with "
         "--bt-min-crypto-level=arc4.")},
      {PREF_BT_HASH_CHECK_SEED, 0, boolean(), "true", BITTORRENT | CHECKSUM, UNLESS_ACTIVE,
       "--bt-hash-check-seed[=true|false]",
       _("Go on to seed when --check-integrity finds a torrent complete.")},
      // Seconds between keep-alive messages to a peer.
      {PREF_BT_KEEP_ALIVE_INTERVAL, 0, number(1, 120), "120", NO_TAGS, HIDDEN},
      {PREF_BT_LOAD_SAVED_METADATA, 0, boolean(), "false", BITTORRENT, UNLESS_ACTIVE,
       "--bt-load-saved-metadata[=true|false]",
       _("For a magnet link, try the file saved by --bt-save-metadata before asking peers for "
         "the metadata.")},
      {PREF_BT_LPD_INTERFACE, 0, text("interface, IP address"), NO_DEFAULT_VALUE, BITTORRENT,
       FIXED,
       "--bt-lpd-interface=INTERFACE",
       _("Use INTERFACE, given by its name or IP address, for Local Peer Discovery.")},
      {PREF_BT_MAX_OPEN_FILES, 0, number(1), "100", BITTORRENT, GLOBAL,
       "--bt-max-open-files=NUM",
       _("Keep at most NUM files of multi-file downloads open, for all downloads together.")},
      {PREF_BT_MAX_PEERS, 0, number(0), "55", BITTORRENT, ANY_TIME,
       "--bt-max-peers=NUM",
       _("Connect to at most NUM peers for each torrent. 0 means no limit. See also "
         "--bt-request-peer-speed-limit.")},
      {PREF_BT_METADATA_ONLY, 0, boolean(), "false", BITTORRENT, UNLESS_ACTIVE,
       "--bt-metadata-only[=true|false]",
       _("For a magnet link, download only the metadata and not the files that it describes.")},
      {PREF_BT_MIN_CRYPTO_LEVEL, 0, oneOf({V_PLAIN, V_ARC4}), "plain", BITTORRENT, UNLESS_ACTIVE,
       "--bt-min-crypto-level=plain|arc4",
       _("Accept no encryption method below this one.")},
      {PREF_BT_PRIORITIZE_PIECE, 0, prioritizePiece(), NO_DEFAULT_VALUE, BITTORRENT, UNLESS_ACTIVE,
       "--bt-prioritize-piece=head[=SIZE],tail[=SIZE]",
       _("Fetch the first (head) or last (tail) SIZE bytes of each file before the rest, which "
         "helps to preview it. SIZE is 1M unless given, and may end in K or M.")},
      {PREF_BT_REMOVE_UNSELECTED_FILE, 0, boolean(), "false", BITTORRENT, ANY_TIME,
       "--bt-remove-unselected-file[=true|false]",
       _("When the download completes, delete from the disk the files that --select-file left "
         "out.")},
      {PREF_BT_REQUEST_PEER_SPEED_LIMIT, 0, unitNumber(0), "50K", BITTORRENT, ANY_TIME,
       "--bt-request-peer-speed-limit=SPEED",
       _("Try more peers for as long as a torrent downloads at less than SPEED bytes per "
         "second. SPEED may end in K or M.")},
      // Seconds that a peer has to answer a request for a block.
      {PREF_BT_REQUEST_TIMEOUT, 0, number(1, 600), "60", NO_TAGS, HIDDEN},
      {PREF_BT_REQUIRE_CRYPTO, 0, boolean(), "false", BITTORRENT, UNLESS_ACTIVE,
       "--bt-require-crypto[=true|false]",
       _("Neither offer nor accept the legacy handshake, which is not encrypted.")},
      {PREF_BT_SAVE_METADATA, 0, boolean(), "false", BITTORRENT, UNLESS_ACTIVE,
       "--bt-save-metadata[=true|false]",
       _("Save the metadata of a magnet link next to the download, named by the hexadecimal "
         "info hash and \".torrent\". An existing file is kept.")},
      {PREF_BT_SEED_UNVERIFIED, 0, boolean(), "false", BITTORRENT, UNLESS_ACTIVE,
       "--bt-seed-unverified[=true|false]",
       _("Seed files downloaded earlier without checking their piece hashes.")},
      {PREF_BT_STOP_TIMEOUT, 0, number(0), "0", BITTORRENT, UNLESS_ACTIVE,
       "--bt-stop-timeout=SEC",
       _("Stop a torrent whose download speed has been 0 for SEC seconds. 0 means never.")},
      // Seconds that a peer may stay silent.
      {PREF_BT_TIMEOUT, 0, number(1, 600), "180", NO_TAGS, HIDDEN},
      {PREF_BT_TRACKER, 0, text("URI,..."), NO_DEFAULT_VALUE, BITTORRENT, UNLESS_ACTIVE,
       "--bt-tracker=URI[,...]",
       _("Also use the trackers with these announce URIs, separated by commas. They are added "
         "after --bt-exclude-tracker has been applied.")},
      {PREF_BT_TRACKER_CONNECT_TIMEOUT, 0, number(1, 600), "60", BITTORRENT, UNLESS_ACTIVE,
       "--bt-tracker-connect-timeout=SEC",
       _("Give up connecting to a tracker after SEC seconds. Once connected, "
         "--bt-tracker-timeout applies.")},
      {PREF_BT_TRACKER_INTERVAL, 0, number(0), "0", BITTORRENT, UNLESS_ACTIVE,
       "--bt-tracker-interval=SEC",
       _("Announce to trackers every SEC seconds, whatever interval they ask for. 0 lets them "
         "decide.")},
      {PREF_BT_TRACKER_TIMEOUT, 0, number(1, 600), "60", BITTORRENT, UNLESS_ACTIVE,
       "--bt-tracker-timeout=SEC",
       _("Give up on a tracker that has been silent for SEC seconds.")},
      {PREF_DHT_ENTRY_POINT, 0, hostPort(PREF_DHT_ENTRY_POINT_HOST, PREF_DHT_ENTRY_POINT_PORT),
       NO_DEFAULT_VALUE, BITTORRENT, FIXED,
       "--dht-entry-point=HOST:PORT",
       _("Join the IPv4 DHT through this node.")},
      {PREF_DHT_ENTRY_POINT6, 0, hostPort(PREF_DHT_ENTRY_POINT_HOST6, PREF_DHT_ENTRY_POINT_PORT6),
       NO_DEFAULT_VALUE, BITTORRENT, FIXED,
       "--dht-entry-point6=HOST:PORT",
       _("Join the IPv6 DHT through this node.")},
      {PREF_DHT_FILE_PATH, 0, path(), util::getDHTFile(false), BITTORRENT, FIXED,
       "--dht-file-path=PATH",
       _("Keep the routing table of the IPv4 DHT in PATH.")},
      {PREF_DHT_FILE_PATH6, 0, path(), util::getDHTFile(true), BITTORRENT, FIXED,
       "--dht-file-path6=PATH",
       _("Keep the routing table of the IPv6 DHT in PATH.")},
      // The address that the socket of the IPv4 DHT is bound to.
      {PREF_DHT_LISTEN_ADDR, 0, text(), NO_DEFAULT_VALUE, BASIC | BITTORRENT, HIDDEN},
      {PREF_DHT_LISTEN_ADDR6, 0, text(), NO_DEFAULT_VALUE, BASIC | BITTORRENT, FIXED,
       "--dht-listen-addr6=ADDR",
       _("Bind the socket of the IPv6 DHT to ADDR, which should be a global unicast address of "
         "this machine.")},
      {PREF_DHT_LISTEN_PORT, 0, integerRange(1024, 65535), "6881-6999", BASIC | BITTORRENT, FIXED,
       "--dht-listen-port=PORT...",
       _("Use one of these UDP ports for the DHT and for UDP trackers, such as \"6881,6885\" or "
         "\"6881-6999\".")},
      {PREF_DHT_MESSAGE_TIMEOUT, 0, number(1, 60), "10", BITTORRENT, FIXED,
       "--dht-message-timeout=SEC",
       _("Wait SEC seconds for the answer to a DHT message.")},
      {PREF_ENABLE_DHT, 0, boolean(), "true", BASIC | BITTORRENT, FIXED,
       "--enable-dht[=true|false]",
       _("Use the IPv4 DHT, and with it UDP trackers. The DHT is never used for a private "
         "torrent.")},
      {PREF_ENABLE_DHT6, 0, boolean(), "false", BASIC | BITTORRENT, FIXED,
       "--enable-dht6[=true|false]",
       _("Use the IPv6 DHT. It is never used for a private torrent.")},
      {PREF_ENABLE_PEER_EXCHANGE, 0, boolean(), "true", BITTORRENT, UNLESS_ACTIVE,
       "--enable-peer-exchange[=true|false]",
       _("Exchange addresses of peers with other peers. Not used for private torrents.")},
      {PREF_FOLLOW_TORRENT, 0, oneOf({KV_V_TRUE, V_MEM, KV_V_FALSE}), "true", BITTORRENT,
       UNLESS_ACTIVE,
       "--follow-torrent=true|false|mem",
       _("Choose what happens to a downloaded torrent file. \"true\" saves it and downloads the "
         "files that it describes. \"mem\" downloads those and keeps the torrent file in memory "
         "only. \"false\" only saves it.")},
      {PREF_INDEX_OUT, 'O', indexOut(), NO_DEFAULT_VALUE, BITTORRENT, NEW | WAITING | CUMULATIVE,
       "-O, --index-out=INDEX=PATH",
       _("Save the file with this INDEX as PATH, relative to --dir. --show-files lists the "
         "indexes. May be given several times.")},
      {PREF_LISTEN_PORT, 0, integerRange(1024, 65535), "6881-6999", BASIC | BITTORRENT, FIXED,
       "--listen-port=PORT...",
       _("Accept BitTorrent peers on one of these TCP ports, such as \"6881,6885\" or "
         "\"6881-6999\".")},
      {PREF_MAX_OVERALL_UPLOAD_LIMIT, 0, unitNumber(0), "0", BASIC | BITTORRENT, GLOBAL,
       "--max-overall-upload-limit=SPEED",
       _("Limit the uploads of all torrents together to SPEED bytes per second. 0 means no "
         "limit. SPEED may end in K or M.")},
      {PREF_MAX_UPLOAD_LIMIT, 'u', unitNumber(0), "0", BASIC | BITTORRENT, ANY_TIME,
       "-u, --max-upload-limit=SPEED",
       _("Limit the upload of each torrent to SPEED bytes per second. 0 means no limit. SPEED "
         "may end in K or M.")},
      {PREF_ON_BT_DOWNLOAD_COMPLETE, 0, path(PATH_TO_COMMAND), NO_DEFAULT_VALUE, ADVANCED | HOOK,
       FIXED,
       "--on-bt-download-complete=COMMAND",
       _("Run COMMAND when a torrent is complete, before it is seeded. For its arguments, see "
         "--on-download-complete.")},
      {PREF_PEER_AGENT, 0, text(), "korvo/" KORVO_VERSION, BITTORRENT, FIXED,
       "--peer-agent=PEER_AGENT",
       _("Send PEER_AGENT to peers as the client's name, in the extension handshake.")},
      // Seconds that setting up a connection to a peer may take.
      {PREF_PEER_CONNECTION_TIMEOUT, 0, number(1, 600), "20", NO_TAGS, HIDDEN},
      {PREF_PEER_ID_PREFIX, 0, text(),
       fmt("KV-%d-%d-%d-", KORVO_VERSION_MAJOR, KORVO_VERSION_MINOR, KORVO_VERSION_PATCH),
       BITTORRENT, FIXED,
       "--peer-id-prefix=PEER_ID_PREFIX",
       _("Begin the 20-byte peer ID with this text. A longer one is cut, and a shorter one is "
         "filled up with random bytes.")},
      {PREF_SEED_RATIO, 0, floatNumber(0.0), "1.0", BITTORRENT, UNLESS_ACTIVE,
       "--seed-ratio=RATIO",
       _("Seed a complete torrent until its share ratio reaches RATIO. 0.0 seeds whatever the "
         "ratio. With --seed-time as well, seeding ends as soon as either is reached.")},
      {PREF_SEED_TIME, 0, floatNumber(0.0), NO_DEFAULT_VALUE, BITTORRENT, UNLESS_ACTIVE,
       "--seed-time=MINUTES",
       _("Seed a complete torrent for MINUTES minutes, which may have a fraction. 0 does not "
         "seed at all. See also --seed-ratio.")},
      {PREF_SELECT_FILE, 0, integerRange(1, 1048576), NO_DEFAULT_VALUE, METALINK | BITTORRENT,
       NEW | WAITING,
       "--select-file=INDEX...",
       _("Download only the files with these indexes, such as \"3,6\" or \"1-5,8\". "
         "--show-files lists the indexes.")},
      {PREF_SHOW_FILES, 'S', boolean(), "false", BASIC | METALINK | BITTORRENT, FIXED,
       "-S, --show-files[=true|false]",
       _("List the files of a torrent or Metalink file, and exit.")},
      {PREF_TORRENT_FILE, 'T', path({.mustExist = true}), NO_DEFAULT_VALUE, BASIC | BITTORRENT,
       FIXED,
       "-T, --torrent-file=TORRENT_FILE",
       _("Download the files of this torrent. URIs on the command line then serve as web seeds.")},
  };
  // clang-format on
}

} // namespace korvo::option_table
