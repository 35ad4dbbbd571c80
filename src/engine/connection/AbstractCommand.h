#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/Timer.h"
#include "engine/connection/proxy.h"
#include "engine/loop/SocketPool.h"
#include "net/poll/Command.h"

namespace korvo {

class AsyncNameResolverMan;
class CheckIntegrityEntry;
class DownloadContext;
class DownloadEngine;
class FileEntry;
class Option;
class PieceStorage;
class RecoverableException;
class Request;
class RequestGroup;
class Segment;
class SegmentMan;
class SocketCore;
class SocketRecvBuffer;

/// One step of an HTTP or FTP connection. The steps of a connection share one CUID, and with it
/// the segments that the connection fills.
///
/// execute() ends the command when its download is over, hands out segments, enforces the time-out
/// and calls executeInternal() when the command is due. What that throws decides the outcome:
///
///   DlRetryEx                  the same URI again, up to "max-tries"
///   DlAbortEx                  this URI is given up; another connection starts
///   DownloadFailureException   the whole download ends
///
/// The command counts itself in its download for as long as it lives.
class AbstractCommand : public Command {
public:
  /// An open `socket` is watched for reading. `incNumConnection`: the command counts as one of the
  /// download's connections.
  AbstractCommand(cuid_t cuid, std::shared_ptr<Request> request,
                  std::shared_ptr<FileEntry> fileEntry, RequestGroup& group, DownloadEngine& engine,
                  std::shared_ptr<SocketCore> socket = nullptr,
                  std::shared_ptr<SocketRecvBuffer> socketRecvBuffer = nullptr,
                  bool incNumConnection = true);
  ~AbstractCommand() override;

  bool execute() override;

  [[nodiscard]] const std::shared_ptr<Request>& getRequest() const noexcept { return request_; }
  [[nodiscard]] const std::shared_ptr<FileEntry>& getFileEntry() const noexcept
  {
    return fileEntry_;
  }
  [[nodiscard]] const std::shared_ptr<SocketCore>& getSocket() const noexcept { return socket_; }
  [[nodiscard]] RequestGroup& getRequestGroup() const noexcept { return group_; }
  [[nodiscard]] DownloadEngine& getDownloadEngine() const noexcept { return engine_; }

protected:
  /// Returns like execute(); false goes with addCommandSelf().
  virtual bool executeInternal() = 0;
  /// True: run executeInternal() although nothing that is watched is ready.
  [[nodiscard]] virtual bool noCheck() const { return false; }
  /// True when the socket is connected and no response is outstanding on it, so that it can be
  /// pooled if the command loses its segments.
  [[nodiscard]] virtual bool isConnectionIdle() const { return false; }

  /// Gives back the segments and the request, and starts over with a CreateRequestCommand: in the
  /// next turn, or in the next full turn when `wait` is not 0. Returns true.
  virtual bool prepareForRetry(int wait);
  /// Gives up the URI and the segments.
  virtual void onAbort();

  void addCommandSelf();
  /// Queues `next` to run in the very next turn.
  void continueWith(std::unique_ptr<Command> next);
  /// Continues with the first command of the request's protocol. Throws DlAbortEx when there is
  /// none.
  void initiateConnection();
  /// Lets the download turn `checkEntry` into its next commands, and queues them.
  void prepareForNextAction(std::unique_ptr<CheckIntegrityEntry> checkEntry);

  // The command watches at most one socket for reading and one for writing.

  void setReadCheckSocket(const std::shared_ptr<SocketCore>& socket);
  void setWriteCheckSocket(const std::shared_ptr<SocketCore>& socket);
  void setReadCheckSocketIf(const std::shared_ptr<SocketCore>& socket, bool wanted);
  void setWriteCheckSocketIf(const std::shared_ptr<SocketCore>& socket, bool wanted);
  void disableReadCheckSocket();
  void disableWriteCheckSocket();
  /// Asks for the next turn when received bytes wait in the buffer or inside TLS.
  void checkSocketRecvBuffer();

  /// Leaves the checks alone.
  void setSocket(std::shared_ptr<SocketCore> socket) noexcept { socket_ = std::move(socket); }
  void createSocket();
  /// Ends both checks first.
  void swapSocket(std::shared_ptr<SocketCore>& socket);

  // Proxies, names and the pool

  [[nodiscard]] bool isProxyDefined() const;
  /// Null when the request goes direct.
  [[nodiscard]] std::shared_ptr<Request> createProxyRequest() const;
  [[nodiscard]] ProxyMethod resolveProxyMethod(std::string_view protocol) const;

  /// Sets `addrs` to the host's addresses and returns the one to try first, or "" while a lookup
  /// is pending: then call again when the command next runs. Throws DlAbortEx.
  std::string resolveHostname(std::vector<std::string>& addrs, const std::string& hostname,
                              uint16_t port);

