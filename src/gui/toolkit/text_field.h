#pragma once
// One-line text fields over a text that the window owns and may also
// replace itself (a dialog opened again, a filter set from elsewhere).
#include <string>

namespace velmo::gui {

// A one-line field editing `text`, `width` points wide, showing `hint`
// while it is empty (none when null). Escape changes nothing: the toolkit
// would put back the text the field had when it was entered.
//
// The toolkit keeps one edit state (cursor, selection, undo) for the field
// being edited and reuses it when the same field is entered again; that
// state is only valid for the text it was made on. So the field takes a new
// identity, and starts afresh, when `text` is not what it left on its last
// frame, or when `fresh` is set (a dialog that opens anew). Answers whether
// the field changed the text.
bool text_field(const char* id, std::string& text, float width, const char* hint = nullptr, bool fresh = false);

}  // namespace velmo::gui
