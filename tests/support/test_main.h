#pragma once

#include "imaging/imaging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include <vips/vips8>

// A Qt Test main that sets the imaging services up as the program does, and
// libvips, which the suites use to make fixtures and as an independent
// reference decoder.
// GUILESS suites run on a QCoreApplication; WIDGETS suites on a QApplication
// (with the offscreen platform set by CTest).
#define QUILTORA_TEST_MAIN_WITH(AppClass, TestClass)                                                         \
    int main(int argc, char** argv) {                                                                        \
        quiltora::imaging::Runtime imaging(argv[0]);                                                         \
        if (VIPS_INIT(argv[0]) != 0) {                                                                       \
            return 1;                                                                                        \
        }                                                                                                    \
        AppClass app(argc, argv);                                                                            \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }

#define QUILTORA_TEST_GUILESS_MAIN(TestClass) QUILTORA_TEST_MAIN_WITH(QCoreApplication, TestClass)
#define QUILTORA_TEST_WIDGETS_MAIN(TestClass) QUILTORA_TEST_MAIN_WITH(QApplication, TestClass)
