/*
 * The text menu, which so far only prints the tool's title line.
 */
#include "main/text_menu.h"

#include <cstdio>

namespace velmo {

void run_text_menu(CliContext&) { std::fputs("=== Velmo Tool 0.1.0 ===\n", stdout); }

}  // namespace velmo
