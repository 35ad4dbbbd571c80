/* Downloads one URI into the current folder, through the C interface. */

#include <korvo/korvo_dl.h>
#include <stdio.h>

int main(int argc, char** argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s URI\n", argv[0]);
    return 2;
  }
  if (korvo_dl_init() != 0) {
    return 1;
  }
  const int id = korvo_dl_add_uri(argv[1], NULL, NULL, 4);
  int status = korvo_dl_get_status(id);
  /* A refused URI gives the id -1 and so the status -1, which skips the loop. Once a signal has
     halted the session, korvo_dl_run() returns 0 and ends it, even if the last status was waiting
     or active. */
  while ((status == KORVO_DL_WAITING || status == KORVO_DL_ACTIVE) && korvo_dl_run()) {
    status = korvo_dl_get_status(id);
  }
  if (status == KORVO_DL_COMPLETE) {
    printf("downloaded %s\n", korvo_dl_get_files(id));
  } else {
    fprintf(stderr, "failed: %s\n", id < 0 ? "not a usable URI" : korvo_dl_get_error(id));
  }
  korvo_dl_shutdown();
  return status == KORVO_DL_COMPLETE ? 0 : 1;
}
