/*
 * Checks the encoders and decoders of the daemon's wire format against each other, then checks the
 * format's written description against the code. The round trips encode a value, decode the bytes
 * and compare fields; the hello, lock list and status tests then feed the decoder each shorter
 * prefix of the same bytes, which must be refused. Other cases overwrite a length or count in good
 * bytes to see that the decoder doesn't believe it. The last test reads the op tables out of
 * docs/wire.md and compares them with the op lists the code is built from.
 */
#include "wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "lock_protocol.h"
#include "test_support.h"

namespace {

using namespace kvipc;

// Builds one whole frame as it travels: the encoded header, then the payload bytes unchanged. With
// a 20-byte header, the payload "abc" gives 23 bytes.
std::string Frame(const kvID& target, const std::string& payload) {
  uint8_t header[kFrameHeaderSize];
  EncodeFrameHeader(target, uint32_t(payload.size()), header);
  return std::string(reinterpret_cast<char*>(header), sizeof(header)) + payload;
}

TEST(WireTest, DecodeFrameCases) {
  kvID target = kLockServiceTarget;
  std::string good = Frame(target, "abc");
  std::string two = good + Frame(kDaemonTarget, "");
  std::string below = good;
  // The length field is the frame's first four bytes and counts the header too, so 19 is one less
  // than the smallest possible frame.
  PutU32(reinterpret_cast<uint8_t*>(below.data()), 19);
  std::string large = good;
  // One past the limit of 1000 that the loop passes. Only 23 bytes are present, so the refusal
  // can't wait for the rest to arrive.
  PutU32(reinterpret_cast<uint8_t*>(large.data()), 1001);
  const struct {
    const char* what;
    std::string bytes;
    // How many of the bytes the decoder is shown, which lets one good frame serve for the partial
    // cases.
    size_t len;
    DecodeResult result;
    // For kNeedMore this is the full frame size once the length can be read (23), and 0 while it
    // can't.
    size_t consumed;
  } cases[] = {
      {"empty", "", 0, DecodeResult::kNeedMore, 0},
      {"three length bytes", good, 3, DecodeResult::kNeedMore, 0},
      {"header only", good, 20, DecodeResult::kNeedMore, 23},
      {"one byte short", good, 22, DecodeResult::kNeedMore, 23},
      {"whole", good, 23, DecodeResult::kFrame, 23},
      {"first of two", two, two.size(), DecodeResult::kFrame, 23},
      {"length below header", below, below.size(), DecodeResult::kMalformed, 0},
      {"length over limit", large, large.size(), DecodeResult::kTooLarge, 0},
  };
  for (const auto& c : cases) {
    FrameView f{};
    // A value no case expects, so a decoder that leaves consumed unset fails even where 0 is the
    // answer.
    size_t consumed = 99;
    EXPECT_EQ(c.result, DecodeFrame(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.len, 1000,
                                    &f, &consumed))
        << c.what;
    EXPECT_EQ(c.consumed, consumed) << c.what;
    // Both cases that yield a frame start with the same good one, so its target and payload can be
    // fixed here.
    if (c.result == DecodeResult::kFrame) {
      EXPECT_EQ(target, f.target);
      EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(f.payload), f.payload_len));
    }
  }
}

TEST(WireTest, HelloRoundTripAndRejects) {
  std::string h = EncodeHello({1, 1234, 0x1122334455667788ull});
  Hello out{};
  ASSERT_TRUE(DecodeHello(reinterpret_cast<const uint8_t*>(h.data()), h.size(), &out));
  EXPECT_EQ(1u, out.version);
  EXPECT_EQ(1234u, out.process_id);
  EXPECT_EQ(0x1122334455667788ull, out.thread_id);
  for (size_t len = 0; len < h.size(); ++len)
    EXPECT_FALSE(DecodeHello(reinterpret_cast<const uint8_t*>(h.data()), len, &out)) << len;
  // One byte too many is refused as well: a hello must fill its body exactly.
  std::string longer = h + "x";
  EXPECT_FALSE(DecodeHello(reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), &out));
}

