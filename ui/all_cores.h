// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace quiltora::ui {

// Runs `work(i)` for every i below `count`, spread over the machine's
// cores; returns when all are done.
inline void forEachOnAllCores(qsizetype count, const std::function<void(qsizetype)>& work) {
    std::atomic<qsizetype> next{0};
    const auto drain = [&] {
        for (qsizetype i = next++; i < count; i = next++) {
            work(i);
        }
    };
    const auto workers = std::min<qsizetype>(std::max(1u, std::thread::hardware_concurrency()), count);
    std::vector<std::jthread> threads;
    for (qsizetype i = 1; i < workers; ++i) {
        threads.emplace_back(drain);
    }
    drain();
}

} // namespace quiltora::ui
