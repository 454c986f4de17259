#ifndef TESTS_ETCD_MEMBER_H_
#define TESTS_ETCD_MEMBER_H_

// The etcd member that tests/with_etcd.sh starts beside a test program, on every
// platform (under wine the program reaches it over loopback).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "etcd_client.h"

namespace kvtest {

// Its URL, from KVIPC_TEST_ETCD; empty when the program runs on its own.
inline std::string Member() {
  const char* url = getenv("KVIPC_TEST_ETCD");
  return url != nullptr ? url : "";
}

// Waits for it to answer, as it may still be starting (the client tries until
// the deadline): a fatal failure, saying why, when it does not. For SetUp.
inline void WaitForMember() {
  ASSERT_FALSE(Member().empty()) << "run under tests/with_etcd.sh";
  kvcluster::EtcdClient client({Member()});
  kvcluster::Json reply;
  std::string why;
  ASSERT_EQ(client.Call("/v3/maintenance/status", kvcluster::Json::object(),
                        kvipc::DeadlineIn(std::chrono::seconds(20)), &reply, &why),
            KV_OK)
      << why;
}

}  // namespace kvtest

#endif  // TESTS_ETCD_MEMBER_H_
