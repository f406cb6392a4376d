// SPDX-License-Identifier: GPL-3.0-or-later
#include "merge/output.h"
#include "support/test_main.h"

#include <QTest>

using namespace quiltora::merge;

// Checks how picture names are judged as plain text: how a name splits into folder and extension,
// which type an output name asks for, which input names the two filters let through, and how a
// type leads to its encoder. Qt Test runs a slot that has a `_data` twin once for each row, and
// QFETCH picks the row's columns by name. The tests share no state and create no files, so they
// can run in any order. Several tables hold the same name with different answers, because the
// output, batch and reading rules differ on purpose.
class TestOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The extension runs from the last dot of the last path part and keeps that dot; the folder
    // keeps its closing separator, so "/a/b/x.jpg" gives ".jpg" and "/a/b/".
    void extension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/a/b/x.jpg"
                               << ".jpg"
                               << "/a/b/";
        // A dot before the last separator must not count, or "/a.d/x" would get the extension
        // ".d/x".
        QTest::newRow("dot in folder only") << "/a.d/x"
                                            << ""
                                            << "/a.d/";
        QTest::newRow("two dots") << "photo.PNG.txt"
                                  << ".txt"
                                  << "";
        // A closing dot gives ".", not an empty extension. The batch filter depends on the
        // difference: it takes "a." and refuses a name without any dot.
        QTest::newRow("lone dot") << "x."
                                  << "."
                                  << "";
        QTest::newRow("folder with trailing separator") << "/photos/"
                                                        << ""
                                                        << "/photos/";
        // A leading dot starts an extension here, unlike in std::filesystem::path::extension(),
        // which gives nothing for ".jpg". Swapping one for the other would change this row.
        QTest::newRow("hidden file") << "/h/.jpg"
                                     << ".jpg"
                                     << "/h/";
