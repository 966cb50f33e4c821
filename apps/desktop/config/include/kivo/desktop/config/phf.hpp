#pragma once
// Keyed perfect-hash tables (hash, displace and compress). A table is a
// 64-bit key, a list of displacement pairs and a list of rows; the key and the
// pairs are chosen when the program is built so that every stored path lands
// on its own row. Looking a path up costs one keyed hash and one comparison
// and allocates nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

struct PhfDisplacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
  friend bool operator==(const PhfDisplacement&, const PhfDisplacement&) = default;
};

// The three 32-bit words taken from SipHash-1-3-128 of the key bytes, keyed
// with (0, hash_key): g picks the displacement pair, f1 and f2 place the row.
struct PhfHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

PhfHashes phf_hash(std::string_view key, std::uint64_t hash_key);

// Row for hashes h: (d2 + f1 * d1 + f2) mod 2^32, then mod rows.
std::size_t phf_row(const PhfHashes& h, std::span<const PhfDisplacement> disps, std::size_t rows);

// A constant table. Row must have a `path` member convertible to string_view.
template <typename Row>
struct PhfTable {
  std::uint64_t key = 0;
  std::span<const PhfDisplacement> disps;
  std::span<const Row> rows;

  // The row stored for path, or nullptr. Exact, case-sensitive bytes.
  const Row* find(std::string_view path) const {
    if (rows.empty() || disps.empty()) return nullptr;
    const Row& row = rows[phf_row(phf_hash(path, key), disps, rows.size())];
    return std::string_view(row.path) == path ? &row : nullptr;
  }

  friend bool operator==(const PhfTable& a, const PhfTable& b) {
    return a.key == b.key && a.disps.data() == b.disps.data() && a.disps.size() == b.disps.size() &&
           a.rows.data() == b.rows.data() && a.rows.size() == b.rows.size();
  }
};

// Build-time construction. order[row] is the index (into keys) of the key that
// lives on that row. Keys must be distinct. Deterministic: the same keys give
// the same layout. Uses one displacement pair per five keys (rounded up).
struct PhfLayout {
  std::uint64_t key = 0;
  std::vector<PhfDisplacement> disps;
  std::vector<std::size_t> order;
};

PhfLayout build_phf(std::span<const std::string> keys);

}  // namespace kivo::desktop
