#ifndef TESTS_CAPI_SHARED_STORY_H_
#define TESTS_CAPI_SHARED_STORY_H_

// The C API's shared locks as one story, run against the daemon and against the
// cluster alike: readers share, a writer waits for them all, and a reader that
// comes after a waiting writer waits behind it.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kvipc/kvipc.h"
#include "test_support.h"

namespace kvtest {

// Whether the list of `reader` shows `name` with exactly `waiters` in line.
inline bool WaitersAre(kvipc_session* reader, const char* name, size_t waiters) {
  kvipc_list* list = nullptr;
  bool found = false;
  if (kvipc_list_locks(reader, &list) == KVIPC_OK)
    for (size_t i = 0; i < kvipc_list_count(list); ++i)
      found = found || (strcmp(kvipc_list_name(list, i), name) == 0 &&
                        kvipc_list_waiter_count(list, i) == waiters);
  kvipc_list_free(list);
  return found;
}

// a and b read, c writes; every step's status is checked.
inline void SharedLockStory(kvipc_session* a, kvipc_session* b, kvipc_session* c,
                            const char* name) {
  ASSERT_EQ(KVIPC_OK, kvipc_lock_shared(a, name)) << kvipc_last_reason();
  EXPECT_EQ(KVIPC_OK, kvipc_trylock_shared(b, name)) << "readers share";
  EXPECT_EQ(KVIPC_LOCK_ERROR_BUSY, kvipc_trylock(c, name)) << "a writer does not";
  EXPECT_EQ(KVIPC_IPC_ERROR_TIMEOUT, kvipc_lock_timeout(c, name, 200));
  EXPECT_EQ(KVIPC_LOCK_ERROR_ALREADY_HELD, kvipc_lock_shared_timeout(a, name, 200));
  kvipc_status wrote = KVIPC_ERROR_INVALID_ARG;
  std::thread writer([&] { wrote = kvipc_lock_timeout(c, name, 20000); });
  const bool waited = WaitUntil([&] { return WaitersAre(a, name, 1); });
  if (!waited) writer.join();  // ends by its own bound
  ASSERT_TRUE(waited) << "the writer never waited";
  EXPECT_EQ(KVIPC_OK, kvipc_unlock(b, name));
  EXPECT_EQ(KVIPC_LOCK_ERROR_BUSY, kvipc_trylock_shared(b, name))
      << "a reader after a waiting writer waits behind it";
  EXPECT_EQ(KVIPC_IPC_ERROR_TIMEOUT, kvipc_lock_shared_timeout(b, name, 200));
  EXPECT_EQ(KVIPC_OK, kvipc_unlock(a, name));
  writer.join();
  EXPECT_EQ(KVIPC_OK, wrote) << kvipc_status_text(wrote);
  EXPECT_EQ(KVIPC_LOCK_ERROR_BUSY, kvipc_trylock_shared(a, name));
  EXPECT_EQ(KVIPC_OK, kvipc_unlock(c, name));
  EXPECT_EQ(KVIPC_OK, kvipc_lock_shared_timeout(a, name, 5000));
  EXPECT_EQ(KVIPC_OK, kvipc_unlock(a, name));
}

}  // namespace kvtest

#endif  // TESTS_CAPI_SHARED_STORY_H_
