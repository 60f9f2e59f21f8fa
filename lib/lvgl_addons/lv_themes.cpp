// The front and back themes. LVGL calls a theme's apply callback for every
// new object on its display; the object's exact class picks its styles.

#include "lvgl_addons/lvgl_addons.h"

#include "rova/rova.h"

#include <array>
#include <atomic>
#include <initializer_list>
#include <vector>

namespace {

// Builds two LVGL themes and styles new objects by class. Widget modules register their classes
// under roles, and a font loader must be set before a theme is allocated. Allocation loads the
// fonts, installs the apply callback and fills the styles. From then on LVGL calls the callback
// for each new object, and a shared template finds the table row whose role maps to the object's
// class and adds that row's styles. The tables name styles by member pointer, while the styles
// themselves live in the theme object.
constexpr const char* FontRegular5 = LV_THEME_FONTS_DIR "/vexa_regular_5.font";
constexpr const char* FontRegular7 = LV_THEME_FONTS_DIR "/vexa_regular_7.font";
constexpr const char* FontRegular9 = LV_THEME_FONTS_DIR "/vexa_regular_9.font";
constexpr const char* FontRegular14 = LV_THEME_FONTS_DIR "/vexa_regular_14.font";
constexpr const char* FontBold10 = LV_THEME_FONTS_DIR "/vexa_bold_10.font";

// The function and its context are published together behind one pointer, so a reader cannot pair
// a new function with an old context.
struct FontLoader {
    LvThemeFontLoader load;
    void* context;
};
std::atomic<const FontLoader*> font_loader{nullptr};

// Checks that a loader is set, so allocating a theme before lv_theme_set_font_loader stops here.
// Styles keep the returned pointer, so the font must stay loaded for as long as the theme is used.
const lv_font_t* load_font(const char* font_path) {
    const FontLoader* loader = font_loader.load();
    rova_check(loader);
    return loader->load(loader->context, font_path);
}

// The class of each role: LVGL's own, which lead the roles, from the start,
// the others once their modules register them (before main). Constant-
// initialised, so it is ready before any module's registration runs.
static_assert(LvThemeClassObj == 0 && LvThemeClassBar == 1);
constinit std::array<std::atomic<const lv_obj_class_t*>, LvThemeClassCount> registry{
    {{&lv_obj_class}, {&lv_bar_class}}};

// Gives null for a role whose module has not registered a class. The acquire load pairs with the
// exchange in lv_theme_register_classes, so a class seen here is seen complete.
const lv_obj_class_t* class_of(LvThemeClass role) {
    return registry[role].load(std::memory_order_acquire);
}

// A selector joins a part with a state. When several styles set the same property, LVGL prefers
// the one with the higher matching state and looks at the order of adding only between equal
// states. A Focused entry therefore beats a Main entry that comes later in the same row, and
// Edited beats Focused when an object has both.
constexpr lv_style_selector_t Focused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t Edited = LV_PART_MAIN | LV_STATE_EDITED;
constexpr lv_style_selector_t Disabled = LV_PART_MAIN | LV_STATE_DISABLED;
constexpr lv_style_selector_t Main = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr lv_style_selector_t Indicator = LV_PART_INDICATOR | LV_STATE_DEFAULT;

// Names a style by pointer to member instead of by address, so one static table serves any
// instance of the theme; theme_apply resolves it against the actual object.
template <typename Theme> struct StyleUse {
    lv_style_t Theme::*style;
    lv_style_selector_t selector;
};

// The styles of one exact class, in the order they are added (later ones
// take precedence), and what else the class gets.
template <typename Theme> struct ClassStyles {
    // Matched against the object's exact class, so a class derived from a listed one gets nothing
    // from this row.
    LvThemeClass role;
    // May be empty when a class needs only the extra call, as the front menu does.
    std::vector<StyleUse<Theme>> styles;
    // Called before the styles are added, for settings that are not style entries of this table;
    // null when there are none.
    void (*extra)(lv_obj_t* obj) = nullptr;
};

// Unlike the table lookup, this also accepts classes derived from the widget class. Until that
// class is registered, no object counts as a widget.
bool is_widget(const lv_obj_t* obj) {
    const lv_obj_class_t* widget = class_of(LvThemeClassWidget);
    return widget != nullptr && lv_obj_has_class(obj, widget);
}

// Works in three steps: a scrollbar style for widgets, then the screen style for objects without a
// parent, then the table row for all others. An object whose class has no row gets no further
// styles and keeps what it inherits or sets itself.
template <typename Theme>
void theme_apply(lv_theme_t* theme, lv_obj_t* obj, const std::vector<ClassStyles<Theme>>& table) {
    // The cast relies on base being the first member of both theme structs, so that the address of
    // the LVGL theme is also the address of the whole object.
    Theme* self = reinterpret_cast<Theme*>(theme);
    // Done before the parent test, so a widget that serves as a screen gets its scrollbar style
    // too.
    if(is_widget(obj)) lv_obj_add_style(obj, &self->scrollbar, LV_PART_SCROLLBAR);
    // An object without a parent is a screen. It gets the background style and returns early, so
    // its class is not looked up in the table.
    if(lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &self->screen, Main);
        return;
    }
    const lv_obj_class_t* cls = lv_obj_get_class(obj);
    for(const ClassStyles<Theme>& row : table) {
        const lv_obj_class_t* row_cls = class_of(row.role);
        // A role that is still unregistered gives null and is passed over. Its row takes effect
        // for objects created after the class is registered; earlier ones are not revisited.
        if(row_cls == nullptr || row_cls != cls) continue;
        if(row.extra) row.extra(obj);
        for(const StyleUse<Theme>& use : row.styles)
            lv_obj_add_style(obj, &(self->*use.style), use.selector);
        // The first matching row ends the search. Should one class be registered under two roles,
        // the row nearer the top wins.
        return;
    }
}

