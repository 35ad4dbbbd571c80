// The C interface, as a thin layer over the C++ one.

#include "korvo/korvo_dl.h"

#include <array>
#include <exception>
#include <mutex>
#include <span>
#include <utility>

#include "core/CHandle.h"
#include "core/Exception.h"
#include "core/Immortal.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "frame/api/FairMutex.h"
#include "korvo/korvo.h"

namespace korvo {
namespace {

constexpr int MAX_SPLIT = 16;

using Handle = CHandle<DownloadHandle, deleteDownloadHandle>;

// What the C functions share, guarded by `mutex`. The identifier given to a C caller is an index
// into `gids`, and entries are not removed when a download stops, so an identifier keeps its
// meaning until shutdown.
struct FlatState {
  FairMutex mutex;
  Session* session = nullptr;
  /// Indexed by identifier.
  std::vector<kv_gid_t> gids;
  // The text buffers live here so that the pointers handed to C callers outlast the call. Each is
  // shared by all identifiers, and the next call of the same function overwrites it.
  std::array<char, 4096> errorText;
  std::array<char, 65536> filesText;

  /// 0, which no download has, for an identifier that was never handed out.
  [[nodiscard]] kv_gid_t gidOf(int id) const
  {
    // With two downloads added, 0 and 1 are valid, while -1 and 2 give 0.
    return id >= 0 && id < std::ssize(gids) ? gids[static_cast<size_t>(id)] : 0;
  }

  [[nodiscard]] Handle handleOf(int id) const
  {
    // The handle is empty without a session and for a GID that is not found, so callers test it
    // before use.
    return Handle(session != nullptr ? getDownloadHandle(session, gidOf(id)) : nullptr);
  }
};

FlatState& flatState()
{
  static Immortal<FlatState> state;
  return *state;
}

/// Runs `call`; whatever it throws is logged and becomes `onFailure`.
template <typename Call>
int orOnFailure(int onFailure, Call call) noexcept
{
  // Lets no exception reach C code. Something thrown that is neither of the two types below would
  // end the process, as the function is noexcept.
  try {
    return call();
  } catch (const Exception& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
  } catch (const std::exception& e) {
    KV_LOG_ERROR("%s: %s", _("Exception caught"), e.what());
  }
  return onFailure;
}

/// The same for `call(state)`, under the lock.
template <typename Call>
int locked(int onFailure, Call call) noexcept
{
  FlatState& state = flatState();
  // Held for the whole call, including a full engine turn in korvo_dl_run(). The fair order lets a
  // waiting thread in between two turns of a tight run loop. The mutex is not recursive, so `call`
  // must not enter another function that locks.
  const std::lock_guard lock(state.mutex);
  return orOnFailure(onFailure, [&] { return call(state); });
}

bool isGiven(const char* text)
{
  return text != nullptr && *text != '\0';
}

/// Returns the identifier of the download that `add(session, gid, options)` makes of `source`.
template <typename Add>
int addDownload(const char* source, const char* dir, Add add)
{
  return locked(-1, [&](FlatState& state) {
    if (source == nullptr || state.session == nullptr) {
      return -1;
    }
    KeyVals options;
    if (isGiven(dir)) {
      options.emplace_back("dir", dir);
    }
    kv_gid_t gid = 0;
    // The second test matters because addUri() can return 0 without having made a download; `gid`
    // then still has the 0 it started with.
    if (add(state.session, &gid, options) != 0 || isNull(gid)) {
      return -1;
    }
    state.gids.push_back(gid);
    // The third download added makes the size 3 and gets identifier 2.
    return static_cast<int>(state.gids.size() - 1);
  });
}

// An identifier that was never handed out is passed on as GID 0, which the C++ functions answer
// with -1 since no download has it.
template <typename Control>
int controlDownload(int id, Control control)
{
  return locked(-1, [&](const FlatState& state) {
    return state.session != nullptr ? control(state.session, state.gidOf(id)) : -1;
  });
}

int flatStatusOf(DownloadStatus status)
{
  // Maps value by value, so the two enumerations can be numbered independently. A new
  // DownloadStatus needs a case here, or it comes out as -1.
  switch (status) {
  case DOWNLOAD_WAITING:
    return KORVO_DL_WAITING;
  case DOWNLOAD_ACTIVE:
    return KORVO_DL_ACTIVE;
  case DOWNLOAD_PAUSED:
    return KORVO_DL_PAUSED;
  case DOWNLOAD_COMPLETE:
    return KORVO_DL_COMPLETE;
  case DOWNLOAD_ERROR:
    return KORVO_DL_ERROR;
  case DOWNLOAD_REMOVED:
    return KORVO_DL_REMOVED;
  }
  return -1;
}

std::string listPaths(const std::vector<FileData>& files)
{
  std::string text = "[";
  for (const FileData& file : files) {
    // A size above 1 means that an entry already follows the bracket, so a comma is due. Paths a
    // and b give ["a","b"], and no files give [].
    text += text.size() > 1 ? ",\"" : "\"";
    for (const char c : file.path) {
      if (c == '\\' || c == '"') {
        text += '\\';
      }
      text += c;
    }
    text += '"';
  }
  return text + ']';
}

/// Cuts what does not fit.
void setText(std::span<char> buffer, std::string_view text)
{
  // copy() returns how many characters it wrote, at most one less than the buffer, so the
  // terminator always has room: 4096 bytes take up to 4095 characters. The buffer must not be
  // empty.
  buffer[text.copy(buffer.data(), buffer.size() - 1)] = '\0';
}

template <typename T>
void store(T* out, T value)
{
  if (out != nullptr) {
    *out = value;
  }
}

void closeSession(Session* session) noexcept
{
  // After a failed turn the result is collected all the same, which saves what is still active.
  orOnFailure(0, [&] {
    shutdown(session, true);
    // A result of 1 means that there is more to do; any other value ends the loop.
    while (run(session, RUN_ONCE) == 1) {
    }
    return 0;
  });
  orOnFailure(0, [&] { return sessionFinal(session); });
}

} // namespace
} // namespace korvo

