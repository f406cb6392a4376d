#include "app/batch.h"
#include "imaging/imaging.h"
#include "ui/window_run.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

// Decides the run mode from the number of arguments alone: two or more merge
// without a window; none or one opens the window.
int main(int argc, char** argv) {
    try {
        quiltora::imaging::Runtime imaging(argv[0]);
        if (argc - 1 >= 2) {
            const std::vector<std::string> arguments(argv + 1, argv + argc);
            return quiltora::app::runBatch(arguments, std::cerr);
        }
        return quiltora::ui::runWindow(argv[0]);
    } catch (const std::exception& error) {
        std::cerr << "Application Error: " << error.what() << '\n';
        return 1;
    }
}