// A style must pass through here before its first setter, so a style added to a theme struct also
// belongs in that theme's list.
void init_styles(std::initializer_list<lv_style_t*> styles) {
    for(lv_style_t* style : styles)
        lv_style_init(style);
}

// ---- back display

struct ThemeBack {
    // Must stay the first member, because theme_apply casts the LVGL theme pointer to this struct.
    lv_theme_t base;
    // Objects keep pointers to these styles and do not copy them, so the theme must stay in place
    // for as long as any object uses it.
    lv_style_t screen, normal, focused, disabled, inverted, transparent, scrollbar;
    lv_style_t menu, menu_item, menu_icon, menu_arrow, submenu_item, var_item, submenu_cursor, var_item_editor;
    lv_style_t dialog, dialog_text_main, dialog_text_sub, dialog_option, dialog_cursor;
    lv_style_t title_card_label, title_card_container, qr_code_card, progress_bar, progress_bar_fill;
};

// Built on the first call and shared from then on. The rows hold roles and not class pointers, so
// it does not matter if some modules have yet to register when the table is built.
const std::vector<ClassStyles<ThemeBack>>& back_table() {
    using T = ThemeBack;
    // Order matters between entries with the same selector. DialogText takes its font and grey
    // from normal, then white from focused, and finally dialog_text_main swaps the font. A menu
    // arrow is hidden by transparent in its default state, and inverted brings back both its
    // background and its text on focus.
    static const std::vector<ClassStyles<T>> table = {
        {LvThemeClassObj, {{&T::normal, Main}}},
        {LvThemeClassWidget, {{&T::normal, Main}}},
        {LvThemeClassBar, {{&T::normal, Main}, {&T::focused, Indicator}}},
        {LvThemeClassLabel, {{&T::focused, Main}}},
        {LvThemeClassMenu, {{&T::menu, Main}}},
        {LvThemeClassSubmenu, {{&T::menu, Main}}},
        {LvThemeClassVarItemList, {{&T::menu, Main}}},
        {LvThemeClassMenuItem, {{&T::normal, Main}, {&T::inverted, Focused}, {&T::menu_item, Main}}},
        {LvThemeClassSubmenuItem, {{&T::normal, Main}, {&T::inverted, Focused}, {&T::submenu_item, Main}}},
        {LvThemeClassVarItem, {{&T::normal, Main}, {&T::inverted, Focused}, {&T::var_item, Main}}},
        {LvThemeClassMenuIcon, {{&T::menu_icon, Main}, {&T::inverted, Focused}}},
        {LvThemeClassMenuSublabel, {{&T::transparent, Main}, {&T::inverted, Focused}}},
        {LvThemeClassMenuArrow, {{&T::menu_arrow, Main}, {&T::transparent, Main}, {&T::inverted, Focused}}},
        {LvThemeClassSubmenuCursor, {{&T::submenu_cursor, Main}}},
        {LvThemeClassVarItemCursor, {{&T::submenu_cursor, Main}}},
        {LvThemeClassThemePickerArrow, {{&T::submenu_cursor, Main}}},
        {LvThemeClassWifiInfoViewArrow, {{&T::submenu_cursor, Main}}},
        {LvThemeClassVarItemEditor, {{&T::var_item, Main}, {&T::var_item_editor, Main}, {&T::inverted, Edited}}},
        {LvThemeClassVarItemArrow, {{&T::normal, Disabled}, {&T::menu_arrow, Main}, {&T::menu_arrow, Disabled}}},
        {LvThemeClassDialog, {{&T::dialog, Main}}},
        {LvThemeClassDialogText, {{&T::normal, Main}, {&T::focused, Main}, {&T::dialog_text_main, Main}}},
        {LvThemeClassDialogTextSub, {{&T::normal, Main}, {&T::dialog_text_sub, Main}}},
        {LvThemeClassDialogOption,
         {{&T::normal, Main}, {&T::inverted, Focused}, {&T::submenu_item, Main}, {&T::dialog_option, Main}}},
        {LvThemeClassDialogCursor, {{&T::submenu_cursor, Main}, {&T::inverted, Focused}, {&T::dialog_cursor, Focused}}},
        {LvThemeClassProgressBar, {{&T::progress_bar, Main}}},
        {LvThemeClassProgressBarFill, {{&T::progress_bar_fill, Main}}},
        {LvThemeClassTitleCardLabel, {{&T::title_card_label, Main}}},
        {LvThemeClassTitleCardContainer, {{&T::title_card_container, Main}}},
        {LvThemeClassQrCodeCard, {{&T::qr_code_card, Main}}},
        {LvThemeClassCountdown, {{&T::focused, Main}}},
    };
    return table;
}

