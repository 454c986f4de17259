#ifndef TESTS_SUPPORT_TABLE_SCRIBBLER_H_
#define TESTS_SUPPORT_TABLE_SCRIBBLER_H_

// A process of the daemon's user that writes into the shared lock table: it asks
// the daemon for the table and for a name's slot over a connection of its own,
// as a session does, and then writes what it likes into the words.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ipc_fixture.h"
#include "lock_protocol.h"
#include "lock_table_shm.h"
#include "shared_mapping.h"

namespace kvtest {

class TableScribbler {
 public:
  explicit TableScribbler(const InProcessDaemon& d) : conn_(d.Connect()) {
    kvipc::FrameView f;
    if (conn_ == nullptr || KV_FAILED(Ask(kvipc::EncodeLockTableRequest(1), &f))) return;
    kvipc::LockTableInfo info;
    EXPECT_TRUE(kvipc::DecodeLockTableInfo(f.payload, f.payload_len, &info));
    std::string why;
    int descriptor = conn_->TakeDescriptor();
    EXPECT_EQ(kvipc::SharedMapping::Open(info.place, DuplicateDescriptor(descriptor), &raw_, &why),
              KV_OK)
        << why;
    EXPECT_EQ(kvipc::LockTable::Open(info.place, descriptor, &table_, &why), KV_OK) << why;
  }
  bool ok() const { return table_ != nullptr && raw_ != nullptr; }
  kvipc::LockTable& table() { return *table_; }
  // The daemon's life word, the low half of the header's fifth unit.
  void WriteLifeWord(uint32_t value) {
    std::atomic_ref<uint32_t>(static_cast<uint32_t*>(raw_->base())[8]).store(value);
  }

  // The slot the daemon gives `name`; ~0u when it gives none.
  uint32_t Slot(const std::string& name) {
    kvipc::FrameView f;
    if (KV_FAILED(Ask(kvipc::EncodeLockRequest(kvipc::kLockSlot, 0, name), &f)) ||
        f.payload_len != kvipc::kReplyHeaderSize + 4)
      return ~0u;
    return kvipc::GetU32(f.payload + kvipc::kReplyHeaderSize);
  }

 private:
  kvStatus Ask(const std::string& req, kvipc::FrameView* f) {
    kvStatus s = conn_->Send(kvipc::kLockServiceTarget, req.data(), uint32_t(req.size()));
    return KV_SUCCEEDED(s) ? conn_->Receive(Within(), f) : s;
  }

  std::unique_ptr<kvipc::Connection> conn_;
  std::unique_ptr<kvipc::LockTable> table_;
  std::unique_ptr<kvipc::SharedMapping> raw_;  // the same region, header and all
};

}  // namespace kvtest

#endif  // TESTS_SUPPORT_TABLE_SCRIBBLER_H_
