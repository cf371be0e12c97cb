/*
 * Converts key input between Qt's key codes and modifier flags and the program's Keystroke values,
 * in both directions through one shared name table. A Qt key is matched against the table first,
 * then read as a character code, and only then taken from the text it produced. The reverse
 * direction runs the first two steps backwards. A separate function judges whether the desktop
 * looks light or dark. Nothing here keeps state between calls.
 */
#include "qt_internal.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace gui::qt {

namespace {

struct Named {
    int key;
    const char* name;
};
// Both directions take the first match, so order matters: "enter" goes back to Key_Return and
// "tab" to Key_Tab, while Key_Enter and Key_Backtab are only ever read, not produced.
constexpr Named named_keys[] = {
    {Qt::Key_Left, "left"},     {Qt::Key_Right, "right"},
    {Qt::Key_Up, "up"},         {Qt::Key_Down, "down"},
    {Qt::Key_Home, "home"},     {Qt::Key_End, "end"},
    {Qt::Key_PageUp, "pageup"}, {Qt::Key_PageDown, "pagedown"},
    {Qt::Key_Return, "enter"},  {Qt::Key_Enter, "enter"},
    {Qt::Key_Escape, "escape"}, {Qt::Key_Backspace, "backspace"},
    {Qt::Key_Delete, "delete"}, {Qt::Key_Tab, "tab"},
    {Qt::Key_Backtab, "tab"},   {Qt::Key_Space, "space"},
    {Qt::Key_Insert, "insert"}, {Qt::Key_F1, "f1"},
    {Qt::Key_F2, "f2"},         {Qt::Key_F3, "f3"},
    {Qt::Key_F4, "f4"},         {Qt::Key_F5, "f5"},
    {Qt::Key_F6, "f6"},         {Qt::Key_F7, "f7"},
    {Qt::Key_F8, "f8"},         {Qt::Key_F9, "f9"},
    {Qt::Key_F10, "f10"},       {Qt::Key_F11, "f11"},
    {Qt::Key_F12, "f12"},
};

bool is_modifier_key(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

// One control character rejects the whole string, such as the U+0001 that Ctrl+A may produce or
// the carriage return of Enter.
bool printable(const QString& s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

Modifiers modifiers_from_qt(Qt::KeyboardModifiers m) {
    Modifiers out;
    out.control = m.testFlag(Qt::ControlModifier);
    out.alt = m.testFlag(Qt::AltModifier);
    out.shift = m.testFlag(Qt::ShiftModifier);
    out.super_key = m.testFlag(Qt::MetaModifier);
    // AltGr (GroupSwitchModifier) selects characters; it is not a modifier of bindings.
    return out;
}

std::optional<Keystroke> keystroke_from_qt(int key, Qt::KeyboardModifiers mods, const QString& text,
                                           bool repeat) {
    if (is_modifier_key(key))
        return std::nullopt;
    Keystroke k;
    k.mods = modifiers_from_qt(mods);
    k.is_repeat = repeat;
    for (auto& n : named_keys)
        if (n.key == key) {
            k.key = n.name;
            // Qt reports Shift+Tab as a key of its own; forcing shift here makes it "tab" with
            // shift whatever the flags say.
            if (key == Qt::Key_Backtab)
                k.mods.shift = true;
            break;
        }
    if (k.key.empty()) {
        // Qt numbers its non-character keys from 0x01000000, above this range, so they fall
        // through to the text. Ctrl+A arrives as 0x41 and becomes "a".
        if (key >= 0x20 && key < 0x110000 && key != 0x7f) {
            // Qt's key code is the unshifted-case character of the key actually pressed, also
            // while Ctrl turns the text into a control character.
            char32_t c = char32_t(key);
            QString s = QString::fromUcs4(&c, 1).toLower();
            k.key = to_std(s);
        } else if (printable(text)) {
            k.key = to_std(text);
        } else {
            return std::nullopt;
        }
    }
    bool texting = !k.mods.control && !k.mods.alt && !k.mods.super_key;
    // Shift does not stop typing: Shift+A yields key "a" with typed text "A".
    if (texting && printable(text))
        k.typed_text = to_std(text);
    return k;
}

std::pair<int, Qt::KeyboardModifiers> qt_key_for(const Keystroke& k) {
    Qt::KeyboardModifiers m;
    if (k.mods.control)
        m |= Qt::ControlModifier;
    if (k.mods.alt)
        m |= Qt::AltModifier;
    if (k.mods.shift)
        m |= Qt::ShiftModifier;
    if (k.mods.super_key)
        m |= Qt::MetaModifier;
    for (auto& n : named_keys)
        if (k.key == n.name)
            return {n.key, m};
    QString s = to_qstring(k.key);
    if (s.isEmpty())
        return {0, m};
    // Only the first code point counts. Upper-casing matches Qt's letter codes: "a" gives 0x41,
    // which keystroke_from_qt lowers again.
    uint c = s.toUcs4().value(0);
    return {int(QChar::toUpper(c)), m};
}

Appearance desktop_appearance() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    auto scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme == Qt::ColorScheme::Dark)
        return Appearance::Dark;
    if (scheme == Qt::ColorScheme::Light)
        return Appearance::Light;
#endif
    // Reached when Qt is older than 6.5 or reports no preference. A window colour darker than its
    // text means dark; equal lightness counts as light.
    QPalette pal = QGuiApplication::palette();
    return pal.color(QPalette::Window).lightnessF() < pal.color(QPalette::WindowText).lightnessF()
               ? Appearance::Dark
               : Appearance::Light;
}

} // namespace gui::qt
