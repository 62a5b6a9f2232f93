#include "gui/erase_dialog.h"

// Placeholder body; the dialog comes next.

namespace velmo::gui {

void erase_dialog(ToolApp&) {}

}  // namespace velmo::gui