  /// For a socket whose connect has ended. False: it failed, a new command tries the next address,
  /// and this one should end. Throws DlRetryEx when no address is left.
  bool checkIfConnectionEstablished(const SocketCore& socket, const std::string& connectedHostname,
                                    const std::string& connectedAddr, uint16_t connectedPort);
  /// Marks the address bad. While the host has a good one left, starts the connection over and
  /// returns true; otherwise forgets the host, so that it is resolved afresh.
  bool tryAnotherAddress(const std::string& hostname, const std::string& addr, uint16_t port,
                         const RecoverableException* cause = nullptr);

  /// Keeps an idle connection of this command's request (and its proxy) for reuse.
  void poolSocket(std::shared_ptr<SocketCore> socket, PoolLogin login = {},
                  std::string options = {});
  /// An idle connection for this command's request: through `proxyRequest`, or when that is null
  /// to one of `addresses`.
  [[nodiscard]] std::optional<PooledSocket> popPooledSocket(std::span<const std::string> addresses,
                                                            const Request* proxyRequest,
                                                            PoolLogin login = {});

  // The download

  [[nodiscard]] Option& getOption() const;
  [[nodiscard]] DownloadContext& getDownloadContext() const;
  /// Both are null until the download's storage is set up.
  [[nodiscard]] SegmentMan* getSegmentMan() const;
  [[nodiscard]] PieceStorage* getPieceStorage() const;
  /// What the connection writes into in this turn.
  [[nodiscard]] const std::vector<std::shared_ptr<Segment>>& getSegments() const noexcept
  {
    return segments_;
  }
  [[nodiscard]] int32_t calculateMinSplitSize() const;
  /// How busy the session's hosts are; empty unless "select-least-used-host" is on.
  [[nodiscard]] std::vector<std::pair<size_t, std::string>> getUsedHosts() const;

  void setRequest(std::shared_ptr<Request> request) noexcept { request_ = std::move(request); }
  void resetRequest() noexcept { request_.reset(); }
  void setFileEntry(std::shared_ptr<FileEntry> entry) noexcept { fileEntry_ = std::move(entry); }
  [[nodiscard]] const std::shared_ptr<SocketRecvBuffer>& getSocketRecvBuffer() const noexcept
  {
    return socketRecvBuffer_;
  }

  /// When the command was last due; the time-out counts from there.
  [[nodiscard]] const Timer& getCheckPoint() const noexcept { return checkPoint_; }
  [[nodiscard]] std::chrono::seconds getTimeout() const noexcept { return timeout_; }
  void setTimeout(std::chrono::seconds timeout) noexcept { timeout_ = timeout; }

private:
  bool step();
  [[nodiscard]] bool shouldProcess() const;
  [[nodiscard]] bool hasBufferedData() const;
  bool restartWithoutSegments();
  bool processWithSegments();
  bool keepWaiting();
  [[noreturn]] void timeOut();
  void markServerFailed();

  [[nodiscard]] std::shared_ptr<Request> findFasterRequest();
  void useFasterRequest(const std::shared_ptr<Request>& fasterRequest);

  bool stepOrRecover();
  bool retryUri(const RecoverableException& e);
  void abortUri(const RecoverableException& e);
  void failDownload(const RecoverableException& e);
  void recordFailure(const RecoverableException& e);
  [[nodiscard]] bool shouldRestartFromScratch() const;
  void restartFromScratch();
  void giveUpUri(const RecoverableException& e);
  void tryReserved();

  [[nodiscard]] std::vector<std::string> lookUpNow(const std::string& hostname) const;
  /// Empty while the lookup is pending.
  [[nodiscard]] std::vector<std::string> lookUpAsync(const std::string& hostname);
  [[nodiscard]] PoolRoute routeThrough(const Request* proxyRequest, PoolLogin login) const;

  std::shared_ptr<Request> request_;
  std::shared_ptr<FileEntry> fileEntry_;
  std::shared_ptr<SocketCore> socket_;
  std::shared_ptr<SocketRecvBuffer> socketRecvBuffer_;
  std::shared_ptr<SocketCore> readCheckTarget_;
  std::shared_ptr<SocketCore> writeCheckTarget_;
  /// Null unless a lookup is under way.
  std::unique_ptr<AsyncNameResolverMan> asyncNameResolverMan_;
  RequestGroup& group_;
  DownloadEngine& engine_;
  std::vector<std::shared_ptr<Segment>> segments_;
  Timer checkPoint_;
  Timer serverStatTimer_;
  std::chrono::seconds timeout_;
  bool incNumConnection_;
};

} // namespace korvo
