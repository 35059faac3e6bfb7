#include "bridge/facilities/resource_table.hpp"

#include <array>
#include <cstring>
#include <span>

#include "os/os.hpp"

namespace varnel::bridge {

namespace {

Result<ResourceId> os_random_id() {
    std::array<std::byte, sizeof(ResourceId)> bytes{};
    if (auto filled = os::random_bytes(bytes); !filled) return propagate(filled);
    ResourceId id = 0;
    std::memcpy(&id, bytes.data(), bytes.size());
    return id;
}

}  // namespace

Error invalid_resource(ResourceId id) { return Error("The resource id " + std::to_string(id) + " is invalid."); }

ResourceTable::ResourceTable(IdSource ids) : m_ids(ids ? std::move(ids) : IdSource(os_random_id)) {}

Result<ResourceId> ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_mutex);
    // With at most a few thousand live objects a collision is rare, but an id
    // in use must never name a second object, so draw again.
    for (;;) {
        auto id = m_ids();
        if (!id) return propagate(id);
        if (m_objects.try_emplace(*id, resource).second) return *id;
    }
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second;
}

Result<void> ResourceTable::close(ResourceId id) {
    std::shared_ptr<Resource> released;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(id);
        if (it == m_objects.end()) return std::unexpected(invalid_resource(id));
        released = std::move(it->second);
        m_objects.erase(it);
    }
    // `released` is destroyed here, outside the lock: an object's destructor
    // may send on a channel or close native state.
    return {};
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_objects.size();
}

ResourceTables::ResourceTables(ResourceTable::IdSource ids) : m_ids(std::move(ids)) {}

std::shared_ptr<ResourceTable> ResourceTables::table(std::string_view webview_label) {
    std::lock_guard lock(m_mutex);
    auto it = m_tables.find(webview_label);
    if (it == m_tables.end())
        it = m_tables.emplace(std::string(webview_label), std::make_shared<ResourceTable>(m_ids)).first;
    return it->second;
}

void ResourceTables::drop_webview(std::string_view webview_label) {
    std::shared_ptr<ResourceTable> dropped;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_tables.find(webview_label);
        if (it == m_tables.end()) return;
        dropped = std::move(it->second);
        m_tables.erase(it);
    }
}

}  // namespace varnel::bridge
