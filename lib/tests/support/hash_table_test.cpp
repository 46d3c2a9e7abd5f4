#include "support/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorel::support {
namespace {

TEST(HashTable, FindsEveryKeyEnteredAcrossGrowth) {
  // Keys that differ in one word only, and in the word that is mixed last; far more of them
  // than the table first has room for.
  HashTable<2> table(1);
  constexpr std::uint64_t kKeys = 5000;
  for (std::uint64_t k = 0; k < kKeys; ++k) {
    EXPECT_EQ(table.find_or_insert({k % 7, k}, 3 * k), 3 * k);
  }
  for (std::uint64_t k = 0; k < kKeys; ++k) {
    const std::uint64_t* value = table.find({k % 7, k});
    ASSERT_NE(value, nullptr) << k;
    EXPECT_EQ(*value, 3 * k);
    EXPECT_EQ(table.find({k % 7 + 1, k}), nullptr) << k;    // never entered
    EXPECT_EQ(table.find_or_insert({k % 7, k}, 1), 3 * k);  // an existing key keeps its value
  }
  // exchange: kNone for a new key, otherwise the value replaced.
  const HashTable<2>::Key key = {9, 9};
  EXPECT_EQ(table.exchange(key, table.hash(key), 4), HashTable<2>::kNone);
  EXPECT_EQ(table.exchange(key, table.hash(key), 5), 4u);
  EXPECT_EQ(*table.find(key), 5u);
  // The hash is the same for equal keys, whichever table computes it.
  EXPECT_EQ(table.hash(key), HashTable<2>().hash(key));
}

}  // namespace
}  // namespace vorel::support
