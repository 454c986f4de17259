/* Takes a named lock, runs a command while holding it (by default `ipcctl locks`,
 * which then lists this program as the holder), prints the lock table as the
 * library sees it, and gives the lock back.
 *
 *   lock_and_run [NAME [COMMAND]]
 */

#include <kvipc/kvipc.h>
#include <stdio.h>
#include <stdlib.h>

static void print_party(const char* role, const kvipc_party* p) {
  printf("  %s: process %lu, thread %llu, for %llu ms\n", role, (unsigned long)p->process_id,
         (unsigned long long)p->thread_id, (unsigned long long)p->for_ms);
}

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "example.c";
  const char* command = argc > 2 ? argv[2] : "ipcctl locks";
  kvipc_session* session = NULL;
  kvipc_list* list = NULL;
  kvipc_party party;
  kvipc_grant grant;
  kvipc_status st;
  size_t i, j;
  int rc;

  st = kvipc_session_open(NULL, 0, &session);
  if (KVIPC_FAILED(st)) {
    fprintf(stderr, "lock_and_run: cannot reach the daemon: %s (%s)\n", kvipc_status_text(st),
            kvipc_last_reason());
    return 1;
  }
  st = kvipc_lock_timeout(session, name, 5000);
  if (st == KVIPC_LOCK_ERROR_BUSY || st == KVIPC_IPC_ERROR_TIMEOUT) {
    if (kvipc_holder(session, name, &party) == KVIPC_OK)
      fprintf(stderr, "%s: held by process %lu\n", name, (unsigned long)party.process_id);
    else
      fprintf(stderr, "%s: %s\n", name, kvipc_status_text(st));
    kvipc_session_close(session);
    return 1;
  }
  if (KVIPC_FAILED(st)) {
    fprintf(stderr, "%s: %s\n", name, kvipc_status_text(st));
    kvipc_session_close(session);
    return 1;
  }
  if (kvipc_lock_token(session, name, &grant) != KVIPC_OK) grant.token = 0;
  if (kvipc_holder(session, name, &party) != KVIPC_OK) party.process_id = 0;
  printf("holding %s as process %lu (grant %llu)%s; running: %s\n", name,
         (unsigned long)party.process_id, (unsigned long long)grant.token,
         st == KVIPC_LOCK_ABANDONED ? " (its last holder ended holding it)" : "", command);
  fflush(stdout);
  rc = system(command);

  if (kvipc_list_locks(session, &list) == KVIPC_OK) {
    printf("the library lists %lu lock(s):\n", (unsigned long)kvipc_list_count(list));
    for (i = 0; i < kvipc_list_count(list); ++i) {
      printf("%s\n", kvipc_list_name(list, i));
      if (kvipc_list_holder(list, i, &party) == KVIPC_OK) print_party("holder", &party);
      for (j = 0; j < kvipc_list_waiter_count(list, i); ++j)
        if (kvipc_list_waiter(list, i, j, &party) == KVIPC_OK) print_party("waiter", &party);
    }
    kvipc_list_free(list);
  }
  st = kvipc_unlock(session, name);
  kvipc_session_close(session);
  if (KVIPC_FAILED(st)) {
    fprintf(stderr, "%s: %s\n", name, kvipc_status_text(st));
    return 1;
  }
  return rc == 0 ? 0 : 1;
}
