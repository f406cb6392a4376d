// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/batch_run.h"
#include "support/fixtures.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>

using namespace quiltora::testing;

// The batch run with saved settings: off Windows they are the export file
// under XDG_CONFIG_HOME, which the run reads and never writes.
class TestBatchSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::filesystem::path root() const { return m_dir.path().toStdString(); }
    std::filesystem::path configFile() const { return root() / "config" / "Kestrova" / "Tilemoor.reg"; }

    // Writes the three values as eight hex digits each, so a gap of 10 becomes 0000000a. The
    // folder is created here because init() deletes it before each test.
    void writeSettings(int horizontal, int gap, int quality) {
        std::filesystem::create_directories(configFile().parent_path());
        char text[512];
        std::snprintf(
            text, sizeof text,
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n"
            "\"rbHeng\"=dword:%08x\n\"seJianGe\"=dword:%08x\n\"seZhiLiang\"=dword:%08x\n",
            horizontal, gap, quality);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the program starts.
        std::ofstream(configFile()) << text;
    }

    BatchRun run(const QStringList& arguments) {
        return runBatch(QUILTORA_EXE, arguments, root() / "config", m_dir.path());
    }

    QString path(const std::filesystem::path& p) const { return toQString(p); }

    std::filesystem::path m_jpg, m_png;

private Q_SLOTS:
    void initTestCase() {
        std::filesystem::create_directories(root() / "in");
        m_jpg = writePicture(root() / "in" / "a.jpg", {Kind::Jpeg, 100, 100, kRed});
        m_png = writePicture(root() / "in" / "b.png", {Kind::Png, 100, 50, kBlue});
    }

    // Tests start without settings; each one writes those it needs before its run.
    void init() {
        std::filesystem::remove_all(root() / "config");
        std::filesystem::remove(root() / "in" / "MergedIMG.jpg");
    }

    void savedSettingsAreUsedAndKept() {
        writeSettings(0, 10, 60);
        // Taken before the run and compared byte for byte afterwards, so even a rewrite with equal
        // values in another form would show.
        const std::string before = fileBytes(configFile());
        const BatchRun r = run({path(m_jpg), path(m_png)});
        QCOMPARE(r.exitCode, 0);
        const QImage out = readPicture(root() / "in" / "MergedIMG.jpg");
        // Vertical, C = 100: 100 + 10 + 50
        QCOMPARE(out.size(), QSize(100, 160));
        // The gap covers y 100-109 between the two pictures, and 105 is its middle.
        QVERIFY(closeTo(out.pixel(50, 105), QColor(Qt::white), 30));
        QCOMPARE(fileBytes(configFile()), before);
        // Quality 60 makes a smaller file than quality 100 of the same merge.
        const auto q60 = std::filesystem::file_size(root() / "in" / "MergedIMG.jpg");
        // Only the quality changes between the runs. The first size had to be taken before this,
        // as the second run replaces the same output file.
        writeSettings(0, 10, 100);
        QCOMPARE(run({path(m_jpg), path(m_png)}).exitCode, 0);
        QVERIFY(std::filesystem::file_size(root() / "in" / "MergedIMG.jpg") > q60);
    }

    void settingsAreClampedOnLoad() {
        // Both pictures are 100 wide and need no scaling, so the width shows the gap used: 100 +
        // 100 + 100 = 300, where an unclamped gap would give 450.
        writeSettings(1, 250, 30);
        QCOMPARE(run({path(m_jpg), path(m_jpg)}).exitCode, 0);
        // Gap 250 is clamped to 100.
        QCOMPARE(readPicture(root() / "in" / "MergedIMG.jpg").size(), QSize(300, 100));
    }

    // The file holds only the layout value. The run reports the first value it cannot get, still
    // exits with 0, and merges vertically with the default gap: 100 + 2 + 50 = 152 high.
    void unreadableSettingIsReportedAndTheRunGoesOn() {
        std::filesystem::create_directories(configFile().parent_path());
        std::ofstream(configFile())
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n\"rbHeng\"=dword:00000000\n";
        const BatchRun r = run({path(m_jpg), path(m_png)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString("Application Error: Failed to get data for 'seJianGe'\n"));
        // The layout read before the failing value applies; the rest are defaults.
        QCOMPARE(readPicture(root() / "in" / "MergedIMG.jpg").size(), QSize(100, 152));
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestBatchSettings)
#include "test_batch_settings.moc"
