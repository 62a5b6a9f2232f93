#pragma once
// The install modes: MultiBoot (install beside Android, writing a root
// image over a partition) and SingleBoot (boot once from the computer); at
// most one is on, and both may be off.
#include <string>

#include "gui/pages/app.h"

namespace velmo::gui {

// How long the switch's knob takes from one end to the other.
inline constexpr float kSwitchAnimationSeconds = 0.1f;

// The card's content: title, the two switches, and the warning that the
// first MultiBoot install erases the phone's data.
void options_card(float min_height, const std::string& title, const std::string& description, ToolApp& app);

// One switch row; a click on the switch or its label flips `flag`.
void toggle(bool& flag, const std::string& text);

// Keeps the two modes apart after a frame's switches: the one turned on
// in this frame turns the other off. Answers false when SingleBoot was
// the one turned on (no warning in that frame).
bool exclude_modes(bool multiboot_before, bool singleboot_before, bool& multiboot, bool& singleboot);

// The erase warning shows for MultiBoot alone on a device whose root
// partition is the user data.
bool shows_userdata_warning(bool multiboot, bool singleboot, const Device& device);

}  // namespace velmo::gui