#ifndef _WIN32
        // With no separator in the name the folder stays empty, while the extension is still found
        // after the last dot.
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
        // Compared as QString, so that a mismatch prints both texts.
        QCOMPARE(QString::fromStdString(std::string(extensionOf(n))), extension);
        QCOMPARE(QString::fromStdString(std::string(folderOf(n))), folder);
    }

    // The whole extension decides, whatever its case. An unknown or absent one falls back to BMP,
    // except for the types that unwritableOutputType() expects to be refused.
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
        // The start of a known extension is not enough here, although the batch filter accepts the
        // same ".jp" for an input.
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
        // Extra letters break the match as well: ".tiffs" begins with ".tiff" but is an unknown
        // extension, so it falls back to BMP.
        QTest::newRow(".tiffs is BMP") << "/t/a.tiffs"
                                       << "image/bmp";
        QTest::newRow(".ti is BMP") << "/t/a.ti"
                                    << "image/bmp";
        QTest::newRow(".webp") << "/t/a.webp"
                               << "image/webp";
        QTest::newRow(".WebP ignores case") << "/t/a.WebP"
                                            << "image/webp";
        QTest::newRow(".webp.bmp: the last extension") << "/t/a.webp.bmp"
                                                       << "image/bmp";
        QTest::newRow(".tga is BMP") << "/t/a.tga"
                                     << "image/bmp";
        // The refusal of ".gif" also needs the whole extension, so ".gifs" is merely unknown and
        // becomes BMP instead of an error.
        QTest::newRow(".gifs is BMP") << "/t/a.gifs"
                                      << "image/bmp";
        QTest::newRow("none is BMP") << "/t/a"
                                     << "image/bmp";
    }
    void outputType() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(QString::fromStdString(OutputMimeTypeForFileName(name.toStdString())), mime);
    }

    // Types the program reads but does not write: refused, naming the ones
    // it writes, rather than BMP bytes behind the name.
    void unwritableOutputType_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow(".heic") << "/t/a.heic";
        QTest::newRow(".HEIC ignores case") << "/t/a.HEIC";
        QTest::newRow(".heif") << "/t/a.heif";
        QTest::newRow(".avif") << "/t/a.avif";
        QTest::newRow(".gif") << "/t/a.gif";
        QTest::newRow(".Gif ignores case") << "/t/a.Gif";
    }
    void unwritableOutputType() {
        QFETCH(QString, name);
        // Stays empty when nothing is thrown, and the checks below then fail, so a name that is
        // wrongly let through needs no check of its own.
        QString message;
        try {
            OutputMimeTypeForFileName(name.toStdString());
        } catch (const quiltora::imaging::ImagingError& error) {
            message = QString::fromUtf8(error.what());
        }
        for (const char* type : {"JPEG", "PNG", "BMP", "WebP", "TIFF"}) {
            QVERIFY2(message.contains(type), qPrintable(message));
        }
        // Takes the text from the last dot on, ".HEIC" for "/t/a.HEIC". The search minds case, so
        // the message must repeat the extension as the user spelled it.
        QVERIFY2(message.contains(name.mid(name.lastIndexOf('.'))), qPrintable(message));
    }

    // The batch run's filter is looser than the others: a piece of a known extension passes too,
    // which is why ".jp", ".pn" and a lone dot are accepted.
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
        // An empty text is a piece of every text, so a name without an extension has to be refused
        // apart from the piece rule.
        QTest::newRow("no extension") << "/photos/a" << false;
        QTest::newRow("folder with trailing separator") << "/photos/" << false;
        QTest::newRow("only the last extension") << "photo.PNG.txt" << false;
        // The same name is accepted by isReadablePictureName(); the two filters must not be
        // merged.
        QTest::newRow(".webp is not for the batch run") << "a.webp" << false;
    }
    void accepted() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptedPictureName(name.toStdString()), accepted);
    }

    // The names the options mode and the window take: every readable type's
    // extensions, whole.
    void readable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readable");
        QTest::newRow(".jpg") << "a.jpg" << true;
        QTest::newRow(".JPEG") << "a.JPEG" << true;
        QTest::newRow(".png") << "a.png" << true;
        QTest::newRow(".bmp") << "/x/a.bmp" << true;
        QTest::newRow(".webp") << "a.webp" << true;
        QTest::newRow(".WEBP") << "a.WEBP" << true;
        QTest::newRow(".gif") << "a.gif" << true;
        QTest::newRow(".Gif") << "a.Gif" << true;
        // Accepted by the batch filter and refused here, where only a whole extension counts; the
        // lone dot in the next row differs in the same way.
        QTest::newRow(".jp is no piece here") << "a.jp" << false;
        QTest::newRow("lone dot") << "a." << false;
        QTest::newRow(".txt") << "notes.txt" << false;
        // The last part spells a type's letters but has no dot, so it is a bare name and not an
        // extension.
        QTest::newRow("no extension") << "/x/webp" << false;
        QTest::newRow("only the last extension") << "a.webp.txt" << false;
    }
    void readable() {
        QFETCH(QString, name);
        QFETCH(bool, readable);
        QCOMPARE(isReadablePictureName(name.toStdString()), readable);
    }

    // The open dialog's filter: every type, all of them first.
    void openDialogFilter() {
        const QString filter = QString::fromStdString(quiltora::imaging::openDialogFilter());
        const QStringList parts = filter.split('|');
        // The filter is a chain of label and patterns pairs joined by '|', so an odd number of
        // parts means that a half is missing or a label contains the separator.
        QCOMPARE(parts.size() % 2, 0);
        QVERIFY2(parts[0].startsWith(QString::fromUtf8("所有图片")), qPrintable(parts[0]));
        QStringList all;
        for (const auto& type : quiltora::imaging::readableTypes()) {
            // Patterns are gathered in table order, and the comparison below demands the same
            // order in the first pair.
            all += QString(type.patterns).split(';');
        }
        QCOMPARE(parts[1].split(';'), all);
        // One pair for all pictures and one for each type: N types give 2 + 2N parts.
        QCOMPARE(parts.size(), 2 + 2 * int(quiltora::imaging::readableTypes().size()));
        // Written out by hand, because a type missing from readableTypes() would be missing on
        // both sides of the comparison above.
        for (const char* pattern : {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.webp", "*.gif"}) {
            QVERIFY2(all.contains(pattern), pattern);
        }
        QCOMPARE(QString::fromStdString(readableExtensionsText()),
                 QString(".jpg, .jpeg, .png, .bmp, .webp, .gif, .tif, .tiff, .heic, .heif, .avif"));
    }

    // The index is the encoder's position in installedEncoders(), and -1 means no match.
    // Reordering that list changes the expected numbers.
    void findEncoder_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("index");
        QTest::newRow("jpeg") << "image/jpeg" << 0;
        QTest::newRow("png") << "image/png" << 1;
        QTest::newRow("bmp") << "image/bmp" << 2;
        QTest::newRow("webp") << "image/webp" << 3;
        QTest::newRow("tiff") << "image/tiff" << 4;
        // Types are compared exactly, unlike extensions, whose case is ignored.
        QTest::newRow("case-sensitive") << "image/JPEG" << -1;
        QTest::newRow("whole text") << "image/jpe" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void findEncoder() {
        QFETCH(QString, mime);
        QFETCH(int, index);
        EncoderId id{};
        // A recognisable filling shows whether a failed search wrote to the caller's id, which
        // must come back unchanged.
        id.fill(0xAB);
        const EncoderId before = id;
        QCOMPARE(FindEncoder(mime.toStdString(), id), index);
        if (index < 0) {
            QCOMPARE(id, before);
        } else {
            // The id and the returned index have to belong to the same entry, and that entry must
            // carry the type that was asked for.
            QCOMPARE(id, installedEncoders()[std::size_t(index)].id);
            QCOMPARE(QString(installedEncoders()[std::size_t(index)].mimeType), mime);
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so moc's output is included below; without
// it the meta-object through which Qt Test finds the slots would be missing.
QUILTORA_TEST_GUILESS_MAIN(TestOutput)
#include "test_output.moc"
