#pragma once
// What the window makes of a text it read from outside: one line of valid,
// composed UTF-8 without a control character, the same when made again;
// and the same for a text that wraps, which keeps only its line feeds.
#include <string>
#include <string_view>

#include "gui/toolkit/unicode_text.h"
#include "platform/text.h"

inline void check_shown_text(std::string_view text) {
    for (bool wrapped : {false, true}) {
        std::string shown = wrapped ? velmo::gui::wrapped_text(text) : velmo::gui::one_line(text);
        if (!velmo::is_valid_utf8(shown)) __builtin_trap();
        for (unsigned char c : shown)
            if ((c < 0x20 && !(wrapped && c == '\n')) || c == 0x7F) __builtin_trap();
        if (shown.find("\xc2\x80") != std::string::npos || shown.find("\xc2\x9f") != std::string::npos) __builtin_trap();
        std::string again = shown;
        if (wrapped)
            velmo::gui::make_wrapped_text(again);
        else
            velmo::gui::make_one_line(again);
        if (again != shown || velmo::gui::nfc(shown) != shown) __builtin_trap();
    }
    // Searching lower-cases the composed text: any bytes at all.
    (void)velmo::gui::to_lower(velmo::gui::nfc(text));
}
