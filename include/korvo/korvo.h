// korvo's C++ interface. Needs C++17.
//
//   libraryInit();
//   Session* session = sessionNew({}, {});
//   addUri(session, nullptr, {"https://example.org/file"}, {});
//   run(session, RUN_DEFAULT);
//   int result = sessionFinal(session);
//   libraryDeinit();
//
// Threads: the library starts none and takes no lock. Make all calls from one thread at a time;
// the work, and the event callback, happen inside run(). A process has one session at a time.
//
// Results: unless said otherwise, an int is 0 for success and -1 for failure. The reason for a
// failure goes to the log (option "log"); the library writes nothing to the console.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#define KORVO_API __attribute__((visibility("default")))

namespace korvo {

/// An open session: from sessionNew(), owned by the host until sessionFinal().
struct Session;

/// Identifies a download (its "GID"). 0 is no download.
using kv_gid_t = uint64_t;

/// Options as (name, value) pairs, named like korvoc's long options without the dashes. Of two
/// pairs for one option the later wins.
using KeyVals = std::vector<std::pair<std::string, std::string>>;

// ---- The library and its sessions ----

/// Sets the process up: message catalogue, TLS providers, resolver. Call it before anything else.
/// A repeated call does nothing and returns 0; after a failure it can be tried again.
KORVO_API int libraryInit();

/// Undoes libraryInit(), once the last session is closed. Always returns 0.
KORVO_API int libraryDeinit();

enum DownloadEvent {
  /// The download became active, for the first time or after a pause.
  EVENT_ON_DOWNLOAD_START = 1,
  /// It has stopped running and waits, paused.
  EVENT_ON_DOWNLOAD_PAUSE,
  /// It was removed, or halted by a shutdown.
  EVENT_ON_DOWNLOAD_STOP,
  /// It ended with success; for a torrent, after seeding.
  EVENT_ON_DOWNLOAD_COMPLETE,
  /// It ended with an error.
  EVENT_ON_DOWNLOAD_ERROR,
  /// A torrent's data is complete, and seeding goes on.
  EVENT_ON_BT_DOWNLOAD_COMPLETE,
};

/// Called from inside run(). It may add, control and inspect downloads and call shutdown(), but
/// must not block, throw, or call run() or sessionFinal(). Its result is ignored.
using DownloadEventCallback = int (*)(Session* session, DownloadEvent event, kv_gid_t gid,
                                      void* userData);

struct SessionConfig {
  /// Keep the loop alive with an empty queue, until shutdown().
  bool keepRunning = false;
  /// Handle SIGINT (graceful halt; forced the second time), SIGTERM and SIGHUP (forced halt), and
  /// ignore SIGPIPE and SIGCHLD. These dispositions stay in place after sessionFinal().
  bool useSignalHandler = true;
  /// May be null.
  DownloadEventCallback downloadEventCallback = nullptr;
  /// Handed to the callback as it is.
  void* userData = nullptr;
};

/// Opens a session. `options` override the configuration file and the proxy variables of the
/// environment. Returns null when an option is refused or the session cannot be set up.
KORVO_API Session* sessionNew(const KeyVals& options, const SessionConfig& config);

/// Saves what the options ask for, destroys the session and returns its result code, which is
/// korvoc's exit status: 0 when nothing failed, else the code of the last error, else 7 when
/// downloads were left unfinished. Downloads that are still active are saved, so that a later
/// session resumes them. Delete the session's handles first. The signal handlers stay installed.
KORVO_API int sessionFinal(Session* session);

enum RUN_MODE {
  /// Until the session has nothing left to do.
  RUN_DEFAULT,
  /// One turn, which waits for events for up to a second, and the turns that follow at once.
  RUN_ONCE,
};

/// Drives the session. Returns 0 when its loop has ended and 1 when work remains. A failure that
/// belongs to no single download is thrown, as a std::exception.
KORVO_API int run(Session* session, RUN_MODE mode);

/// Asks the session to halt; call run() until it returns 0 to carry that out. `force` skips what
/// takes time, such as telling the trackers. Always returns 0.
KORVO_API int shutdown(Session* session, bool force = false);

// ---- Identifiers ----

/// 16 lower-case hexadecimal digits.
KORVO_API std::string gidToHex(kv_gid_t gid);

/// The GID of exactly 16 hexadecimal digits; 0 for any other text.
KORVO_API kv_gid_t hexToGid(const std::string& hex);

/// Whether `gid` is 0.
KORVO_API bool isNull(kv_gid_t gid);

// ---- Adding downloads ----
//
// `options` apply to the new downloads alone. Names that are unknown, or cannot be set for one
// download, are ignored; a bad value fails the call. `position` is the place in the waiting queue;
// a negative one, or one beyond the end, appends. `gid` and `gids` may be null.

/// Adds one download: from HTTP, HTTPS and FTP URIs that are mirrors of one file, or from one
/// magnet link. When no URI is usable, returns 0 and leaves `*gid` alone.
KORVO_API int addUri(Session* session, kv_gid_t* gid, const std::vector<std::string>& uris,
                     const KeyVals& options, int position = -1);

/// Adds a download for each selected file of a local Metalink document, and appends their GIDs to
/// `*gids`.
KORVO_API int addMetalink(Session* session, std::vector<kv_gid_t>* gids,
                          const std::string& metalinkFile, const KeyVals& options,
                          int position = -1);

/// Adds the download of a local torrent file, with further web seeds.
KORVO_API int addTorrent(Session* session, kv_gid_t* gid, const std::string& torrentFile,
                         const std::vector<std::string>& webSeedUris, const KeyVals& options,
                         int position = -1);

/// Adds the download of a local torrent file.
KORVO_API int addTorrent(Session* session, kv_gid_t* gid, const std::string& torrentFile,
                         const KeyVals& options, int position = -1);

// ---- Controlling downloads ----
//
// Each of these fails for a GID that is neither active nor waiting. `force` is as for shutdown().

/// An active download stops during the next turns and gets the status DOWNLOAD_REMOVED. A waiting
/// one goes at once and leaves no result; that fails while it depends on another download.
KORVO_API int removeDownload(Session* session, kv_gid_t gid, bool force = false);

/// An active download stops during the next turns and returns to the front of the waiting queue.
/// Only a session with `keepRunning` holds it there; any other starts it again in its turn. Fails
/// when the download is paused or stopping already.
KORVO_API int pauseDownload(Session* session, kv_gid_t gid, bool force = false);

/// Lets a download of the status DOWNLOAD_PAUSED start again; fails for any other.
KORVO_API int unpauseDownload(Session* session, kv_gid_t gid);

/// Where a position counts from.
enum OffsetMode {
  /// The front of the queue.
  OFFSET_MODE_SET,
  /// The present place.
  OFFSET_MODE_CUR,
  /// The last place.
  OFFSET_MODE_END,
};

/// Moves a waiting download, no further than the ends of the queue. Returns its new index, or -1.
KORVO_API int changePosition(Session* session, kv_gid_t gid, int pos, OffsetMode how);

/// Changes a download's options. Those that cannot be changed in its present state are ignored; a
/// bad value fails the call and changes nothing.
KORVO_API int changeOption(Session* session, kv_gid_t gid, const KeyVals& options);

// ---- The session's options and state ----

/// The value of a global option, valid until options are next changed. Empty for an unknown name,
/// and for "rpc-secret" and "rpc-passwd".
KORVO_API const std::string& getGlobalOption(Session* session, const std::string& name);

/// Every global option that has a value, except "rpc-secret" and "rpc-passwd".
KORVO_API KeyVals getGlobalOptions(Session* session);

/// Changes global options, which are also the template for downloads added later. Those that cannot
/// be changed in an open session are ignored; a bad value fails the call and changes nothing.
KORVO_API int changeGlobalOption(Session* session, const KeyVals& options);

struct GlobalStat {
  /// Bytes per second, over all downloads.
  int downloadSpeed = 0;
  int uploadSpeed = 0;
  int numActive = 0;
  /// Paused downloads included.
  int numWaiting = 0;
  /// The stopped downloads whose results are still held (option "max-download-result").
  int numStopped = 0;
};

/// The session's speeds and counts at this moment.
KORVO_API GlobalStat getGlobalStat(Session* session);

/// The active downloads, in the order in which they started.
KORVO_API std::vector<kv_gid_t> getActiveDownload(Session* session);

// ---- Inspecting a download ----

enum DownloadStatus {
  DOWNLOAD_ACTIVE,
  DOWNLOAD_WAITING,
  DOWNLOAD_PAUSED,
  /// Stopped with the code 0.
  DOWNLOAD_COMPLETE,
  /// Stopped with a code other than 0 and 31.
  DOWNLOAD_ERROR,
  /// Stopped with the code 31.
  DOWNLOAD_REMOVED,
};

enum UriStatus {
  /// Tried already, or in use.
  URI_USED,
  /// Not tried yet.
  URI_WAITING,
};

struct UriData {
  std::string uri;
  UriStatus status = URI_WAITING;
};

struct FileData {
  /// The file's place in the download, from 1.
  int index = 0;
  std::string path;
  /// In bytes.
  int64_t length = 0;
  /// The file's bytes that lie in completed pieces.
  int64_t completedLength = 0;
  /// False when "select-file" leaves the file out.
  bool selected = false;
  /// The used ones first.
  std::vector<UriData> uris;
};

enum BtFileMode {
  /// Not a torrent, or its metadata has not arrived.
  BT_FILE_MODE_NONE,
  BT_FILE_MODE_SINGLE,
  BT_FILE_MODE_MULTI,
};

struct BtMetaInfoData {
  /// Tiers of tracker URIs.
  std::vector<std::vector<std::string>> announceList;
  std::string comment;
  /// Seconds since the epoch; 0 when unknown.
  int64_t creationDate = 0;
  BtFileMode mode = BT_FILE_MODE_NONE;
  /// Empty until a magnet link's metadata has arrived.
  std::string name;
};

/// A read-only view of one download.
///
/// The handle of an active or waiting download follows it, except for the speeds and the upload
/// length, which date from the making of the handle; it never turns into the handle of a stopped
/// one, so get a new handle after each run(). Returned references last until the next call that
/// changes the download, run() included, and no longer than the handle.
class KORVO_API DownloadHandle {
public:
  virtual ~DownloadHandle() = default;

