// SPDX-License-Identifier: GPL-3.0-or-later
// Merge cases that need Linux: a thread the system refuses (the C library's
// pthread_create replaced for this program), and libvips as an independent
// reader of the merged file's metadata.
#include "merge/merger.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fstream>
#include <pthread.h>

namespace {

// Thread creations still allowed to succeed; below zero, no limit. Lets a
// test make the system refuse a thread the way a process at its limit sees.
std::atomic<int> g_threadsAllowed{-1};

} // namespace

// Takes the place of the C library's pthread_create for this test program
// (and the libraries it loads), handing every call on unless a limit is set.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    for (int allowed = g_threadsAllowed.load(); allowed >= 0;) {
        if (allowed == 0) {
            return EAGAIN;
        }
        if (g_threadsAllowed.compare_exchange_weak(allowed, allowed - 1)) {
            break;
        }
    }
    return real(thread, attributes, start, argument);
}

using namespace quiltora;
using namespace quiltora::testing;
using merge::Layout;

namespace {

merge::MergeSettings settingsOf(Layout layout, int gap) {
    merge::MergeSettings s;
    s.layout = layout;
    s.gap = gap;
    s.quality = 80;
    return s;
}

} // namespace

class TestMergeLinux : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::filesystem::path at(const char* name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

private Q_SLOTS:
    // An input's orientation must not travel into the merged picture.
    void jpegOutputHasNoOrientation() {
        const auto rotated = writeTwoTone(at("rot8.jpg"), Kind::Jpeg, 40, 20, kRed, kBlue, false, 8);
        merge::MergedCopy copy;
        const std::vector<std::filesystem::path> list{rotated};
        merge::MergeToStream(list, settingsOf(Layout::Horizontal, 0), "image/jpeg", copy);
        const auto out = at("rot8-merged.jpg");
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(copy.data()), std::streamsize(copy.size()));
        const vips::VImage image = vips::VImage::jpegload_source(vips::VSource::new_from_file(out.c_str()));
        QVERIFY(image.get_typeof(VIPS_META_ORIENTATION) == 0 || image.get_int(VIPS_META_ORIENTATION) == 1);
        QCOMPARE(image.width(), 20);
    }

    // A worker the system refuses to start ends the merge with a message;
    // the workers already running are stopped and the next merge works.
    void workerThatCannotStartEndsTheMerge_data() {
        QTest::addColumn<int>("started"); // workers the system lets start
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
    }
    void workerThatCannotStartEndsTheMerge() {
        QFETCH(int, started);
        // JPEG in and out: no library starts threads of its own on the way.
        const auto a = writePicture(at("thread-a.jpg"), {Kind::Jpeg, 60, 40, kRed});
        const auto b = writePicture(at("thread-b.jpg"), {Kind::Jpeg, 30, 40, kBlue});
        const std::vector<std::filesystem::path> pictures{a, b};
        merge::MergedCopy copy{1, 2, 3};
        g_threadsAllowed = started;
        QString message;
        try {
            merge::MergeToStream(pictures, settingsOf(Layout::Horizontal, 2), merge::kMimeJpeg, copy);
        } catch (const merge::MergeError& error) {
            message = QString::fromUtf8(error.what());
        } catch (const std::exception& error) {
            message = "not a MergeError: " + QString::fromUtf8(error.what());
        }
        g_threadsAllowed = -1;
        QVERIFY2(message.startsWith(QString::fromUtf8("无法创建合并所需的线程：")), qPrintable(message));
        QVERIFY2(message.contains(QString::fromStdString(std::generic_category().message(EAGAIN))),
                 qPrintable(message));
        QVERIFY(copy.empty());
        merge::MergeToStream(pictures, settingsOf(Layout::Horizontal, 2), merge::kMimeJpeg, copy);
        QCOMPARE(readPicture(copy).size(), QSize(92, 40));
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestMergeLinux)
#include "test_merge_linux.moc"
