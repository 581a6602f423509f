#include "ui.h"

#include "host/host.h"

namespace dm::ui {

using host::_;
using host::global;

namespace {

Ref errorKind() { return global("MessageBox").attr("TYPE_ERROR"); }

// Gives a message box just opened the plug-in's window title.
void titled(const Ref& box) { box.attr("setTitle")(_("Orvane DriverManager")); }

}  // namespace

void setTitleElement(const Ref& self) {
    if (!py::tryCatchAll([&] { self.setItem("title", global("StaticText")(self.attr("title"))); })) {
        host::print("self[\"title\"] was not found in skin");
    }
}

void initPluginScreen(const Ref& self, const Ref& session, const Ref& plugin_path) {
    global("Screen").attr("__init__")(self, session);
    self.setAttr("skin_path", plugin_path);
    self.setAttr("session", session);
    self.setAttr("title", _("Orvane DriverManager"));
    setTitleElement(self);
}

void setKeyLabels(const Ref& self, const char* red, const char* green) {
    self.setItem("key_red", global("StaticText")(_(red)));
    self.setItem("key_green", global("StaticText")(_(green)));
}

Ref picture(const char* file) {
    Ref path = global("resolveFilename")(global("SCOPE_PLUGINS"),
                                         std::string("SystemPlugins/OrvanePanel/pictures/") + file);
    return global("LoadPixmap")(py::kw("cached", true), py::kw("path", path));
}

Ref row(const RowFields& fields) {
    return py::tuple({fields.key, fields.text, fields.description, fields.picture, py::none()});
}

Ref actionMap(const Ref& self, std::initializer_list<const char*> contexts,
              std::initializer_list<std::pair<const char*, const char*>> actions, int priority) {
    Ref contextList = py::newList();
    for (const char* context : contexts) py::append(contextList, py::str(context));
    Ref actionTable = py::newDict();
    for (const auto& [action, method] : actions) actionTable.setItem(action, self.attr(method));
    return global("ActionMap")(contextList, actionTable, priority);
}

void ask(const Ref& session, const Ref& callback, const Ref& text) {
    titled(session.attr("openWithCallback")(callback, global("MessageBox"), text));
}

void showError(const Ref& session, const Ref& text) {
    titled(session.attr("open")(global("MessageBox"), text, errorKind()));
}

void showErrorThen(const Ref& session, const Ref& callback, const Ref& text) {
    titled(session.attr("openWithCallback")(callback, global("MessageBox"), text, py::kw("type", errorKind())));
}

}  // namespace dm::ui
