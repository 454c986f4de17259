// The cluster's key names, their escaping, base64 and the configuration's parsing.

#include "cluster_keys.h"

#include <gtest/gtest.h>

#include "cluster_config.h"
#include "test_support.h"

namespace {

using namespace kvcluster;

TEST(ClusterKeys, NamesEscapeToKeysThatParseBack) {
  const struct {
    std::string name, escaped;
  } cases[] = {
      {"foopy", "foopy"},     {"a/b", "a%2Fb"},       {"a%2F", "a%252F"},
      {"sp ace", "sp%20ace"}, {"\xff\x01", "%FF%01"}, {"x.y_z-1", "x.y_z-1"},
  };
  // The percent sign is escaped as well: "a%2F" becomes "a%252F", so it cannot be confused with
  // "a/", whose slash becomes "%2F".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(EscapeName(c.name), c.escaped);
    // One result is reused for every parse, so ParseKey has to set each field anew: a `shared` or
    // `queue` left over from the key before would fail the checks.
    ParsedKey p;
    for (bool shared : {false, true}) {
      ASSERT_TRUE(ParseKey(QueueKey(c.name, 0x1234abcd, shared), &p));
      EXPECT_EQ(p.name, c.name);
      EXPECT_TRUE(p.queue);
      EXPECT_EQ(p.shared, shared);
      EXPECT_EQ(p.lease, 0x1234abcd);
    }
    ASSERT_TRUE(ParseKey(RecordKey(c.name), &p));
    EXPECT_EQ(p.name, c.name);
    EXPECT_FALSE(p.queue);
    // One name's line never holds another's keys, nor any record; its exclusive
    // keys, and only those, fall below WriterEnd.
    std::string line = LinePrefix(c.name), end = RangeEnd(line);
    EXPECT_FALSE(RecordKey(c.name) >= line && RecordKey(c.name) < end);
    // The smallest and the largest positive lease, "1" and "7fffffffffffffff" in hex, test both
    // ends of the range. Exclusive keys go on with a hex digit and shared ones with "s/"; as 'f'
    // sorts before 's', one bound can part the two groups.
    for (int64_t lease : {int64_t(1), int64_t(0x7fffffffffffffff)}) {
      EXPECT_LT(QueueKey(c.name, lease), WriterEnd(c.name));
      EXPECT_GE(QueueKey(c.name, lease, true), WriterEnd(c.name));
      EXPECT_LT(QueueKey(c.name, lease, true), end);
    }
    for (const auto& other : cases) {
      if (other.name == c.name) continue;
      for (const std::string& k :
           {QueueKey(other.name, 1), QueueKey(other.name, 1, true), RecordKey(other.name)})
        EXPECT_FALSE(k >= line && k < end) << k;
    }
  }
  // etcd's own lock writes the lease in lower-case hex, no leading zeros.
  EXPECT_EQ(QueueKey("a", 255), "/kvipc/locks/a/ff");
  // The "s" segment marks a shared key. It is no hex digit, so it cannot be taken for the start of
  // a lease.
  EXPECT_EQ(QueueKey("a", 255, true), "/kvipc/locks/a/s/ff");
  EXPECT_EQ(RecordKey("a"), "/kvipc/locks/a");
  // Each name has just one escaped form. Refused are an escape cut short, one that is not hex, one
  // for a letter that needs none ("%41" is 'A'), a bare slash, and lower-case hex.
  std::string name;
  for (const char* bad : {"%2", "%zz", "%41", "a/b", "%2f"})
    EXPECT_FALSE(UnescapeName(bad, &name)) << bad;
  ParsedKey p;
  // Among these are a foreign prefix, an empty name, a segment other than "s", an upper-case or
  // missing lease, and one of 17 hex digits, which is more than 64 bits hold.
  for (const char* bad :
       {"/other/a/ff", "/kvipc/locks/", "/kvipc/locks//ff", "/kvipc/locks/a/q/12",
        "/kvipc/locks/a/x", "/kvipc/locks/a/FF", "/kvipc/locks/a/s/", "/kvipc/locks/a/",
        "/kvipc/locks/a/12345678901234567", "/kvipc/locks/a/s/s/1"})
    EXPECT_FALSE(ParseKey(bad, &p)) << bad;
}

