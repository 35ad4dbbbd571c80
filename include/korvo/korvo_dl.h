/* korvo's C interface: one session per process, downloads named by small integers. Needs C99.
 *
 *   korvo_dl_init();
 *   int id = korvo_dl_add_uri("https://example.org/file", "/tmp", NULL, 4);
 *   while (id >= 0 && korvo_dl_get_status(id) < KORVO_DL_COMPLETE && korvo_dl_run()) {}
 *   korvo_dl_shutdown();
 *
 * Threads: any thread may call any function. Calls are served one at a time, in the order of their
 * arrival, so a call may wait for one korvo_dl_run() of another thread: up to a second, or for as
 * long as it takes to verify a file.
 *
 * Results: unless said otherwise, 0 is success and -1 failure. Without a session, or with an
 * identifier that was never handed out, a call fails. Arguments are copied; returned texts belong
 * to the library. Do not use this interface together with a session of korvo.h.
 */

#ifndef KORVO_DL_H
#define KORVO_DL_H

#include <stdint.h>

#define KORVO_DL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/** What korvo_dl_get_status() returns. The last three are final, until the result makes room for
 *  newer ones (option "max-download-result") and the download is unknown. */
enum {
  KORVO_DL_WAITING = 0,
  KORVO_DL_ACTIVE = 1,
  KORVO_DL_PAUSED = 2,
  KORVO_DL_COMPLETE = 3,
  KORVO_DL_ERROR = 4,
  KORVO_DL_REMOVED = 5
};

/** Opens the session; does nothing when it is open. Files are not pre-allocated, and a download
 *  whose file exists already fails instead of being renamed.
 *
 *  Installs handlers for SIGINT, SIGTERM and SIGHUP that halt the session, and ignores SIGPIPE and
 *  SIGCHLD. These dispositions stay in place after korvo_dl_shutdown(). */
KORVO_DL_API int korvo_dl_init(void);

/** Queues an HTTP, HTTPS or FTP download and returns its identifier (0, 1, ...), or -1. The folder
 *  `dir` and the file name `out` may be null or empty. `split` is the number of connections, from 1
 *  to 16; any other value leaves the default. */
KORVO_DL_API int korvo_dl_add_uri(const char* uri, const char* dir, const char* out, int split);

/** Queues the download of a local torrent file and returns its identifier, or -1. `dir` may be null
 *  or empty. */
KORVO_DL_API int korvo_dl_add_torrent(const char* torrent_file, const char* dir);

/** Queues a magnet link and returns its identifier, or -1. The identifier names the fetch of the
 *  metadata; the files follow as a download of their own. `dir` may be null or empty. */
KORVO_DL_API int korvo_dl_add_magnet(const char* magnet, const char* dir);

/** Pauses a waiting download at once, and an active one during the next runs. */
KORVO_DL_API int korvo_dl_pause(int id);

/** Lets a download of the status KORVO_DL_PAUSED start again; fails for any other. */
KORVO_DL_API int korvo_dl_resume(int id);

/** Removes a download and leaves its files. An active one becomes KORVO_DL_REMOVED during the next
 *  runs; a waiting or paused one is forgotten at once, so its status is -1. */
KORVO_DL_API int korvo_dl_cancel(int id);

/** One of the KORVO_DL_ values above, or -1. */
KORVO_DL_API int korvo_dl_get_status(int id);

/** Writes through each pointer that is not null: the percentage (0 to 100), the speed in bytes per
 *  second, the total length in bytes (-1 while it is unknown) and the completed length. */
KORVO_DL_API int korvo_dl_get_progress(int id, double* percent, int64_t* speed, int64_t* total,
                                       int64_t* completed);

/** "korvo error code: N", where N is -1 while the download runs without an error; "" for a complete
 *  or unknown download. Never null; valid until any thread calls this function again. */
KORVO_DL_API const char* korvo_dl_get_error(int id);

/** The download's paths as ["a","b"], with \ and " escaped, cut at 65535 bytes; "[]" for an unknown
 *  download. Never null; valid until any thread calls this function again. */
KORVO_DL_API const char* korvo_dl_get_files(int id);

/** The number of active downloads; 0 without a session. */
KORVO_DL_API int korvo_dl_get_active_count(void);

/** Runs one turn of the loop, which waits for events for up to a second. Nothing progresses between
 *  calls. Returns 1 while the session lives, even with nothing to download, and 0 once a signal has
 *  halted it or when there is none. A failure inside the turn is logged, and the result is 1. */
KORVO_DL_API int korvo_dl_run(void);

/** The name and version of this interface. Valid for the life of the process. */
KORVO_DL_API const char* korvo_dl_version(void);

/** Halts all downloads, saving their progress, and closes the session; harmless without one.
 *  korvo_dl_init() may follow, and identifiers then start at 0 again. */
KORVO_DL_API void korvo_dl_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
