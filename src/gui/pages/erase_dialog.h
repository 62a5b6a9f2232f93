#pragma once
// The typed confirmation between "Cài" in MultiBoot mode and an install
// that overwrites a partition.
#include <optional>
#include <string>

#include "gui/pages/app.h"

namespace velmo::gui {

// While `pending_install` holds three arguments: the dialog for this frame,
// then its outcome (confirm starts the install with "XOA\n"; cancel drops it).
// An install that is no longer current is dropped and the dialog closes.
void erase_dialog(ToolApp& app);

// "Cài" in MultiBoot mode: the install of `folder`, bound to the phone the
// watcher sees now.
PendingInstall pending_install_for(const ToolApp& app, const std::string& folder);

// Whether the pending install may still run: MultiBoot is on, the phone
// identified now (and ready) is the device and the phone (same serial) the
// dialog was opened for, and the last scan did not find its folder
// unfinished.
bool pending_install_current(const ToolApp& app);

// The serial of the phone the watcher sees over adb or in fastboot mode.
std::optional<std::string> watched_serial(const WatchState& state);

// The partition the install will overwrite for `folder`, or the chooser's
// message when it cannot tell.
std::string erase_partition_text(const Device& device, const std::string& folder);
// What the dialog says will be overwritten.
std::string erase_sentence(const std::string& partition);
// Confirming needs exactly the three bytes "XOA".
bool confirm_allowed(const std::string& typed);

// The dialog's content; `cancel` and `confirm` are set by its buttons.
// `fresh`: the field is new (a new pending install) and starts afresh.
void erase_dialog_body(const std::string& partition, std::string& typed, bool& cancel, bool& confirm,
                       bool fresh = false);
void erase_dialog_buttons(bool& cancel, bool& confirm, const std::string& typed);

}  // namespace velmo::gui