void back_apply(lv_theme_t* theme, lv_obj_t* obj) {
    theme_apply(theme, obj, back_table());
}

// Needs the fonts in base to be set already, since normal and menu_arrow copy the font pointer at
// this point; a later change to base would not reach them.
void back_init_styles(ThemeBack* t) {
    init_styles({&t->screen,           &t->normal,
                 &t->focused,          &t->disabled,
                 &t->inverted,         &t->transparent,
                 &t->scrollbar,        &t->menu,
                 &t->menu_item,        &t->menu_icon,
                 &t->menu_arrow,       &t->submenu_item,
                 &t->var_item,         &t->submenu_cursor,
                 &t->var_item_editor,  &t->dialog,
                 &t->dialog_text_main, &t->dialog_text_sub,
                 &t->dialog_option,    &t->dialog_cursor,
                 &t->title_card_label, &t->title_card_container,
                 &t->qr_code_card,     &t->progress_bar,
                 &t->progress_bar_fill});
    // These two sizes are not among the three fonts of base, so they are loaded separately and
    // kept only in the styles.
    const lv_font_t* dialog_font = load_font(FontRegular7);
    const lv_font_t* title_font = load_font(FontRegular14);

    lv_style_set_bg_color(&t->screen, lv_color_black());
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);

    // The base text style, and the one that carries the font. Classes whose row lacks it, such as
    // labels, inherit the font from their parent.
    lv_style_set_text_color(&t->normal, lv_color_hex(0xAAAAAA));
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_font(&t->normal, t->base.font_normal);

    // Sets colour and opacity but no font, so it can be laid over another style without changing
    // the text size.
    lv_style_set_text_color(&t->focused, lv_color_white());
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);

    lv_style_set_text_color(&t->disabled, lv_color_hex(0x444444));
    lv_style_set_text_opa(&t->disabled, LV_OPA_COVER);

    // Sets the opacity of background and text as well as their colours, because it also has to
    // undo transparent on arrows and sublabels.
    lv_style_set_bg_color(&t->inverted, lv_color_white());
    lv_style_set_bg_opa(&t->inverted, LV_OPA_COVER);
    lv_style_set_text_color(&t->inverted, lv_color_black());
    lv_style_set_text_opa(&t->inverted, LV_OPA_COVER);
    // Only the colour is set here. The recolour opacity comes from menu_icon, which still applies
    // on focus because LVGL resolves each property by itself; without it the icon would not turn
    // black.
    lv_style_set_image_recolor(&t->inverted, lv_color_black());

    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);

    lv_style_set_width(&t->scrollbar, 1);
    lv_style_set_pad_right(&t->scrollbar, 1);
    lv_style_set_length(&t->scrollbar, 5);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_outline_color(&t->scrollbar, lv_color_hex(0x444444));
    lv_style_set_outline_opa(&t->scrollbar, LV_OPA_COVER);

    lv_style_set_pad_left(&t->menu, 2);
    lv_style_set_pad_top(&t->menu, 2);
    lv_style_set_pad_row(&t->menu, 2);
    lv_style_set_pad_right(&t->menu, 6);

    lv_style_set_pad_hor(&t->menu_item, 3);
    lv_style_set_pad_top(&t->menu_item, 2);
    lv_style_set_pad_bottom(&t->menu_item, 1);
    lv_style_set_radius(&t->menu_item, 4);
    lv_style_set_flex_cross_place(&t->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_right(&t->menu_icon, 6);
    lv_style_set_image_recolor(&t->menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_set_pad_left(&t->menu_arrow, 1);
    lv_style_set_text_font(&t->menu_arrow, t->base.font_normal);

    // Submenu items and variable items share the same box. The padding and column gap here are
    // what the negative margins of submenu_cursor and var_item_editor below cancel, so the values
    // have to change together.
    for(lv_style_t* style : {&t->submenu_item, &t->var_item}) {
        lv_style_set_pad_hor(style, 3);
        lv_style_set_pad_top(style, 2);
        lv_style_set_pad_bottom(style, 1);
        lv_style_set_pad_column(style, 3);
        lv_style_set_radius(style, 4);
    }

    // A cursor of zero width with a margin of -3 takes back the 3-pixel column gap of its row, so
    // what follows starts where it would without a cursor: 0 + 3 - 3 = 0.
    lv_style_set_width(&t->submenu_cursor, 0);
    lv_style_set_margin_right(&t->submenu_cursor, -3);

    // The margins mirror the padding of var_item, 3 at the sides, 2 above and 1 below, so an
    // editor inside such an item reaches the item's edges. Its inverted background in the edited
    // state then fills the whole item.
    lv_style_set_pad_column(&t->var_item_editor, 4);
    lv_style_set_margin_hor(&t->var_item_editor, -3);
    lv_style_set_margin_top(&t->var_item_editor, -2);
    lv_style_set_margin_bottom(&t->var_item_editor, -1);

    // The flex column is set in the style, so a dialog object gets its layout from the theme; the
    // grow values of the dialog texts below depend on it.
    lv_style_set_layout(&t->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&t->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&t->dialog, 2);
    lv_style_set_pad_top(&t->dialog, 2);
    lv_style_set_pad_row(&t->dialog, 2);
    lv_style_set_pad_right(&t->dialog, 2);

    // The main text takes the height left over in the dialog's column, which pushes whatever
    // follows it towards the bottom. The sub text has grow 0 and keeps its own height.
    lv_style_set_flex_grow(&t->dialog_text_main, 1);
    lv_style_set_text_font(&t->dialog_text_main, dialog_font);
    lv_style_set_margin_bottom(&t->dialog_text_main, 2);

    lv_style_set_flex_grow(&t->dialog_text_sub, 0);
    lv_style_set_max_width(&t->dialog_text_sub, LV_PCT(60));
    lv_style_set_text_font(&t->dialog_text_sub, dialog_font);

    lv_style_set_width(&t->dialog_option, LV_PCT(100));

    // Added for the focused state over submenu_cursor, whose zero width and negative margin it
    // undoes. A dialog cursor thus takes up room only while it is focused.
    lv_style_set_width(&t->dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&t->dialog_cursor, 0);
    lv_style_set_pad_left(&t->dialog_cursor, 3);

    lv_style_set_text_color(&t->title_card_label, lv_color_white());
    lv_style_set_text_font(&t->title_card_label, title_font);

    lv_style_set_layout(&t->title_card_container, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->title_card_container, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&t->title_card_container, LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&t->title_card_container, 6);

    lv_style_set_radius(&t->qr_code_card, 4);
    lv_style_set_pad_all(&t->qr_code_card, 4);
    lv_style_set_bg_color(&t->qr_code_card, lv_color_white());
    lv_style_set_bg_opa(&t->qr_code_card, LV_OPA_COVER);

    lv_style_set_bg_opa(&t->progress_bar, LV_OPA_20);
    lv_style_set_radius(&t->progress_bar, 3);

    // Uses the same radius as the track, so the rounded ends of the fill follow those of the bar.
    lv_style_set_bg_color(&t->progress_bar_fill, lv_color_white());
    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_radius(&t->progress_bar_fill, 3);
}

// ---- front display

struct ThemeFront {
    // As in the back theme, this must stay first for the cast in theme_apply.
    lv_theme_t base;
    // Here transparent hides background, text and image separately, while transparent_all fades
    // the object as a whole; the focused style that reveals an object must restore the same
    // properties.
    lv_style_t screen, normal, focused, disabled, transparent, transparent_all, scrollbar;
    lv_style_t menu_item, menu_icon, menu_icon_animated, menu_sublabel, menu_arrow, submenu_cursor;
    lv_style_t submenu, submenu_item, dialog, dialog_text, var_item, var_item_editor, margin_right;
    lv_style_t title_card, progress_bar, progress_bar_fill;
};

// Scroll snapping is set on the object through its own function, so it goes through the row's
// extra hook. The list then comes to rest with a child in the vertical centre.
void snap_centre(lv_obj_t* obj) {
    lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
}

// Focus shows here as white text or as an element appearing, with no inverted background as on the
// back display. As there, the table is built once and refers to roles, so late registration does
// no harm.
const std::vector<ClassStyles<ThemeFront>>& front_table() {
    using T = ThemeFront;
    // Cursors and arrows are transparent by default and become visible through focused, which
    // restores the text opacity. A VarItemCursor that is both focused and edited turns grey,
    // because the edited state outranks the focused one and selects normal. Menu icons need
    // menu_icon for focus instead, since focused does not touch the image opacity.
    static const std::vector<ClassStyles<T>> table = {
        {LvThemeClassObj, {{&T::normal, Main}}},
        {LvThemeClassWidget, {{&T::normal, Main}}},
        {LvThemeClassBar, {{&T::normal, Main}, {&T::focused, Indicator}}},
        {LvThemeClassLabel, {{&T::focused, Main}}},
        {LvThemeClassCountdown, {{&T::focused, Main}}},
        {LvThemeClassMenu, {}, snap_centre},
        {LvThemeClassSubmenu, {{&T::normal, Main}, {&T::submenu, Main}}, snap_centre},
        {LvThemeClassVarItemList, {{&T::normal, Main}}, snap_centre},
        {LvThemeClassMenuItem, {{&T::normal, Main}, {&T::menu_item, Main}, {&T::focused, Focused}}},
        {LvThemeClassMenuIcon,
         {{&T::menu_icon, Focused}, {&T::transparent, Main}, {&T::margin_right, Main}, {&T::margin_right, Focused}}},
        {LvThemeClassMenuIconAnimated,
         {{&T::menu_icon_animated, Focused},
          {&T::transparent_all, Main},
          {&T::margin_right, Main},
          {&T::margin_right, Focused}}},
        {LvThemeClassMenuSublabel, {{&T::menu_sublabel, Main}, {&T::transparent, Main}, {&T::focused, Focused}}},
        {LvThemeClassMenuArrow, {{&T::menu_arrow, Main}, {&T::transparent, Main}, {&T::focused, Focused}}},
        {LvThemeClassSubmenuItem, {{&T::submenu_item, Main}, {&T::focused, Focused}}},
        {LvThemeClassSubmenuCursor, {{&T::transparent, Main}, {&T::focused, Focused}, {&T::submenu_cursor, Main}}},
        {LvThemeClassDialogCursor, {{&T::transparent, Main}, {&T::focused, Focused}, {&T::submenu_cursor, Main}}},
        {LvThemeClassDialog, {{&T::normal, Main}, {&T::dialog, Main}}},
        {LvThemeClassDialogText, {{&T::focused, Main}, {&T::dialog_text, Main}}},
        {LvThemeClassDialogTextSub, {{&T::normal, Main}, {&T::dialog_text, Main}}},
        {LvThemeClassDialogOption, {{&T::normal, Main}, {&T::focused, Focused}}},
        {LvThemeClassVarItem, {{&T::var_item, Main}, {&T::normal, Main}, {&T::focused, Focused}}},
        {LvThemeClassVarItemEditor, {{&T::normal, Main}, {&T::focused, Edited}, {&T::var_item_editor, Main}}},
        {LvThemeClassVarItemCursor,
         {{&T::transparent, Main}, {&T::normal, Edited}, {&T::focused, Focused}, {&T::submenu_cursor, Main}}},
        {LvThemeClassVarItemArrow, {{&T::normal, Disabled}}},
        {LvThemeClassProgressBar, {{&T::progress_bar, Main}}},
        {LvThemeClassProgressBarFill, {{&T::progress_bar_fill, Main}}},
        {LvThemeClassAnimTitleCard, {{&T::title_card, Main}}},
        {LvThemeClassThemePickerArrow, {{&T::submenu_cursor, Main}}},
        {LvThemeClassWifiInfoViewArrow, {{&T::submenu_cursor, Main}}},
    };
    return table;
}

void front_apply(lv_theme_t* theme, lv_obj_t* obj) {
    theme_apply(theme, obj, front_table());
}

// Reads the normal and large fonts from base, so they must be loaded before this runs.
void front_init_styles(ThemeFront* t) {
    init_styles(
        {&t->screen,          &t->normal,       &t->focused,          &t->disabled,        &t->transparent,
         &t->transparent_all, &t->scrollbar,    &t->menu_item,        &t->menu_icon,       &t->menu_icon_animated,
         &t->menu_sublabel,   &t->menu_arrow,   &t->submenu_cursor,   &t->submenu,         &t->submenu_item,
         &t->dialog,          &t->dialog_text,  &t->var_item,         &t->var_item_editor, &t->margin_right,
         &t->title_card,      &t->progress_bar, &t->progress_bar_fill});

    lv_style_set_bg_color(&t->screen, lv_color_black());
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);

    // A darker grey than on the back display; since focus is shown by white text alone, this
    // contrast is what marks the selected entry.
    lv_style_set_text_color(&t->normal, lv_color_hex(0x666666));
    lv_style_set_text_opa(&t->normal, LV_OPA_COVER);
    lv_style_set_text_font(&t->normal, t->base.font_normal);

    lv_style_set_text_color(&t->focused, lv_color_white());
    lv_style_set_text_opa(&t->focused, LV_OPA_COVER);

    lv_style_set_text_opa(&t->disabled, LV_OPA_50);
    lv_style_set_image_opa(&t->disabled, LV_OPA_50);

    lv_style_set_bg_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&t->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&t->transparent, LV_OPA_TRANSP);

    // Acts on the whole object, so whatever it draws is hidden without naming text or image. The
    // counterpart is menu_icon_animated, which sets the same property back to full on focus.
    lv_style_set_opa(&t->transparent_all, LV_OPA_TRANSP);

    lv_style_set_width(&t->scrollbar, 1);
    lv_style_set_length(&t->scrollbar, 3);
    lv_style_set_bg_color(&t->scrollbar, lv_color_white());
    lv_style_set_bg_opa(&t->scrollbar, LV_OPA_COVER);
    lv_style_set_outline_color(&t->scrollbar, lv_color_white());
    lv_style_set_outline_opa(&t->scrollbar, LV_OPA_20);

    // The negative top margin pulls each item one pixel up, closer to the one before it.
    lv_style_set_margin_top(&t->menu_item, -1);

    lv_style_set_image_opa(&t->menu_icon, LV_OPA_COVER);

    lv_style_set_opa(&t->menu_icon_animated, LV_OPA_COVER);

    // Caps the sublabel at 26 pixels; a shorter text keeps its own width.
    lv_style_set_max_width(&t->menu_sublabel, 26);

    // Both are text symbols, so they set the font themselves; their rows do not include normal in
    // the default state.
    for(lv_style_t* style : {&t->menu_arrow, &t->submenu_cursor}) {
        lv_style_set_pad_hor(style, 1);
        lv_style_set_text_font(style, t->base.font_normal);
    }

    lv_style_set_pad_row(&t->submenu, 1);
    lv_style_set_pad_right(&t->submenu, 2);

    // Together with the row gap of 1 from submenu this gives 1 - 2 = -1, so neighbouring items
    // overlap by one pixel.
    lv_style_set_margin_top(&t->submenu_item, -2);

    // The parts of a dialog sit side by side here, whereas the back theme stacks them in a column.
    lv_style_set_layout(&t->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&t->dialog, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&t->dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&t->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&t->dialog, LV_FLEX_ALIGN_CENTER);

    lv_style_set_pad_ver(&t->dialog_text, 0);
    // Full width and a height capped at that of the parent keep a long text within the dialog,
    // whatever its number of lines.
    lv_style_set_width(&t->dialog_text, LV_PCT(100));
    lv_style_set_text_line_space(&t->dialog_text, -2);
    lv_style_set_max_height(&t->dialog_text, LV_PCT(100));

    lv_style_set_margin_top(&t->var_item, -2);
    lv_style_set_text_line_space(&t->var_item, -2);

    lv_style_set_pad_column(&t->var_item_editor, 1);
    lv_style_set_pad_bottom(&t->var_item_editor, 1);
    lv_style_set_pad_right(&t->var_item_editor, 1);
    lv_style_set_pad_left(&t->var_item_editor, 2);

    // Kept apart from the icon styles so that still and animated menu icons share one gap.
    lv_style_set_margin_right(&t->margin_right, 2);

    lv_style_set_pad_column(&t->title_card, 2);
    lv_style_set_text_font(&t->title_card, t->base.font_large);

    lv_style_set_bg_color(&t->progress_bar, lv_color_hex(0x333333));
    lv_style_set_bg_opa(&t->progress_bar, LV_OPA_COVER);

    lv_style_set_bg_opa(&t->progress_bar_fill, LV_OPA_COVER);
    // The direction turns the two colours into a gradient from dark green on the left to a
    // brighter green on the right; without it the fill would be drawn in the first colour alone.
    lv_style_set_bg_grad_dir(&t->progress_bar_fill, LV_GRAD_DIR_HOR);
    lv_style_set_bg_color(&t->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&t->progress_bar_fill, lv_color_hex(0x16A34A));
}

} // namespace

