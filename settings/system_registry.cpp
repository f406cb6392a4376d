// SPDX-License-Identifier: GPL-3.0-or-later
#include "system_registry.h"

#include "platform/registry.h"

#include <optional>
#include <string>

namespace quiltora::settings {
namespace {

// NotFound leaves the switch for the final return, which also takes in a status outside the three
// named ones.
Query::Status statusOf(platform::RegistryRead::Status status) {
    switch (status) {
    case platform::RegistryRead::Status::Ok:
        return Query::Status::Ok;
    case platform::RegistryRead::Status::MoreData:
        return Query::Status::MoreData;
    case platform::RegistryRead::Status::NotFound:
        break;
    }
    return Query::Status::NotFound;
}

// Adapts an open platform key to RegistryKey and owns it for its lifetime. The methods use the
// pointer without a test, so it must not be null; openKey sees to that. Each name is copied into a
// std::string, as a string_view need not end in a zero.
class SystemRegistryKey final : public RegistryKey {
public:
    explicit SystemRegistryKey(std::unique_ptr<platform::UserRegistryKey> key) : m_key(std::move(key)) {}

    Query queryValue(std::string_view name) const override {
        const platform::RegistryRead read = m_key->readFourBytes(std::string(name));
        Query q;
        q.status = statusOf(read.status);
        // For a missing value the Query keeps its defaults: kRegNone, size 0 and zero bytes.
        // MoreData passes its type and size on, so a caller can tell how much the value holds.
        if (q.status != Query::Status::NotFound) {
            q.type = read.type;
            q.size = read.size;
            q.data = read.data;
        }
        return q;
    }

    bool setDword(std::string_view name, std::uint32_t value) override {
        return m_key->writeDword(std::string(name), value);
    }

    std::optional<std::string> queryText(std::string_view name) const override {
        return m_key->readText(std::string(name));
    }

    bool setText(std::string_view name, std::string_view value) override {
        return m_key->writeText(std::string(name), value);
    }

private:
    std::unique_ptr<platform::UserRegistryKey> m_key;
};

} // namespace

SystemRegistryStore::SystemRegistryStore(std::string subKey) : m_subKey(std::move(subKey)) {}

bool SystemRegistryStore::keyExists() {
    return platform::UserRegistryKey::exists(m_subKey);
}

std::unique_ptr<RegistryKey> SystemRegistryStore::openKey(bool create) {
    auto key = platform::UserRegistryKey::open(m_subKey, create);
    // A failed open must come back as a null RegistryKey, not as a wrapper around a null pointer.
    if (!key) {
        return nullptr;
    }
    return std::make_unique<SystemRegistryKey>(std::move(key));
}

} // namespace quiltora::settings
