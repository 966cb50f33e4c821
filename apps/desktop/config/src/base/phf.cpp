/*
 * Builds a minimal perfect hash: n distinct keys fill rows 0 to n-1 without gaps or clashes.
 * build_phf draws candidate hash keys, and try_key seeks one displacement pair per bucket using
 * phf_row. A layout is valid only with the key it was built with and the same row formula.
 */
#include "kivo/desktop/config/phf.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>

#include "kivo/desktop/config/siphash.hpp"

namespace kivo::desktop {

PhfHashes phf_hash(std::string_view key, std::uint64_t hash_key) {
  const Hash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
          static_cast<std::uint32_t>(h.high)};
}

std::size_t phf_row(const PhfHashes& h, std::span<const PhfDisplacement> disps, std::size_t rows) {
  // The modulo needs at least one displacement, and the one below at least one row.
  const PhfDisplacement& d = disps[h.g % disps.size()];
  // With d1 = 2, d2 = 3, f1 = 10, f2 = 4 and 7 rows, mixed is 27 and the row is 6.
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps modulo 2^32
  return mixed % rows;
}

namespace {

constexpr std::size_t kKeysPerBucket = 5;

// splitmix64: a fixed sequence of candidate keys, so builds are reproducible.
std::uint64_t next_candidate(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PhfLayout> try_key(std::span<const std::string> keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // Rounds up, so 22 keys give 5 buckets.
  const std::size_t buckets = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<PhfHashes> hashes;
  hashes.reserve(n);
  for (const auto& k : keys) hashes.push_back(phf_hash(k, hash_key));

  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
  std::vector<std::size_t> bucket_order(buckets);
  std::iota(bucket_order.begin(), bucket_order.end(), 0);
  // Large buckets go first, while most rows are free. The stable sort keeps ties in index order,
  // so the layout is reproducible.
  std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
    return members[a].size() > members[b].size();
  });

  PhfLayout layout;
  layout.key = hash_key;
  layout.disps.assign(buckets, {});
  std::vector<std::optional<std::size_t>> slots(n);
  // Holds the attempt number that last touched each row, which exposes two keys of one bucket
  // meeting without clearing the array. Attempts count from 1, so 0 means untouched.
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  std::vector<std::size_t> placed;

  for (std::size_t b : bucket_order) {
    bool done = false;
    for (std::uint32_t d1 = 0; d1 < n && !done; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !done; ++d2) {
        ++generation;
        placed.clear();
        const PhfDisplacement d{d1, d2};
        bool fits = true;
        for (std::size_t k : members[b]) {
          // With a single displacement the bucket index is always 0, so phf_row applies the
          // candidate pair d.
          const std::size_t row = phf_row(hashes[k], std::span(&d, 1), n);
          if (slots[row] || tried[row] == generation) {
            fits = false;
            break;
          }
          tried[row] = generation;
          placed.push_back(row);
        }
        if (!fits) continue;
        for (std::size_t i = 0; i < placed.size(); ++i) slots[placed[i]] = members[b][i];
        layout.disps[b] = d;
        done = true;
      }
    }
    if (!done) return std::nullopt;
  }
  layout.order.reserve(n);
  // n keys placed in n rows without a clash leave no slot empty, so the dereference holds; order
  // maps a row to its key's index.
  for (const auto& s : slots) layout.order.push_back(*s);
  return layout;
}

}  // namespace

PhfLayout build_phf(std::span<const std::string> keys) {
  // Equal keys share a row under any hash key, so the search could not succeed.
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) {
    throw std::invalid_argument("perfect hash: keys are not distinct");
  }
  if (keys.empty()) return {};
  std::uint64_t state = 0x6b69766f2d706866ULL;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (auto layout = try_key(keys, next_candidate(state))) return *layout;
  }
  throw std::runtime_error("perfect hash: no key found");
}

}  // namespace kivo::desktop