TEST(ClusterKeys, Base64RoundTrips) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {std::string("\xff\x00\x10", 3), "/wAQ"}};
  // The lengths 1, 2 and 3 cover both paddings and none. The last case has a zero byte inside,
  // hence its explicit length: ff 00 10 splits into the 6-bit values 63, 48, 0 and 16, which are
  // "/wAQ".
  for (const auto& c : cases) {
    EXPECT_EQ(Base64(c.bytes), c.text);
    std::string back;
    ASSERT_TRUE(FromBase64(c.text, &back));
    EXPECT_EQ(back, c.bytes);
  }
  std::string out;
  // In turn: padding too short, too much padding, data after the padding, and a character outside
  // the alphabet.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*"})
    EXPECT_FALSE(FromBase64(bad, &out)) << bad;
}

TEST(ClusterConfig, MembersAreToldFromACommandName) {
  for (const char* yes : {"http://a:1", "https://a", "127.0.0.1:2379", "a:1,b:2", "[::1]:2379"})
    EXPECT_TRUE(LooksLikeClusterMembers(yes)) << yes;
  for (const char* no : {"lock", "locks", "-n", "a:", ":1", "a:b", "ftp://a:1", ""})
    EXPECT_FALSE(LooksLikeClusterMembers(no)) << no;
}

TEST(ClusterConfig, MembersAndTtlFromTheEnvironment) {
  // A trailing slash is accepted but a path is not, and a trailing comma is refused because it
  // leaves an empty member. `count` is compared only where the parse succeeds.
  const struct {
    const char* members;
    const char* ttl;
    kvStatus expect;
    size_t count;
  } cases[] = {
      {"http://127.0.0.1:2379", "", KV_OK, 1},
      {"http://a:1,https://b:2/,http://[::1]:3", "5", KV_OK, 3},
      {"", "", KV_ERROR_INVALID_ARG, 0},
      {"127.0.0.1:2379,[::1]:2380", "", KV_OK, 2},  // no scheme: http://
      {"127.0.0.1:", "", KV_ERROR_INVALID_ARG, 0},
      {"lock", "", KV_ERROR_INVALID_ARG, 0},
      {"http://a:1,", "", KV_ERROR_INVALID_ARG, 0},
      {"http://a:1/v3", "", KV_ERROR_INVALID_ARG, 0},
      {"http://a:1", "0", KV_ERROR_INVALID_ARG, 0},
      {"http://a:1", "3601", KV_ERROR_INVALID_ARG, 0},
      {"http://a:1", "2s", KV_ERROR_INVALID_ARG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.members) + " ttl=" + c.ttl);
    kvtest::SetEnv(kClusterVariable, c.members);
    kvtest::SetEnv(kTtlVariable, c.ttl);
    // Being chosen means only that the variable is not empty, not that it is valid: "lock" chooses
    // the cluster and then fails to parse, with a reason.
    EXPECT_EQ(ClusterChosen(), *c.members != '\0');
    ClusterConfig config;
    std::string why;
    EXPECT_EQ(ClusterConfigFromEnvironment(&config, &why), c.expect);
    if (c.expect == KV_OK) {
      EXPECT_EQ(config.members.size(), c.count);
      // rfind from position 0 tests the prefix: members given without a scheme must come back with
      // one.
      for (const std::string& m : config.members) EXPECT_EQ(m.rfind("http", 0), 0u) << m;
      // An empty TTL gives the default; any other accepted one is taken as whole seconds.
      EXPECT_EQ(config.ttl.count(), *c.ttl ? atoi(c.ttl) : kDefaultTtl.count());
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
  kvtest::SetEnv(kClusterVariable, "");
}

}  // namespace
