// Downloads each URI on the command line into the current folder, through the C++ interface.

#include <korvo/korvo.h>

#include <iostream>

namespace {

int onEvent(korvo::Session* session, korvo::DownloadEvent event, korvo::kv_gid_t gid, void*)
{
  if (event != korvo::EVENT_ON_DOWNLOAD_COMPLETE && event != korvo::EVENT_ON_DOWNLOAD_ERROR) {
    return 0;
  }
  // The handle is a view made for this one event. It is deleted before the callback returns, since
  // no handle may outlast the session.
  if (korvo::DownloadHandle* download = korvo::getDownloadHandle(session, gid)) {
    if (event == korvo::EVENT_ON_DOWNLOAD_COMPLETE) {
      std::cout << download->getFile(1).path << ": " << download->getTotalLength() << " bytes\n";
    } else {
      std::cout << korvo::gidToHex(gid) << ": error " << download->getErrorCode() << '\n';
    }
    korvo::deleteDownloadHandle(download);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  if (korvo::libraryInit() != 0) {
    return 1;
  }
  korvo::SessionConfig config;
  config.downloadEventCallback = onEvent;
  // Stays 1 when no session can be opened; otherwise the session's own result code replaces it.
  int result = 1;
  if (korvo::Session* session = korvo::sessionNew({{"max-connection-per-server", "4"}}, config)) {
    for (int i = 1; i < argc; ++i) {
      korvo::kv_gid_t gid = 0;
      // When the URI is not usable, addUri() returns 0 and leaves gid at the 0 set above, so both
      // tests are needed. The loop then goes on with the next argument.
      if (korvo::addUri(session, &gid, {argv[i]}, {}) != 0 || korvo::isNull(gid)) {
        std::cerr << "cannot download " << argv[i] << '\n';
      }
    }
    korvo::run(session, korvo::RUN_DEFAULT);
    result = korvo::sessionFinal(session);
  }
  korvo::libraryDeinit();
  return result;
}
