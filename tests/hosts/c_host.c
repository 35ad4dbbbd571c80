/* c_host FAST_URL SLOW_URL MISSING_URL: one thread runs the loop while another drives downloads,
 * over two lives of the library. */

#include <korvo/korvo_dl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHECK(condition) check(condition, #condition, __LINE__)

/* Ends the process with _Exit, which runs no exit handlers, as the loop thread may still be inside
   the library when a check fails. */
static void check(int holds, const char* condition, int line)
{
  if (!holds) {
    fprintf(stderr, "line %d: %s\n", line, condition);
    _Exit(1);
  }
}

static void* runLoop(void* unused)
{
  /* A result of 0 ends the thread. main counts on that when it joins after shutdown. */
  while (korvo_dl_run()) {
  }
  return unused;
}

/* Calls are served in turn, so this asks once for each korvo_dl_run(). */
static void awaitStatus(int id, int status)
{
  int now = 0;
  while ((now = korvo_dl_get_status(id)) != status) {
    /* Any status before the wanted one has to be an unfinished one. A download that ends in some
       other final state thus fails here instead of being polled forever. */
    CHECK(now >= KORVO_DL_WAITING && now < KORVO_DL_COMPLETE);
  }
}

static void checkWithoutSession(const char* url)
{
  /* Each life starts with these calls, so in the second they also show that shutdown left no
     session or download behind. */
  CHECK(korvo_dl_add_uri(url, NULL, NULL, 1) == -1);
  CHECK(korvo_dl_run() == 0);
  CHECK(korvo_dl_get_status(0) == -1);
  CHECK(korvo_dl_cancel(0) == -1);
  CHECK(korvo_dl_get_active_count() == 0);
  CHECK(strcmp(korvo_dl_get_files(0), "[]") == 0);
  korvo_dl_shutdown();
}

static void checkBeforeRunning(const char* fastUrl, const char* missingUrl, const char* dir)
{
  CHECK(korvo_dl_add_uri("not a URI", dir, NULL, 1) == -1);
  CHECK(korvo_dl_add_uri(NULL, dir, NULL, 1) == -1);
  CHECK(korvo_dl_add_torrent("missing.torrent", dir) == -1);
  /* Refused downloads use up no id: after three failures this one still gets 0. */
  CHECK(korvo_dl_add_uri(fastUrl, dir, "a\"b\\c", 16) == 0);
  CHECK(korvo_dl_add_uri(missingUrl, dir, "", 17) == 1);

  int64_t total = 0;
  /* Outputs that the caller does not want may be NULL. The total is -1 as long as the size is
     unknown. */
  CHECK(korvo_dl_get_progress(0, NULL, NULL, &total, NULL) == 0 && total == -1);
  CHECK(korvo_dl_get_status(0) == KORVO_DL_WAITING);
  CHECK(korvo_dl_get_status(2) == -1 && korvo_dl_get_status(-1) == -1);
  CHECK(korvo_dl_pause(0) == 0 && korvo_dl_get_status(0) == KORVO_DL_PAUSED);
  /* The second call fails because the first has already ended the pause. */
  CHECK(korvo_dl_resume(0) == 0 && korvo_dl_resume(0) == -1);

  char files[64];
  /* The list is JSON, so the name a"b\c has to come back as a\"b\\c. */
  snprintf(files, sizeof files, "[\"%s/a\\\"b\\\\c\"]", dir);
  CHECK(strcmp(korvo_dl_get_files(0), files) == 0);
}

static void checkWhileRunning(const char* slowUrl, const char* dir)
{
  const int slow = korvo_dl_add_uri(slowUrl, dir, "cancelled", 1);
  CHECK(slow == 2);
  awaitStatus(0, KORVO_DL_COMPLETE);
  awaitStatus(1, KORVO_DL_ERROR);
  CHECK(strcmp(korvo_dl_get_error(0), "") == 0);
  CHECK(strcmp(korvo_dl_get_error(1), "korvo error code: 3") == 0);

  double percent = 0;
  CHECK(korvo_dl_get_progress(0, &percent, NULL, NULL, NULL) == 0 && percent == 100);
  /* Polls until data has arrived, so that the cancellation hits a transfer under way. */
  do {
    CHECK(korvo_dl_get_progress(slow, &percent, NULL, NULL, NULL) == 0);
  } while (percent == 0);
  CHECK(korvo_dl_get_active_count() == 1);
  CHECK(korvo_dl_cancel(slow) == 0);
  awaitStatus(slow, KORVO_DL_REMOVED);

  /* Stays active on purpose: the shutdown in main then has a running download to stop. */
  CHECK(korvo_dl_add_uri(slowUrl, dir, "halted", 1) == 3);
  awaitStatus(3, KORVO_DL_ACTIVE);
}

int main(int argc, char** argv)
{
  CHECK(argc == 4);
  CHECK(strcmp(korvo_dl_version(), "brontica-korvo 1.0.0") == 0);
  const char* const dirs[] = {"first", "second"};
  for (int life = 0; life < 2; ++life) {
    checkWithoutSession(argv[1]);
    CHECK(korvo_dl_init() == 0);
    checkBeforeRunning(argv[1], argv[3], dirs[life]);
    /* A repeated init must keep the session and its two downloads, since checkWhileRunning expects
       the next id to be 2. */
    CHECK(korvo_dl_init() == 0);

    pthread_t loop;
    CHECK(pthread_create(&loop, NULL, runLoop, NULL) == 0);
    checkWhileRunning(argv[2], dirs[life]);
    /* Called while the other thread runs the loop. It has to make korvo_dl_run() return 0 there,
       or the join would never return. */
    korvo_dl_shutdown();
    CHECK(pthread_join(loop, NULL) == 0);
  }
  return 0;
}
