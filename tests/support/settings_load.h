// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/merge_settings_store.h"

#include <QString>
#include <QStringList>

// LoadSettings into a recorder, for the settings suites.
namespace quiltora::testing {

// What was applied, in order, and the error if any.
struct LoadResult {
    QStringList applied;
    QString error;
};

inline LoadResult load(settings::RegistryStore& store) {
    LoadResult r;
    settings::SettingsSink sink{
        .setHorizontal = [&](bool h) { r.applied << QString("layout=%1").arg(h ? "h" : "v"); },
        .setGap = [&](int g) { r.applied << QString("gap=%1").arg(g); },
        .setQuality = [&](int q) { r.applied << QString("quality=%1").arg(q); },
    };
    try {
        settings::LoadSettings(store, sink);
    } catch (const settings::SettingsError& e) {
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

} // namespace quiltora::testing
