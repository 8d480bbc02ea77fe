// The open-addressing table the registry index and the live-instance set are
// built on, in both slot forms (hash kept beside the pointer, or computed
// again from the member), with a good hash and with hashes that collide on
// purpose, so that probe runs grow long and wrap past the last slot. Every
// operation is checked against a plain map.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "AllocHook/AllocationHook.h"
#include "OpenAddressTable.h"

using AVPluginManager::OpenAddressTable;
using allochook::AllocationFailure;
using allochook::OutstandingNothrowBlocks;

namespace {

struct Member {
    int key;
};

// How the tests hash a key: spread it, or put every key into one of four
// homes near the end of the table so that runs wrap around.
enum class Spread { Good, FourHomes };

template <bool keepsHash, std::uint32_t fullQuarters, Spread spread>
struct TestTraits {
    using Item = Member*;
    using Key = int;
    static constexpr bool kKeepsHash = keepsHash;
    static constexpr std::uint32_t kFullQuarters = fullQuarters;
    static int KeyOf(Item member) { return member->key; }
    static bool Same(int a, int b) { return a == b; }
    static std::uint32_t Hash(int key) {
        if (spread == Spread::FourHomes) {
            return 0xFFFFFFFCu + static_cast<std::uint32_t>(key & 3);
        }
        std::uint32_t h = static_cast<std::uint32_t>(key) * 0x9E3779B1u;
        return h ^ (h >> 15);
    }
};

template <typename Traits>
class OpenAddressTableTest : public ::testing::Test {
protected:
    using Table = OpenAddressTable<Traits>;

    Member* Make(int key) {
        members.push_back(std::unique_ptr<Member>(new Member{key}));
        return members.back().get();
    }

    // Every key of the model is found as its member, a few others are not,
    // the count agrees, and the table is no fuller than its traits allow.
    void ExpectSameAs(const Table& table, const std::map<int, Member*>& model, int largestKey) {
        ASSERT_EQ(table.Count(), model.size());
        for (int key = -1; key <= largestKey + 1; ++key) {
            auto it = model.find(key);
            EXPECT_EQ(table.Find(key), it == model.end() ? nullptr : it->second) << "key " << key;
        }
        std::uint32_t capacity = table.Capacity();
        EXPECT_EQ(capacity & (capacity - 1), 0u) << "capacity " << capacity << " is no power of two";
        EXPECT_LE(table.Count() * 4, capacity * Traits::kFullQuarters);
    }

    std::vector<std::unique_ptr<Member>> members;
};

using Forms = ::testing::Types<TestTraits<true, 3, Spread::Good>, TestTraits<false, 2, Spread::Good>,
                               TestTraits<true, 3, Spread::FourHomes>, TestTraits<false, 2, Spread::FourHomes>,
                               TestTraits<false, 3, Spread::FourHomes>>;
TYPED_TEST_SUITE(OpenAddressTableTest, Forms);

TYPED_TEST(OpenAddressTableTest, AnEmptyTableFindsNothingAndHoldsNoSlots) {
    typename TestFixture::Table table;
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Capacity(), 0u);
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_EQ(table.Remove(0), nullptr);
}

// Random adds and removals, the removals often in the middle of a run, with
// the table checked against the model after every step.
TYPED_TEST(OpenAddressTableTest, AddsFindsAndRemovesAsAMapDoes) {
    typename TestFixture::Table table;
    std::map<int, Member*> model;
    std::mt19937 random(17);
    const int kKeys = 200;
    for (int step = 0; step < 2000; ++step) {
        int key = static_cast<int>(random() % kKeys);
        if (model.count(key) == 0 && random() % 3 != 0) {
            Member* member = this->Make(key);
            ASSERT_TRUE(table.Add(member));
            model[key] = member;
        } else {
            auto it = model.find(key);
            EXPECT_EQ(table.Remove(key), it == model.end() ? nullptr : it->second) << "step " << step;
            if (it != model.end()) model.erase(it);
        }
        if (step % 50 == 0 || table.Count() < 10) {
            this->ExpectSameAs(table, model, kKeys);
            if (::testing::Test::HasFailure()) return;
        }
    }
    this->ExpectSameAs(table, model, kKeys);
    for (auto& [key, member] : model) EXPECT_EQ(table.Remove(key), member);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Find(0), nullptr);
}

// A table that cannot grow refuses the add and is left as it was; the next
// add, with memory, grows it.
TYPED_TEST(OpenAddressTableTest, NoMemoryToGrowChangesNothing) {
    typename TestFixture::Table table;
    std::map<int, Member*> model;
    int key = 0;
    for (int growths = 0; growths < 4; ++growths) {
        std::uint32_t capacity = table.Capacity();
        while (table.Capacity() == capacity) {
            Member* member = this->Make(key);
            bool added;
            {
                AllocationFailure failure(1);
                added = table.Add(member);
                EXPECT_EQ(added, !failure.Happened());
            }
            if (!added) break;
            model[key++] = member;
        }
        ASSERT_EQ(table.Capacity(), capacity) << "the table grew although its allocation failed";
        this->ExpectSameAs(table, model, key);
        Member* member = this->Make(key);
        ASSERT_TRUE(table.Add(member));
        model[key++] = member;
        EXPECT_GT(table.Capacity(), capacity);
        this->ExpectSameAs(table, model, key);
    }
}

TYPED_TEST(OpenAddressTableTest, KeepsItsSlotsWhenEmptiedAndGivesThemBackOnClear) {
    long before = OutstandingNothrowBlocks();
    typename TestFixture::Table table;
    for (int key = 0; key < 100; ++key) ASSERT_TRUE(table.Add(this->Make(key)));
    std::uint32_t capacity = table.Capacity();
    for (int key = 0; key < 100; ++key) ASSERT_NE(table.Remove(key), nullptr);
    EXPECT_EQ(table.Capacity(), capacity);
    EXPECT_EQ(OutstandingNothrowBlocks(), before + 1) << "one block of slots, whatever was added and removed";
    table.Clear();
    EXPECT_EQ(table.Capacity(), 0u);
    EXPECT_EQ(OutstandingNothrowBlocks(), before);
    ASSERT_TRUE(table.Add(this->Make(5)));
    EXPECT_EQ(table.Find(5)->key, 5);
}

}  // namespace
