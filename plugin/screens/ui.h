// What the screens share: rows, pictures, message boxes, key maps, the
// optional title element.
#pragma once

#include "host/python.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace dm::ui {

using py::Ref;

// self["title"] = StaticText(self.title); a skin without that element only
// costs a log line.
void setTitleElement(const Ref& self);

// The start the main and the download screen share: the base constructor,
// skin_path, session, the plug-in's title and its element.
void initPluginScreen(const Ref& self, const Ref& session, const Ref& plugin_path);

// The labels of the red and the green key, translated here: callers mark
// the texts with N_ so that they reach the catalogue.
void setKeyLabels(const Ref& self, const char* red, const char* green);

// A picture of the sibling panel plug-in, for a row.
Ref picture(const char* file);

// The fields of a list row. Built in braces, row({key, _(text), ...}), they
// are evaluated in this order, as a row's texts and picture are to be made.
struct RowFields {
    Ref key;
    Ref text;
    Ref description;
    Ref picture;
};

// A list row: key, text, description, picture, and an unused last field.
Ref row(const RowFields& fields);

// One ActionMap over `contexts`, each action bound to the method of `self`
// of the given name.
Ref actionMap(const Ref& self, std::initializer_list<const char*> contexts,
              std::initializer_list<std::pair<const char*, const char*>> actions, int priority);

// Message boxes: each gets the plug-in's window title once open. The text
// is made before the box's kind is read, in the order of the open call.
// The yes/no question `text`; the answer goes to `callback`.
void ask(const Ref& session, const Ref& callback, const Ref& text);
// The error box `text`, waiting for nobody.
void showError(const Ref& session, const Ref& text);
// The error box `text`, its kind given as the keyword `type`; `callback`
// runs when it is dismissed.
void showErrorThen(const Ref& session, const Ref& callback, const Ref& text);

}  // namespace dm::ui
