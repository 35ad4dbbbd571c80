// Downloads what a document describes, through the library's own calls for it:
//
//   document_host metalink FILE       addMetalink, into the current folder
//   document_host torrent FILE DIR    korvo_dl_add_torrent
//   document_host magnet LINK DIR     korvo_dl_add_magnet

#include <korvo/korvo.h>
#include <korvo/korvo_dl.h>

#include <string_view>
#include <vector>

namespace {

int downloadMetalink(const char* file)
{
  korvo::libraryInit();
  korvo::Session* session = korvo::sessionNew({}, korvo::SessionConfig());
  std::vector<korvo::kv_gid_t> gids;
  const bool added = korvo::addMetalink(session, &gids, file, {}) == 0 && !gids.empty();
  korvo::run(session, korvo::RUN_DEFAULT);
  const int result = korvo::sessionFinal(session);
  korvo::libraryDeinit();
  return added ? result : 1;
}

int downloadFlat(decltype(korvo_dl_add_torrent)& add, const char* source, const char* dir)
{
  korvo_dl_init();
  const int id = add(source, dir);
  // A magnet link's files follow as a download without an identifier.
  while (id >= 0 &&
         (korvo_dl_get_status(id) < KORVO_DL_COMPLETE || korvo_dl_get_active_count() > 0) &&
         korvo_dl_run() != 0) {
  }
  const bool complete = korvo_dl_get_status(id) == KORVO_DL_COMPLETE;
  korvo_dl_shutdown();
  return complete ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc == 3) {
    return downloadMetalink(argv[2]);
  }
  if (argc == 4) {
    const bool magnet = std::string_view(argv[1]) == "magnet";
    return downloadFlat(magnet ? korvo_dl_add_magnet : korvo_dl_add_torrent, argv[2], argv[3]);
  }
  return 2;
}
