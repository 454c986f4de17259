/* The C API from C99: compiled with -std=c99 -pedantic, so the header is C. The
 * C++ test calls this against a real daemon. */

#include <string.h>

#include "kvipc/kvipc.h"

int capi_c99_lock_story(const char* socket, const char* name, unsigned long pid);

/* Two sessions contend for one lock; returns 0, or the line where the story went
 * wrong. */
int capi_c99_lock_story(const char* socket, const char* name, unsigned long pid) {
  kvipc_session* first = NULL;
  kvipc_session* second = NULL;
  kvipc_list* list = NULL;
  kvipc_party holder;
  kvipc_grant first_grant, second_grant, listed;
  size_t i;
  int found = 0;
  int failed_at = 0;

#define CHECK(cond)       \
  if (!(cond)) {          \
    failed_at = __LINE__; \
    goto done;            \
  }
  CHECK(kvipc_session_open(socket, KVIPC_OPEN_NO_START, &first) == KVIPC_OK);
  CHECK(kvipc_session_open(socket, KVIPC_OPEN_NO_START, &second) == KVIPC_OK);
  CHECK(kvipc_lock_token(first, name, &first_grant) == KVIPC_LOCK_ERROR_NOT_OWNER);
  CHECK(kvipc_trylock(first, name) == KVIPC_OK);
  CHECK(kvipc_lock_token(first, name, &first_grant) == KVIPC_OK);
  CHECK(kvipc_trylock(second, name) == KVIPC_LOCK_ERROR_BUSY);
  CHECK(kvipc_lock_timeout(second, name, 50) == KVIPC_IPC_ERROR_TIMEOUT);
  CHECK(kvipc_holder(second, name, &holder) == KVIPC_OK && holder.process_id == pid);
  CHECK(kvipc_list_locks(second, &list) == KVIPC_OK);
  for (i = 0; i < kvipc_list_count(list); ++i) {
    if (strcmp(kvipc_list_name(list, i), name) != 0) continue;
    CHECK(kvipc_list_holder(list, i, &holder) == KVIPC_OK && holder.process_id == pid);
    CHECK(kvipc_list_waiter_count(list, i) == 0);
    CHECK(kvipc_list_grant(list, i, &listed) == KVIPC_OK);
    CHECK(listed.token == first_grant.token && listed.generation == first_grant.generation);
    found = 1;
  }
  CHECK(found);
  CHECK(kvipc_list_name(list, kvipc_list_count(list)) == NULL);
  CHECK(kvipc_unlock(second, name) == KVIPC_LOCK_ERROR_NOT_OWNER);
  CHECK(kvipc_unlock(first, name) == KVIPC_OK);
  CHECK(kvipc_lock(second, name) == KVIPC_OK);
  /* The later grant of the same lock has the larger token, from the same daemon. */
  CHECK(kvipc_lock_token(second, name, &second_grant) == KVIPC_OK);
  CHECK(second_grant.token > first_grant.token);
  CHECK(second_grant.generation == first_grant.generation);
  CHECK(kvipc_lock_token(first, name, &first_grant) == KVIPC_LOCK_ERROR_NOT_OWNER);
  CHECK(kvipc_holder(first, "never taken", &holder) == KVIPC_ERROR_NOT_AVAILABLE);
  CHECK(KVIPC_FAILED(KVIPC_LOCK_ERROR_BUSY) && KVIPC_SUCCEEDED(KVIPC_LOCK_ABANDONED));
  CHECK(strcmp(kvipc_status_name(KVIPC_LOCK_ERROR_BUSY), "LOCK_ERROR_BUSY") == 0);
#undef CHECK
done:
  kvipc_list_free(list);
  kvipc_session_close(first);
  kvipc_session_close(second);
  return failed_at;
}
