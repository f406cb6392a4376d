// SPDX-License-Identifier: GPL-3.0-or-later
// quiltora-merge h|v GAP QUALITY OUT PICTURE...
//
// The engine's file merge (merge::MergeToFile, as the window's "save as"
// calls it) from the command line, for the benchmark's PNG workloads: the
// batch run always writes JPEG. The output type follows OUT's extension.
// Prints nothing on success; "Application Error: <message>" and exit 1 on
// failure, as the batch run does.
#include "imaging/imaging.h"
#include "merge/merger.h"
#include "merge/output.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: quiltora-merge h|v GAP QUALITY OUT PICTURE...\n";
        return 2;
    }
    try {
        quiltora::imaging::Runtime imaging(argv[0]);
        quiltora::merge::MergeSettings settings;
        settings.layout = std::string(argv[1]) == "v" ? quiltora::merge::Layout::Vertical
                                                      : quiltora::merge::Layout::Horizontal;
        settings.gap = std::atoi(argv[2]);
        settings.quality = std::atoi(argv[3]);
        const std::string out = argv[4];
        const std::vector<std::filesystem::path> pictures(argv + 5, argv + argc);
        quiltora::merge::MergeToFile(pictures, settings, quiltora::merge::OutputMimeTypeForFileName(out),
                                     out);
    } catch (const std::exception& error) {
        std::cerr << "Application Error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