  virtual DownloadStatus getStatus() = 0;
  /// Bytes of the selected files; 0 while that is unknown.
  virtual int64_t getTotalLength() = 0;
  /// How many of those bytes have arrived.
  virtual int64_t getCompletedLength() = 0;
  /// Bytes uploaded, in earlier sessions too.
  virtual int64_t getUploadLength() = 0;
  /// One bit per piece, set when it is complete; piece 0 is the top bit of the first byte. Empty
  /// before the download has started.
  virtual std::string getBitfield() = 0;
  /// Bytes per second; 0 once stopped.
  virtual int getDownloadSpeed() = 0;
  /// Bytes per second; 0 once stopped.
  virtual int getUploadSpeed() = 0;
  /// The 20 raw bytes; empty unless the download is a torrent.
  virtual const std::string& getInfoHash() = 0;
  /// In bytes.
  virtual size_t getPieceLength() = 0;
  virtual int getNumPieces() = 0;
  /// Servers and peers; 0 once stopped.
  virtual int getConnections() = 0;
  /// The result code of a stopped download. Before that, the code of the last error, or -1.
  virtual int getErrorCode() = 0;
  /// The downloads made from this one, when it fetched a torrent or a Metalink document.
  virtual const std::vector<kv_gid_t>& getFollowedBy() = 0;
  /// The reverse of getFollowedBy(), or 0.
  virtual kv_gid_t getFollowing() = 0;
  /// The download that this one is a part of, or 0.
  virtual kv_gid_t getBelongsTo() = 0;
  /// The folder that the files go to.
  virtual const std::string& getDir() = 0;
  /// All files, selected or not.
  virtual std::vector<FileData> getFiles() = 0;
  virtual int getNumFiles() = 0;
  /// `index` counts from 1. Outside 1 to getNumFiles() the record is empty.
  virtual FileData getFile(int index) = 0;
  /// Empty unless the download is a torrent that has not stopped.
  virtual BtMetaInfoData getBtMetaInfo() = 0;
  /// Empty for an unknown name, and for "rpc-secret" and "rpc-passwd".
  virtual const std::string& getOption(const std::string& name) = 0;
  /// The options that can be given to one download and have a value.
  virtual KeyVals getOptions() = 0;
};

/// A handle for a download that is active, waiting or among the held results; otherwise null. The
/// host deletes it with deleteDownloadHandle(), before sessionFinal().
KORVO_API DownloadHandle* getDownloadHandle(Session* session, kv_gid_t gid);

/// Null is allowed.
KORVO_API void deleteDownloadHandle(DownloadHandle* handle);

} // namespace korvo
