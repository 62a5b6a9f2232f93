/*
 * Gives run_main a function that opens the window, so the window is linked only into this
 * executable.
 */
#include "gui/pages/window.h"
#include "cli/startup.h"

namespace {
// Only forwards the lazy catalogue loader and the data folder; any failure is the window's result.
velmo::Result<void> window(velmo::CatalogLoad devices, const std::string& data_dir) {
    return velmo::gui::run_gui(std::move(devices), data_dir);
}
}  // namespace

int main(int argc, char** argv) { return velmo::run_main(argc, argv, window); }
