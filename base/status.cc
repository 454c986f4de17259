/*
 * Turns the status list into two switches by redefining KV_STATUS around each include; an unlisted
 * value has a null name but still a message.
 */
#include "kv_status.h"

const char* KV_StatusName(kvStatus s) {
  switch (s) {
#define KV_STATUS(name, value, message) \
  case value:                           \
    return #name;
#include "kv_status_list.h"
#undef KV_STATUS
  }
  return nullptr;
}

const char* KV_StatusMessage(kvStatus s) {
  switch (s) {
#define KV_STATUS(name, value, message) \
  case value:                           \
    return message;
#include "kv_status_list.h"
#undef KV_STATUS
  }
  return "unknown status";
}
