/*
 * Defines how a boot menu is read: the Menu record with its lists of Extra and MenuSystem entries,
 * each key tied to the member it fills. parse_menu_file reads a whole text as one Menu. The Device
 * record in the catalogue names the same Menu type for its optional `menu` key, and declares this
 * Menu definition for it. A change here therefore changes both the menu file format and the
 * catalogue format.
 */
#include "records/menu.h"

#include "records/reader.h"

namespace velmo {

template <>
const RecordDef<Extra>& record_def<Extra>() {
    using K = FieldKind;
    // `from`, `id` and `title` must be given. `args` is Defaulted, and `confirm` and `action` stay
    // unset when absent.
    static const RecordDef<Extra> def{"Extra", true,
                                      {
                                          field("from", &Extra::from, K::Required),
                                          field("id", &Extra::id, K::Required),
                                          field("title", &Extra::title, K::Required),
                                          field("args", &Extra::args, K::Defaulted),
                                          field("confirm", &Extra::confirm, K::Optional),
                                          field("action", &Extra::action, K::Optional),
                                      }};
    return def;
}

template <>
const RecordDef<MenuSystem>& record_def<MenuSystem>() {
    using K = FieldKind;
    // Five of the six keys are Required; only `after` may be left out.
    static const RecordDef<MenuSystem> def{"MenuSystem", true,
                                           {
                                               field("id", &MenuSystem::id, K::Required),
                                               field("title", &MenuSystem::title, K::Required),
                                               field("os", &MenuSystem::os, K::Required),
                                               field("partition", &MenuSystem::partition, K::Required),
                                               field("offset", &MenuSystem::offset, K::Required),
                                               field("after", &MenuSystem::after, K::Optional),
                                           }};
    return def;
}

template <>
const RecordDef<Menu>& record_def<Menu>() {
    using K = FieldKind;
    // The key `default` fills the member `default_` because `default` is a C++ keyword, so
    // renaming either side alone breaks the mapping. No key of Menu is Required.
    static const RecordDef<Menu> def{"Menu", true,
                                     {
                                         field("timeout", &Menu::timeout, K::Optional),
                                         field("default", &Menu::default_, K::Optional),
                                         field("theme", &Menu::theme, K::Optional),
                                         field("rename", &Menu::rename, K::Defaulted),
                                         field("hide", &Menu::hide, K::Defaulted),
                                         field("icon", &Menu::icon, K::Defaulted),
                                         field("extra", &Menu::extra, K::Defaulted),
                                         field("system", &Menu::system, K::Defaulted),
                                     }};
    return def;
}

// The document's top level is the Menu itself, with no wrapper table of the kind the device and
// community lists use.
Result<Menu> parse_menu_file(std::string_view text) { return read_toml_document<Menu>(text); }

}  // namespace velmo