TEST(WireTest, LockListRoundTripAndTruncation) {
  std::vector<LockInfo> locks = {
      {"foo",
       true,
       {3, 100, 101, 2500},
       {{4, 200, 201, 10}, {5, 300, 301, 5, true}},
       false,
       77,
       99},
      {"bar", false, {}, {{6, 400, 401, 1}}, false},
      {"shared", true, {7, 1, 2, 3, true, 80}, {}, false, 80, 99, {{8, 1, 2, 3, true, 81}}},
  };
  // The room of 1 MiB is far more than these three locks need, so they must come out as a single
  // piece.
  std::vector<std::string> pieces = EncodeLockListPieces(locks, 1 << 20);
  ASSERT_EQ(1u, pieces.size());
  const std::string& body = pieces[0];
  std::vector<LockInfo> out;
  ASSERT_TRUE(DecodeLockList(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &out));
  ASSERT_EQ(3u, out.size());
  EXPECT_EQ("foo", out[0].name);
  EXPECT_TRUE(out[0].held);
  EXPECT_EQ(101u, out[0].holder.thread_id);
  EXPECT_EQ(77u, out[0].token);
  EXPECT_EQ(99u, out[0].generation);
  ASSERT_EQ(2u, out[0].waiters.size());
  EXPECT_EQ(5u, out[0].waiters[1].client_id);
  EXPECT_FALSE(out[0].waiters[0].shared);
  EXPECT_TRUE(out[0].waiters[1].shared);
  EXPECT_FALSE(out[0].holder.shared);
  EXPECT_FALSE(out[1].held);
  EXPECT_TRUE(out[2].holder.shared);
  EXPECT_EQ(80u, out[2].holder.token);
  ASSERT_EQ(1u, out[2].more_holders.size());
  EXPECT_TRUE(out[2].more_holders[0].shared);
  EXPECT_EQ(81u, out[2].more_holders[0].token);
  EXPECT_EQ(8u, out[2].more_holders[0].client_id);
  EXPECT_FALSE(out[0].waiters_cut);
  for (size_t len = 0; len < body.size(); ++len)
    EXPECT_FALSE(DecodeLockList(reinterpret_cast<const uint8_t*>(body.data()), len, &out)) << len;
  // A waiter count the body cannot hold is refused before anything is reserved.
  std::string lying = body;
  // The sum walks to foo's waiter count: lock count 4, name length 2, "foo" 3, held flag 1, holder
  // record 33, token and generation 16, which is offset 59.
  PutU32(reinterpret_cast<uint8_t*>(lying.data()) + 4 + 2 + 3 + 1 + 33 + 16, 0xFFFFFFFFu);
  EXPECT_FALSE(DecodeLockList(reinterpret_cast<const uint8_t*>(lying.data()), lying.size(), &out));
  // So is a count of other holders it cannot hold (after foo's two waiters).
  lying = body;
  // From offset 59, skip the waiter count (4) and two waiter records of 33 bytes each, arriving at
  // 129.
  PutU32(reinterpret_cast<uint8_t*>(lying.data()) + 4 + 2 + 3 + 1 + 33 + 16 + 4 + 2 * 33,
         0xFFFFFFFFu);
  EXPECT_FALSE(DecodeLockList(reinterpret_cast<const uint8_t*>(lying.data()), lying.size(), &out));
}

TEST(WireTest, LockListInPiecesThatEachFitTheRoom) {
  std::vector<LockInfo> locks;
  for (int i = 0; i < 100; ++i)
    locks.push_back({"lock-" + std::to_string(i), true, {uint32_t(i), 1, 2, 3}, {}, false});
  // One lock with more waiters than a piece can hold, and the longest name.
  LockInfo crowded{std::string(255, 'w'), true, {1, 1, 1, 1}, {}, false};
  // Client ids count up from 0 in line order, so the ids that survive the cut show which end of
  // the line was kept.
  for (uint32_t k = 0; k < 500; ++k) crowded.waiters.push_back({k, k, k, k});
  locks.push_back(crowded);
  // What is left for a piece in the smallest frame limit once both headers are taken off.
  const size_t room = kMinMaxFrame - kFrameHeaderSize - kReplyHeaderSize;
  std::vector<std::string> pieces = EncodeLockListPieces(locks, room);
  EXPECT_GT(pieces.size(), 2u);
  std::vector<LockInfo> out;
  for (const std::string& p : pieces) {
    EXPECT_LE(p.size(), room);
    // The decoder appends to out, so decoding the pieces in order rebuilds the whole list.
    ASSERT_TRUE(DecodeLockList(reinterpret_cast<const uint8_t*>(p.data()), p.size(), &out));
  }
  ASSERT_EQ(locks.size(), out.size()) << "every lock is listed once";
  // Stops before the last lock, the crowded one, which alone may have its waiters cut.
  for (size_t i = 0; i + 1 < locks.size(); ++i) {
    EXPECT_EQ(locks[i].name, out[i].name);
    EXPECT_FALSE(out[i].waiters_cut);
  }
  EXPECT_EQ(crowded.name, out.back().name);
  EXPECT_TRUE(out.back().waiters_cut);
  EXPECT_GT(out.back().waiters.size(), 0u);
  EXPECT_LT(out.back().waiters.size(), 500u);
  EXPECT_EQ(0u, out.back().waiters[0].client_id) << "the first in line are the ones listed";
  // An empty list is one empty piece.
  EXPECT_EQ(1u, EncodeLockListPieces({}, room).size());
}

