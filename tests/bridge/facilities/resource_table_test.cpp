/*
 * Pins down how resource ids are handed out, looked up and released, with a scripted id source so
 * that each draw is known in advance. A test lists the draws, adds objects and compares the ids
 * that come back, while weak pointers show when a table lets go of an object. The last test does
 * the same with one table per web view label.
 */
#include <gtest/gtest.h>

#include <deque>

#include "bridge/facilities/resource_table.hpp"

namespace varnel::bridge {
namespace {

struct Picture : Resource {};
struct Menu : Resource {};

// An id source that plays back a script of draws.
ResourceTable::IdSource scripted(std::deque<Result<ResourceId>> draws) {
    // The script sits behind a shared pointer, so copies of the closure go on drawing from one
    // deque. It must hold at least as many draws as the table makes, because front() on an empty
    // deque is undefined.
    auto shared = std::make_shared<std::deque<Result<ResourceId>>>(std::move(draws));
    return [shared]() -> Result<ResourceId> {
        auto next = shared->front();
        shared->pop_front();
        return next;
    };
}

TEST(ResourceTable, AnIdInUseIsDrawnAgainNotShared) {
    // Three draws serve two adds: the second add draws 7, finds it taken and draws again to get 9.
    ResourceTable table(scripted({7u, 7u, 9u}));
    auto first = std::make_shared<Picture>();
    ASSERT_EQ(table.add(first), Result<ResourceId>(7u));
    ASSERT_EQ(table.add(std::make_shared<Picture>()), Result<ResourceId>(9u));
    EXPECT_EQ(*table.get<Picture>(7), first);
}

TEST(ResourceTable, LookupsAreTypedAndCloseReleases) {
    ResourceTable table(scripted({1u, 2u}));
    auto picture = std::make_shared<Picture>();
    std::weak_ptr<Picture> watch = picture;
    // Moving the pointer in leaves no owner in the test, so `watch` tells when the table drops the
    // object.
    ASSERT_TRUE(table.add(std::move(picture)));
    ASSERT_TRUE(table.add(std::make_shared<Menu>()));

    const struct {
        const char* name;
        ResourceId id;
    } wrong[] = {{"unknown id", 3}, {"id of another kind", 2}};
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.name);
        auto result = table.get<Picture>(c.id);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "The resource id " + std::to_string(c.id) + " is invalid.");
    }

    ASSERT_TRUE(table.close(1));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(table.close(1), Result<void>(fail("The resource id 1 is invalid.")));
}

TEST(ResourceTable, RandomSourceFailureIsReported) {
    ResourceTable table(scripted({fail("no entropy")}));
    EXPECT_EQ(table.add(std::make_shared<Picture>()), Result<ResourceId>(fail("no entropy")));
    EXPECT_EQ(table.size(), 0u);
}

TEST(ResourceTables, EachWebviewHasItsOwnTableAndDroppingReleasesIt) {
    // The second 5 is taken at once, since ids need to be unique only within one table.
    ResourceTables tables(scripted({5u, 5u}));
    auto picture = std::make_shared<Picture>();
    std::weak_ptr<Picture> watch = picture;
    ASSERT_EQ(tables.table("main")->add(std::move(picture)), Result<ResourceId>(5u));
    // The same id in another web view names nothing of the first one's.
    EXPECT_FALSE(tables.table("other")->get<Picture>(5));
    ASSERT_EQ(tables.table("other")->add(std::make_shared<Picture>()), Result<ResourceId>(5u));

    tables.drop_webview("main");
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(tables.table("main")->get<Picture>(5));
    EXPECT_TRUE(tables.table("other")->get<Picture>(5));
}

}  // namespace
}  // namespace varnel::bridge
