// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/paths.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace quiltora::ui {

// A path the window holds as text, as the engine takes it.
inline std::filesystem::path toPath(const QString& path) {
    return platform::pathFromUtf8(path.toStdString());
}

inline std::vector<std::filesystem::path> toPaths(const QStringList& list) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& p : list) {
        paths.push_back(toPath(p));
    }
    return paths;
}

} // namespace quiltora::ui
