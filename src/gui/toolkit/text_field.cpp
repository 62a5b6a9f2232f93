#include "gui/toolkit/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace velmo::gui {

namespace {

// The field does not see Escape at all while it is drawn; the key is put
// back for whatever reads it later in the frame.
class HideEscape {
public:
    HideEscape() : io_(ImGui::GetIO()), key_(ImGui::GetKeyIndex(ImGuiKey_Escape)) {
        if (key_ < 0) return;
        down_ = io_.KeysDown[key_];
        duration_ = io_.KeysDownDuration[key_];
        prev_ = io_.KeysDownDurationPrev[key_];
        io_.KeysDown[key_] = false;
        io_.KeysDownDuration[key_] = -1.0f;
        io_.KeysDownDurationPrev[key_] = -1.0f;
    }
    ~HideEscape() {
        if (key_ < 0) return;
        io_.KeysDown[key_] = down_;
        io_.KeysDownDuration[key_] = duration_;
        io_.KeysDownDurationPrev[key_] = prev_;
    }
    HideEscape(const HideEscape&) = delete;
    HideEscape& operator=(const HideEscape&) = delete;

private:
    ImGuiIO& io_;
    int key_;
    bool down_ = false;
    float duration_ = -1.0f, prev_ = -1.0f;
};

// What the field left on its last frame: its length (plus one, so 0 means
// never drawn) and a hash of its bytes.
int length_mark(const std::string& text) { return static_cast<int>(text.size()) + 1; }
int hash_mark(const std::string& text) { return static_cast<int>(ImHashStr(text.data(), text.size())); }

}  // namespace

bool text_field(const char* id, std::string& text, float width, const char* hint, bool fresh) {
    ImGui::PushID(id);
    // Kept in the window's own storage, which lives as long as the window.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID generation_key = ImGui::GetID("generation");
    const ImGuiID length_key = ImGui::GetID("length");
    const ImGuiID hash_key = ImGui::GetID("hash");
    int generation = storage->GetInt(generation_key, 0);
    int length = storage->GetInt(length_key, 0);
    bool replaced = length != 0 && (length != length_mark(text) || storage->GetInt(hash_key, 0) != hash_mark(text));
    if (fresh || replaced) storage->SetInt(generation_key, ++generation);

    ImGui::PushID(generation);
    ImGui::SetNextItemWidth(width);
    bool changed;
    {
        HideEscape no_escape;
        changed = hint ? ImGui::InputTextWithHint("##field", hint, &text) : ImGui::InputText("##field", &text);
    }
    ImGui::PopID();
    storage->SetInt(length_key, length_mark(text));
    storage->SetInt(hash_key, hash_mark(text));
    ImGui::PopID();
    return changed;
}

}  // namespace velmo::gui
