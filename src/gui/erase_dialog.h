#pragma once
// The typed confirmation between "Cài" in MultiBoot mode and an install
// that overwrites a partition.
#include "gui/app.h"

namespace velmo::gui {

// While `pending_install` holds three arguments: the dialog for this frame,
// then its outcome (confirm starts the install with "XOA\n"; cancel drops it).
void erase_dialog(ToolApp& app);

}  // namespace velmo::gui
