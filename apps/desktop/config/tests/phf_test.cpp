/*
 * Checks the keyed hash and the perfect hash tables built with it. SipHash output is compared with
 * known digests; then build_phf lays out generated keys, and a PhfTable made from that layout must
 * find each key and reject strings outside the set.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kivo/desktop/config/phf.hpp"
#include "kivo/desktop/config/siphash.hpp"

namespace kivo::desktop {
namespace {

// Prints the low word first and each word from its least significant byte, the order in which the
// expected digests are written. A low word ending in 7f81a3 therefore starts the text with a3817f.
std::string hex_le(const Hash128& h) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (std::uint64_t word : {h.low, h.high}) {
    for (int b = 0; b < 8; ++b) {
      const unsigned byte = static_cast<unsigned>((word >> (8 * b)) & 0xff);
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// The published SipHash-2-4-128 vectors (key 00..0f, message 00..len-1) check
// the shared round and finalisation code that SipHash-1-3 runs with other counts.
TEST(SipHash, MatchesReferenceVectorsAcrossBlockBoundaries) {
  // SipHash consumes 8-byte blocks, so 7 and 15 leave the longest tail, while 8 and 16 leave none.
  const struct {
    std::size_t len;
    const char* expected;
  } cases[] = {
      {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
      {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},  {8, "3b62a9ba6258f5610f83e264f31497b4"},
      {15, "5493e99933b0a8117e08ec0f97cfc3d9"}, {16, "6ee2a4ca67b054bbfd3315bf85230577"},
  };
  // Key bytes 00 to 07 read as a little-endian word; k1 holds 08 to 0f.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.len; ++i) message += static_cast<char>(i);
    EXPECT_EQ(hex_le(siphash128<2, 4>(k0, k1, message)), c.expected) << "length " << c.len;
  }
  // The 1-3 variant is a different function of the same input.
  EXPECT_NE(siphash13_128(k0, k1, "abc"), (siphash128<2, 4>(k0, k1, "abc")));
}

TEST(PerfectHash, EveryKeyLandsOnItsOwnRowAndOthersMiss) {
  struct Row {
    std::string path;
  };
  for (std::size_t n : {1u, 2u, 7u, 22u, 150u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/module-" + std::to_string(i) + ".js");
    const PhfLayout layout = build_phf(keys);
    ASSERT_EQ(layout.order.size(), n);
    // One displacement per five keys, rounded up: 7 keys give 2, 22 give 5, 150 give 30.
    EXPECT_EQ(layout.disps.size(), (n + 4) / 5);
    // No key index may appear twice, or another key would have lost its row.
    EXPECT_EQ(std::set<std::size_t>(layout.order.begin(), layout.order.end()).size(), n);

    std::vector<Row> rows;
    // order[row] is the index of the key stored in that row, so rows must be filled in this
    // sequence for lookups to hit.
    for (std::size_t i : layout.order) rows.push_back({keys[i]});
    const PhfTable<Row> table{layout.key, layout.disps, rows};
    for (const auto& k : keys) {
      const Row* row = table.find(k);
      ASSERT_NE(row, nullptr) << k;
      EXPECT_EQ(row->path, k);
    }
    // A hash can send an unknown string to an occupied row, so a miss depends on comparing the
    // stored path.
    for (const char* miss : {"", "/", "/assets/module-.js", "/ASSETS/module-0.js", "assets/module-0.js"}) {
      EXPECT_EQ(table.find(miss), nullptr) << miss;
    }
    // Reproducible: the same keys give the same table.
    const PhfLayout again = build_phf(keys);
    EXPECT_EQ(again.key, layout.key);
    EXPECT_EQ(again.disps, layout.disps);
  }
}

TEST(PerfectHash, RejectsDuplicatesAndHandlesNoKeys) {
  // Equal keys hash alike under any seed, so no layout could separate them.
  const std::vector<std::string> dup{"/a", "/b", "/a"};
  EXPECT_THROW(build_phf(dup), std::invalid_argument);
  const PhfLayout empty = build_phf({});
  EXPECT_TRUE(empty.order.empty());
}

}  // namespace
}  // namespace kivo::desktop
