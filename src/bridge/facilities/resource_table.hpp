#pragma once

// Objects the shell keeps for a page (pictures, menus, updates, downloaded
// packages), named by resource ids.
//
// Each web view has its own table; a page can only reach what its own web
// view created. Ids are drawn from the OS random source (4 bytes) and never
// handed out twice while their object lives. An id stays valid until the
// page closes it, or until the web view goes away and the application
// drops its table.
//
// Threads: any. Each table has one lock, held only for the map operation;
// objects are shared_ptr-owned, so a command still holding one may finish
// after the page closed the id.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace varnel::bridge {

using ResourceId = std::uint32_t;

// Base of every object held in a table. Lookups are typed: asking for a
// picture with the id of a menu is the same failure as an unknown id.
class Resource {
public:
    virtual ~Resource() = default;
};

// "The resource id N is invalid."
[[nodiscard]] Error invalid_resource(ResourceId id);

class ResourceTable {
public:
    // Four random bytes per call; the table retries on ids in use.
    using IdSource = std::function<Result<ResourceId>()>;

    // `ids` defaults to the OS random source.
    explicit ResourceTable(IdSource ids = {});

    // Fails only when the random source fails.
    [[nodiscard]] Result<ResourceId> add(std::shared_ptr<Resource> resource);

    template <class T>
    [[nodiscard]] Result<std::shared_ptr<T>> get(ResourceId id) const {
        auto typed = std::dynamic_pointer_cast<T>(find(id));
        if (!typed) return std::unexpected(invalid_resource(id));
        return typed;
    }

    // Releases the table's hold on the object. Unknown id: invalid_resource.
    [[nodiscard]] Result<void> close(ResourceId id);

    [[nodiscard]] std::size_t size() const;

private:
    [[nodiscard]] std::shared_ptr<Resource> find(ResourceId id) const;

    IdSource m_ids;
    mutable std::mutex m_mutex;
    std::map<ResourceId, std::shared_ptr<Resource>> m_objects;
};

// The tables of every web view, by web view label.
class ResourceTables {
public:
    explicit ResourceTables(ResourceTable::IdSource ids = {});

    // The web view's table, made on first use.
    [[nodiscard]] std::shared_ptr<ResourceTable> table(std::string_view webview_label);

    // The web view is gone: every object its page held is released (objects
    // still in use by a running command live until that command ends). The
    // application calls this where it tells the bridge a web view closed.
    void drop_webview(std::string_view webview_label);

private:
    ResourceTable::IdSource m_ids;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> m_tables;
};

}  // namespace varnel::bridge
