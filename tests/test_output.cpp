#include "merge/output.h"
#include "support/test_main.h"

#include <QTest>

using namespace quiltora::merge;

class TestOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void extension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/a/b/x.jpg"
                               << ".jpg"
                               << "/a/b/";
        QTest::newRow("dot in folder only") << "/a.d/x"
                                            << ""
                                            << "/a.d/";
        QTest::newRow("two dots") << "photo.PNG.txt"
                                  << ".txt"
                                  << "";
        QTest::newRow("lone dot") << "x."
                                  << "."
                                  << "";
        QTest::newRow("folder with trailing separator") << "/photos/"
                                                        << ""
                                                        << "/photos/";
        QTest::newRow("hidden file") << "/h/.jpg"
                                     << ".jpg"
                                     << "/h/";
#ifndef _WIN32
        QTest::newRow("backslash is a name character here") << "a\\b.jpg"
                                                            << ".jpg"
                                                            << "";
#endif
    }
    void extension() {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, folder);
        const std::string n = name.toStdString();
        QCOMPARE(QString::fromStdString(std::string(extensionOf(n))), extension);
        QCOMPARE(QString::fromStdString(std::string(folderOf(n))), folder);
    }

    void outputType_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow(".jpg") << "/t/a.jpg"
                              << "image/jpeg";
        QTest::newRow(".JPG ignores case") << "/t/a.JPG"
                                           << "image/jpeg";
        QTest::newRow(".Png") << "/t/a.Png"
                              << "image/png";
        QTest::newRow(".jpeg") << "/t/a.jpeg"
                               << "image/jpeg";
        QTest::newRow(".JPEG ignores case") << "/t/a.JPEG"
                                            << "image/jpeg";
        QTest::newRow(".jpe") << "/t/a.jpe"
                              << "image/jpeg";
        QTest::newRow(".Jpe ignores case") << "/t/a.Jpe"
                                           << "image/jpeg";
        QTest::newRow(".jp is BMP") << "/t/a.jp"
                                    << "image/bmp";
        QTest::newRow(".jpeg.bmp: the last extension") << "/t/a.jpeg.bmp"
                                                       << "image/bmp";
        QTest::newRow(".bmp") << "/t/a.bmp"
                              << "image/bmp";
        QTest::newRow(".tif") << "/t/a.tif"
                              << "image/tiff";
        QTest::newRow(".TIF ignores case") << "/t/a.TIF"
                                           << "image/tiff";
        QTest::newRow(".tiff") << "/t/a.tiff"
                               << "image/tiff";
        QTest::newRow(".TiFF ignores case") << "/t/a.TiFF"
                                            << "image/tiff";
        QTest::newRow(".tif.bmp: the last extension") << "/t/a.tif.bmp"
                                                      << "image/bmp";
        QTest::newRow(".tiff.png: the last extension") << "/t/a.tiff.png"
                                                       << "image/png";
        QTest::newRow(".tiffs is BMP") << "/t/a.tiffs"
                                       << "image/bmp";
        QTest::newRow(".ti is BMP") << "/t/a.ti"
                                    << "image/bmp";
        QTest::newRow(".gif is BMP") << "/t/a.gif"
                                     << "image/bmp";
        QTest::newRow("none is BMP") << "/t/a"
                                     << "image/bmp";
    }
    void outputType() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(QString::fromStdString(OutputMimeTypeForFileName(name.toStdString())), mime);
    }

    void accepted_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow(".jpg") << "a.jpg" << true;
        QTest::newRow(".JPG (case ignored)") << "/x/IMG_01.JPG" << true;
        QTest::newRow(".jpeg") << "a.jpeg" << true;
        QTest::newRow(".JPEG") << "a.JPEG" << true;
        QTest::newRow(".png") << "a.png" << true;
        QTest::newRow(".bmp") << "a.bmp" << true;
        QTest::newRow(".jp is a piece") << "a.jp" << true;
        QTest::newRow(".pn is a piece") << "a.pn" << true;
        QTest::newRow("lone dot") << "a." << true;
        QTest::newRow(".gif") << "a.gif" << false;
        QTest::newRow(".jfif") << "a.jfif" << false;
        QTest::newRow("no extension") << "/photos/a" << false;
        QTest::newRow("folder with trailing separator") << "/photos/" << false;
        QTest::newRow("only the last extension") << "photo.PNG.txt" << false;
    }
    void accepted() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptedPictureName(name.toStdString()), accepted);
    }

    void findEncoder_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("index");
        QTest::newRow("jpeg") << "image/jpeg" << 0;
        QTest::newRow("png") << "image/png" << 1;
        QTest::newRow("bmp") << "image/bmp" << 2;
        QTest::newRow("tiff") << "image/tiff" << 3;
        QTest::newRow("case-sensitive") << "image/JPEG" << -1;
        QTest::newRow("whole text") << "image/jpe" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void findEncoder() {
        QFETCH(QString, mime);
        QFETCH(int, index);
        EncoderId id{};
        id.fill(0xAB);
        const EncoderId before = id;
        QCOMPARE(FindEncoder(mime.toStdString(), id), index);
        if (index < 0) {
            QCOMPARE(id, before);
        } else {
            QCOMPARE(id, installedEncoders()[std::size_t(index)].id);
            QCOMPARE(QString(installedEncoders()[std::size_t(index)].mimeType), mime);
        }
    }
};

QUILTORA_TEST_GUILESS_MAIN(TestOutput)
#include "test_output.moc"
