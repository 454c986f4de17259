#ifndef DROVANE_THREAD_REQUEST_H_
#define DROVANE_THREAD_REQUEST_H_

#include "drovane.h"

// What every backend accepts of DV_CreateThread's arguments.
inline bool IsValidThreadRequest(DVThreadType type, void (*start)(void*), DVThreadState state) {
  return start != nullptr && type == DV_USER_THREAD &&
         (state == DV_JOINABLE_THREAD || state == DV_UNJOINABLE_THREAD);
}

#endif  // DROVANE_THREAD_REQUEST_H_
