// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/imaging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#ifdef QUILTORA_TEST_VIPS
#include <vips/vips8>
// Suites that use libvips (as an independent reference decoder, or to make
// fixtures the other encoders cannot) start it with the imaging services.
#define QUILTORA_TEST_START_VIPS(argv0)                                                                      \
    if (VIPS_INIT(argv0) != 0) {                                                                             \
        return 1;                                                                                            \
    }
#else
#define QUILTORA_TEST_START_VIPS(argv0)
#endif

// A Qt Test main that sets the imaging services up as the program does.
// GUILESS suites run on a QCoreApplication; WIDGETS suites on a QApplication
// (with the offscreen platform set by CTest).
#define QUILTORA_TEST_MAIN_WITH(AppClass, TestClass)                                                         \
    int main(int argc, char** argv) {                                                                        \
        quiltora::imaging::Runtime imaging(argv[0]);                                                         \
        QUILTORA_TEST_START_VIPS(argv[0])                                                                    \
        AppClass app(argc, argv);                                                                            \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }

#define QUILTORA_TEST_GUILESS_MAIN(TestClass) QUILTORA_TEST_MAIN_WITH(QCoreApplication, TestClass)
#define QUILTORA_TEST_WIDGETS_MAIN(TestClass) QUILTORA_TEST_MAIN_WITH(QApplication, TestClass)
