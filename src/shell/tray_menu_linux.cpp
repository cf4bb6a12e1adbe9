#include "shell/tray_menu_linux.h"

#include <algorithm>

#include "shell/glib_holders_linux.h"

namespace velmaro {

namespace {
constexpr int kRootId = 0;

// Written from the interface's published description: only what a host calls and listens to.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

using Names = std::vector<std::string>;

// An underscore marks the access key in a dbusmenu label; a literal one is doubled.
std::string menuLabel(const std::string& title) {
    std::string out;
    for (char c : title) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

bool wanted(const Names& names, const char* key) {
    return names.empty() || std::find(names.begin(), names.end(), key) != names.end();
}

Names stringList(GVariant* strv) {
    Names out;
    gsize n = 0;
    const gchar** items = g_variant_get_strv(strv, &n);
    for (gsize i = 0; i < n; ++i)
        out.emplace_back(items[i]);
    g_free(items);
    return out;
}

std::vector<int> idList(GVariant* ai) {
    gsize n = 0;
    const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ai, &n, sizeof(gint32)));
    return std::vector<int>(ids, ids + n);
}

// The entry's properties (all when `names` is empty). Defaults are spelt out for hosts that do
// not apply them.
GVariant* entryProperties(const TrayMenuEntry* e, const Names& names) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (!e) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (e->separator) {
        if (wanted(names, "type"))
            g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        if (wanted(names, "label"))
            g_variant_builder_add(&b, "{sv}", "label",
                                  g_variant_new_string(menuLabel(e->label).c_str()));
        if (wanted(names, "enabled"))
            g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e->enabled));
    }
    return g_variant_builder_end(&b);
}

// What the host must redraw between two versions of an entry: its changed properties.
GVariant* changedProperties(const TrayMenuEntry& before, const TrayMenuEntry& after) {
    Names names;
    if (before.label != after.label)
        names.emplace_back("label");
    if (before.enabled != after.enabled)
        names.emplace_back("enabled");
    return names.empty() ? nullptr : entryProperties(&after, names);
}

void unknownItem(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS, "unknown menu item");
}
} // namespace

TrayMenu::TrayMenu(const TrayView& view) : entries_(trayMenuEntries(view)) {}

GDBusInterfaceInfo* TrayMenu::interfaceInfo() {
    static const NodeInfoPtr node{g_dbus_node_info_new_for_xml(kIntrospection, nullptr)};
    return g_dbus_node_info_lookup_interface(node.get(), kTrayMenuInterface);
}

const TrayMenuEntry* TrayMenu::find(int id) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [id](const TrayMenuEntry& e) { return e.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

// (id, properties, children): the root holds the entries; a negative depth means all levels.
GVariant* TrayMenu::layout(int parentId, int depth, const Names& names) const {
    const TrayMenuEntry* entry = nullptr;
    if (parentId != kRootId && !(entry = find(parentId)))
        return nullptr;
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (!entry && depth != 0)
        for (const auto& e : entries_)
            g_variant_builder_add(&children, "v", layout(e.id, depth - 1, names));
    return g_variant_new("(i@a{sv}@av)", parentId, entryProperties(entry, names),
                         g_variant_builder_end(&children));
}

std::optional<TrayCommand> TrayMenu::call(const char* method, GVariant* params,
                                          GDBusMethodInvocation* invocation) {
    const std::string m = method;
    if (m == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(params, "(ii@as)", &parent, &depth, &names);
        VariantRef held(names);
        // Every negative depth means all levels; taken as sent, the most negative one would
        // overflow on its way down.
        GVariant* tree = layout(parent, std::max(depth, -1), stringList(names));
        if (!tree)
            unknownItem(invocation);
        else
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u@(ia{sv}av))", revision_, tree));
        return std::nullopt;
    }
    if (m == "GetGroupProperties") {
        GVariant *ids = nullptr, *names = nullptr;
        g_variant_get(params, "(@ai@as)", &ids, &names);
        VariantRef heldIds(ids), heldNames(names);
        std::vector<int> wantedIds = idList(ids);
        if (wantedIds.empty())
            for (const auto& e : entries_)
                wantedIds.push_back(e.id);
        const Names keys = stringList(names);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        for (int id : wantedIds) {
            const TrayMenuEntry* e = find(id);
            if (e || id == kRootId)
                g_variant_builder_add(&b, "(i@a{sv})", id, entryProperties(e, keys));
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
        return std::nullopt;
    }
    if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        const TrayMenuEntry* e = find(id);
        VariantRef props(id == kRootId || e ? entryProperties(e, {name}) : nullptr);
        GVariant* value = props ? g_variant_lookup_value(props.get(), name, nullptr) : nullptr;
        if (!value)
            unknownItem(invocation);
        else
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        if (value)
            g_variant_unref(value);
        return std::nullopt;
    }
    if (m == "Event" || m == "EventGroup") {
        const bool group = m == "EventGroup";
        // Each event is (id, name, data, timestamp); a single one is taken as a group of one.
        VariantRef events(group ? g_variant_get_child_value(params, 0)
                                : g_variant_new_array(nullptr, &params, 1));
        std::optional<TrayCommand> command;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (gsize i = 0, n = g_variant_n_children(events.get()); i < n; ++i) {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get_child(events.get(), i, "(i&svu)", &id, &event, nullptr, nullptr);
            const TrayMenuEntry* e = find(id);
            if (!e && id != kRootId) {
                g_variant_builder_add(&errors, "i", id);
            } else if (e && std::string_view(event) == "clicked" && e->enabled && e->command) {
                // A disabled entry takes no clicks, whoever sends them.
                command = e->command;
            }
        }
        VariantRef errorList(g_variant_builder_end(&errors));
        if (group)
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai)", errorList.get()));
        else if (g_variant_n_children(errorList.get()) > 0)
            unknownItem(invocation);
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
        return command;
    }
    if (m == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return std::nullopt;
    }
    if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), g_variant_new("ai", nullptr)));
        return std::nullopt;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return std::nullopt;
}

GVariant* TrayMenu::property(const char* name) const {
    const std::string p = name;
    if (p == "Version")
        return g_variant_new_uint32(3);
    if (p == "TextDirection")
        return g_variant_new_string("ltr");
    if (p == "Status")
        return g_variant_new_string("normal");
    if (p == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

void TrayMenu::update(const TrayView& view, GDBusConnection* bus) {
    std::vector<TrayMenuEntry> next = trayMenuEntries(view);
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    for (std::size_t i = 0; i < next.size(); ++i)
        if (GVariant* props = changedProperties(entries_[i], next[i]))
            g_variant_builder_add(&updated, "(i@a{sv})", next[i].id, props);
    VariantRef updates(g_variant_builder_end(&updated));
    if (g_variant_n_children(updates.get()) == 0)
        return;
    entries_ = std::move(next);
    ++revision_;
    // Hosts that redraw entry by entry take the properties; the others reload the layout.
    g_dbus_connection_emit_signal(
        bus, nullptr, kTrayMenuPath, kTrayMenuInterface, "ItemsPropertiesUpdated",
        g_variant_new("(@a(ia{sv})@a(ias))", updates.get(), g_variant_new("a(ias)", nullptr)),
        nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, kTrayMenuPath, kTrayMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, kRootId), nullptr);
}

} // namespace velmaro