using namespace korvo;

int korvo_dl_init()
{
  return locked(-1, [](FlatState& state) {
    if (state.session != nullptr) {
      return 0;
    }
    if (libraryInit() != 0) {
      return -1;
    }
    // A throw from sessionNew() is logged and leaves the pointer null, so the check below covers
    // both a throw and a null result.
    orOnFailure(-1, [&] {
      state.session = sessionNew({{"file-allocation", "none"}, {"auto-file-renaming", "false"}},
                                 {.keepRunning = true});
      return 0;
    });
    if (state.session == nullptr) {
      // Pairs with the libraryInit() above, so that a later call can start afresh.
      libraryDeinit();
      return -1;
    }
    return 0;
  });
}

int korvo_dl_add_uri(const char* uri, const char* dir, const char* out, int split)
{
  return addDownload(uri, dir, [&](Session* session, kv_gid_t* gid, KeyVals& options) {
    if (isGiven(out)) {
      options.emplace_back("out", out);
    }
    // Outside 1 to 16 the session's own settings apply. Within it both options get the same
    // number, so 8 asks for eight pieces and lets one server supply all of them.
    if (split >= 1 && split <= MAX_SPLIT) {
      options.emplace_back("split", std::to_string(split));
      options.emplace_back("max-connection-per-server", std::to_string(split));
    }
    return addUri(session, gid, {uri}, options);
  });
}

int korvo_dl_add_torrent(const char* torrent_file, const char* dir)
{
  return addDownload(torrent_file, dir, [&](Session* session, kv_gid_t* gid, KeyVals& options) {
    return addTorrent(session, gid, torrent_file, options);
  });
}

int korvo_dl_add_magnet(const char* magnet, const char* dir)
{
  // A magnet link takes the URI path; a null name and a split of 0 leave those options unset.
  return korvo_dl_add_uri(magnet, dir, nullptr, 0);
}

int korvo_dl_pause(int id)
{
  return controlDownload(
      id, [](Session* session, kv_gid_t gid) { return pauseDownload(session, gid, true); });
}

int korvo_dl_resume(int id)
{
  return controlDownload(id, unpauseDownload);
}

int korvo_dl_cancel(int id)
{
  return controlDownload(
      id, [](Session* session, kv_gid_t gid) { return removeDownload(session, gid, true); });
}

int korvo_dl_get_status(int id)
{
  return locked(-1, [&](const FlatState& state) {
    const Handle handle = state.handleOf(id);
    return handle ? flatStatusOf(handle->getStatus()) : -1;
  });
}

int korvo_dl_get_progress(int id, double* percent, int64_t* speed, int64_t* total,
                          int64_t* completed)
{
  return locked(-1, [&](const FlatState& state) {
    const Handle handle = state.handleOf(id);
    if (!handle) {
      return -1;
    }
    const int64_t length = handle->getTotalLength();
    const int64_t done = handle->getCompletedLength();
    // With an unknown or zero length the percentage is 0 and the total -1, which also avoids a
    // division by zero. 50 bytes of 200 give 25.0. Null pointers are skipped, so a caller asks for
    // just what it needs.
    store(percent,
          length > 0 ? static_cast<double>(done) * 100.0 / static_cast<double>(length) : 0.0);
    // The type is spelled out because the speed is an int and would clash with the int64_t pointer
    // in deduction.
    store<int64_t>(speed, handle->getDownloadSpeed());
    store<int64_t>(total, length > 0 ? length : -1);
    store(completed, done);
    return 0;
  });
}

const char* korvo_dl_get_error(int id)
{
  locked(-1, [&](FlatState& state) {
    // Cleared first, so an unknown identifier or a download without an error does not return the
    // previous call's text.
    setText(state.errorText, "");
    if (const Handle handle = state.handleOf(id); handle && handle->getErrorCode() != 0) {
      setText(state.errorText, fmt("korvo error code: %d", handle->getErrorCode()));
    }
    return 0;
  });
  return flatState().errorText.data();
}

const char* korvo_dl_get_files(int id)
{
  locked(-1, [&](FlatState& state) {
    // Stays as the answer when the identifier is unknown or building the list throws.
    setText(state.filesText, "[]");
    if (const Handle handle = state.handleOf(id)) {
      setText(state.filesText, listPaths(handle->getFiles()));
    }
    return 0;
  });
  return flatState().filesText.data();
}

int korvo_dl_get_active_count()
{
  return locked(0, [](const FlatState& state) {
    return state.session != nullptr ? getGlobalStat(state.session).numActive : 0;
  });
}

int korvo_dl_run()
{
  // A turn that throws reports 1, the same as one with more to do, so a caller's loop carries on.
  // Without a session the answer is 0.
  return locked(1, [](const FlatState& state) {
    return state.session != nullptr ? run(state.session, RUN_ONCE) : 0;
  });
}

const char* korvo_dl_version()
{
  return "brontica-korvo 1.0.0";
}

void korvo_dl_shutdown()
{
  locked(-1, [](FlatState& state) {
    if (state.session != nullptr) {
      // The pointer is cleared before closing starts, so the state never refers to a session that
      // is being destroyed.
      closeSession(std::exchange(state.session, nullptr));
    }
    // Old identifiers become invalid here, and numbering starts again from 0 after the next init.
    state.gids = {};
    return libraryDeinit();
  });
}