// Has to be called before the first theme is allocated. Null removes the loader, after which
// allocating a theme fails its check; themes that already exist keep their fonts.
extern "C" void lv_theme_set_font_loader(LvThemeFontLoader loader, void* context) {
    // Set once or seldom, read by every theme: each setting is kept for good
    // so that a theme being made never sees a freed one.
    font_loader.store(loader ? new FontLoader{loader, context} : nullptr);
}

// Registering the same class again for a role is accepted, while a different class for a taken
// role crashes. The result is true whenever the call returns, so it can initialise a static
// variable and thereby run before main.
extern "C" bool lv_theme_register_classes(const LvThemeClassRow* rows, size_t count) {
    for(size_t i = 0; i < count; i++) {
        const LvThemeClassRow& row = rows[i];
        // The role is checked before it is used as an index, and a null class is refused because
        // null marks a free slot.
        rova_check(row.role >= 0 && row.role < LvThemeClassCount && row.cls != nullptr);
        const lv_obj_class_t* expected = nullptr;
        // The exchange succeeds only on a free slot. If it fails, expected holds the class found
        // there, so the next line can tell a repeated registration from a conflict. The slots for
        // the plain object and the bar are filled from the start and accept only LVGL's own
        // classes.
        bool taken = !registry[row.role].compare_exchange_strong(expected, row.cls, std::memory_order_acq_rel);
        if(taken && expected != row.cls) rova_crash("Another class for a theme role");
    }
    return true;
}

// The order is fixed: the fonts go into base first, because front_init_styles copies them into the
// styles. The caller receives a pointer to the first member of a heap object, and that object has
// to outlive all objects styled from it.
extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    auto* theme = new ThemeFront{};
    theme->base.disp = display;
    // The small and normal sizes use the same font path, so the loader is asked for it twice.
    theme->base.font_small = load_font(FontRegular5);
    theme->base.font_normal = load_font(FontRegular5);
    theme->base.font_large = load_font(FontRegular7);
    lv_theme_set_apply_cb(&theme->base, front_apply);
    front_init_styles(theme);
    return &theme->base;
}

// Follows the same order as the front theme, with fonts before styles. Here the three sizes are
// different fonts, and back_init_styles loads two more for dialogs and title cards.
extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    auto* theme = new ThemeBack{};
    theme->base.disp = display;
    theme->base.font_small = load_font(FontRegular5);
    theme->base.font_normal = load_font(FontRegular9);
    theme->base.font_large = load_font(FontBold10);
    // The callback takes the generic theme pointer and passes it on with its own table, so each
    // theme must be paired with its own apply function for the cast to be right.
    lv_theme_set_apply_cb(&theme->base, back_apply);
    back_init_styles(theme);
    return &theme->base;
}