TEST(WireTest, StatusReplyRoundTrip) {
  DaemonStatus s;
  s.pid = 77;
  s.uptime_ms = 1234;
  s.clients = 3;
  s.socket = "/tmp/x/ipc.sock";
  s.modules = {{"built-in lock service", {kLockServiceTarget}}, {"/m/vornet.so", {kvID{}}}};
  std::string body = EncodeStatusReply(s);
  DaemonStatus out;
  ASSERT_TRUE(DecodeStatusReply(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &out));
  EXPECT_EQ(77u, out.pid);
  EXPECT_EQ(s.socket, out.socket);
  ASSERT_EQ(2u, out.modules.size());
  EXPECT_EQ(kLockServiceTarget, out.modules[0].targets[0]);
  for (size_t len = 0; len < body.size(); ++len)
    EXPECT_FALSE(DecodeStatusReply(reinterpret_cast<const uint8_t*>(body.data()), len, &out));
}

TEST(WireTest, LockNames) {
  EXPECT_TRUE(IsValidLockName("a"));
  EXPECT_TRUE(IsValidLockName(std::string(255, 'n')));
  EXPECT_FALSE(IsValidLockName(""));
  EXPECT_FALSE(IsValidLockName(std::string(256, 'n')));
  // The explicit length keeps the NUL inside the name; without it the string would end there and
  // be the valid name "a".
  EXPECT_FALSE(IsValidLockName(std::string("a\0b", 3)));
}

// The op numbers in the first column of the first table under the heading.
std::set<int> OpsInDocTable(const std::string& doc, const std::string& heading) {
  std::set<int> ops;
  // The newlines on both sides make the heading match as a whole line, not as part of a longer
  // one.
  size_t at = doc.find("\n" + heading + "\n");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no heading " << heading;
    return ops;
  }
  std::istringstream lines(doc.substr(at + heading.size() + 2));
  std::string line;
  bool in_table = false;
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) break;
    // Text between the heading and the table is skipped; after the table has begun, the first line
    // without a bar ends it.
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    char* end = nullptr;
    // Skips the leading "| ". A row such as "| 12 | ..." gives 12, while title and separator rows
    // have no digits there and add nothing.
    long op = strtol(line.c_str() + 2, &end, 10);
    if (end != line.c_str() + 2 && *end == ' ') ops.insert(int(op));
  }
  return ops;
}

TEST(WireTest, DocumentedOpsAreTheCodesOps) {
  const std::string doc = kvtest::ReadFile(std::string(KV_SOURCE_DIR) + "/docs/wire.md");
  ASSERT_FALSE(doc.empty());
  // Each entry of the included list expands to its value and a comma, filling the set straight
  // from the code's own list. Comparing whole sets catches an op missing on either side.
  const std::set<int> control = {
#define KV_CONTROL_OP(name, value) value,
#include "control_op_list.h"
#undef KV_CONTROL_OP
  };
  const std::set<int> lock = {
#define KV_LOCK_OP(name, value) value,
#include "lock_op_list.h"
#undef KV_LOCK_OP
  };
  EXPECT_EQ(control, OpsInDocTable(doc, "## Control messages (target all zero)"))
      << "docs/wire.md's control table and control_op_list.h differ";
  EXPECT_EQ(lock, OpsInDocTable(doc,
                                "## The lock service (target "
                                "{5D1E3B7A-94C2-4F0B-8A61-C37E0D2B9F15})"))
      << "docs/wire.md's lock service table and lock_op_list.h differ";
}

}  // namespace
