#pragma once
// The build-time half of the page table's perfect hash: finds a bucket seed and one displacement
// per bucket such that PageTable::find sends every key to a slot of its own. The search is
// deterministic: the same keys in the same order always give the same parameters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <parlune/shell/error.hpp>
#include <parlune/shell/pages.hpp>

namespace parlune::tools {

struct PerfectHash {
  std::uint64_t bucket_seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;          // the slot of each key, in the order of the keys
};

namespace detail {

// Two keys a bucket on average: small buckets make each displacement quick to find.
constexpr std::size_t keys_per_bucket = 2;
constexpr std::uint64_t bucket_seed_attempts = 64;
constexpr std::uint32_t displacement_attempts = 1u << 20;

// Places the keys of one bucket: the first displacement whose slots are free and distinct.
inline std::optional<std::uint32_t> place_bucket(std::span<const std::string> keys,
                                                 const std::vector<std::size_t>& members,
                                                 std::vector<bool>& taken,
                                                 std::vector<std::uint32_t>& slots) {
  std::vector<std::uint32_t> candidate(members.size());
  for (std::uint32_t displacement = 0; displacement < displacement_attempts; ++displacement) {
    bool fits = true;
    for (std::size_t i = 0; i < members.size() && fits; ++i) {
      candidate[i] =
          static_cast<std::uint32_t>(shell::page_hash(keys[members[i]], displacement) % keys.size());
      fits = !taken[candidate[i]] &&
             std::find(candidate.begin(), candidate.begin() + i, candidate[i]) ==
                 candidate.begin() + i;
    }
    if (!fits) continue;
    for (std::size_t i = 0; i < members.size(); ++i) {
      taken[candidate[i]] = true;
      slots[members[i]] = candidate[i];
    }
    return displacement;
  }
  return std::nullopt;
}

inline std::optional<PerfectHash> try_bucket_seed(std::span<const std::string> keys,
                                                  std::uint64_t bucket_seed) {
  const std::size_t bucket_count = std::max<std::size_t>(1, keys.size() / keys_per_bucket);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    buckets[shell::page_hash(keys[i], bucket_seed) % bucket_count].push_back(i);
  }
  // Largest buckets first, while most slots are still free; ties keep bucket order.
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHash hash{bucket_seed, std::vector<std::uint32_t>(bucket_count, 0),
                   std::vector<std::uint32_t>(keys.size(), 0)};
  std::vector<bool> taken(keys.size(), false);
  for (std::size_t bucket : order) {
    if (buckets[bucket].empty()) break;
    auto displacement = place_bucket(keys, buckets[bucket], taken, hash.slots);
    if (!displacement) return std::nullopt;
    hash.displacements[bucket] = *displacement;
  }
  return hash;
}

}  // namespace detail

// A minimal perfect hash over `keys`: slots 0..n-1, each used once. Fails on a repeated key,
// which no hash can separate.
inline shell::Result<PerfectHash> find_perfect_hash(std::span<const std::string> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (auto repeat = std::adjacent_find(sorted.begin(), sorted.end()); repeat != sorted.end()) {
    return shell::fail("perfect hash: the key \"" + std::string(*repeat) + "\" appears twice");
  }
  for (std::uint64_t seed = 0; seed < detail::bucket_seed_attempts; ++seed) {
    if (auto hash = detail::try_bucket_seed(keys, seed)) return std::move(*hash);
  }
  return shell::fail("perfect hash: no parameters found for " + std::to_string(keys.size()) +
                     " keys");
}

}  // namespace parlune::tools
