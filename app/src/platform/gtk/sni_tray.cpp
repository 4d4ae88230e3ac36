/*
 * Puts the application's icon and menu on the session bus and mirrors the badge as a number on
 * docks. Creation exports the menu first, then the item that points hosts to it. Each later badge
 * goes to the item, while the launcher signal is sent only when the badge differs from the last
 * one stored. That stored badge also tells the destructor whether a count must be cleared.
 */
#include "platform/gtk/sni_tray.hpp"

namespace pindrel::platform::gtk {

namespace {
constexpr char menu_path[] = "/MenuBar";
constexpr char launcher_path[] = "/com/pindrel/desktop/LauncherEntry";
}  // namespace

Result<std::shared_ptr<SniTray>> SniTray::create(const TraySpec& spec,
                                                 const std::vector<GdkPixbuf*>& icons,
                                                 std::string desktop_entry) {
    std::shared_ptr<SniTray> self(new SniTray);
    self->m_launcher_uri = "application://" + desktop_entry;
    self->m_menu = TrayMenu::create(spec.menu, spec.on_menu);
    GErrorPtr error;
    self->m_bus = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // Not an error: the caller gets a tray with a working menu but a null m_item, so hosted() is
    // false and set_badge() fails.
    if (!self->m_bus) return self;

    // The menu is there before any host can learn of the item.
    auto menu = DbusMenu::create(self->m_bus.get(), menu_path, self->m_menu);
    if (!menu) return std::unexpected(menu.error());
    self->m_exported_menu = std::move(*menu);
    auto item = SniItem::create(self->m_bus.get(), {spec.id, spec.tooltip, icons}, menu_path,
                                self->m_menu, spec.on_icon, spec.on_hosted);
    if (!item) return std::unexpected(item.error());
    self->m_item = std::move(*item);
    return self;
}

SniTray::~SniTray() {
    // A count left on the dock would outlive the application.
    if (m_badge != no_badge) update_launcher(no_badge);
}

Result<void> SniTray::set_badge(const BadgeState& badge) {
    if (!m_item) return fail("no tray to show the badge in");
    m_item->set_badge(badge);
    if (badge != m_badge) update_launcher(badge);
    m_badge = badge;
    return {};
}

void SniTray::update_launcher(const BadgeState& badge) {
    if (!m_bus) return;
    // Only a count badge carries a number: a count of 3 sends 3 and visible, any other kind sends
    // 0 and hidden.
    const bool counted = badge.kind == BadgeKind::count;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count",
                          g_variant_new_int64(counted ? badge.count : 0));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(counted));
    g_dbus_connection_emit_signal(
        m_bus.get(), nullptr, launcher_path, "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", m_launcher_uri.c_str(), &properties), nullptr);
    // Emitting only queues the signal, so without this blocking flush the destructor's clearing
    // signal could be lost when the process exits.
    g_dbus_connection_flush(m_bus.get(), nullptr, nullptr, nullptr);
}

}  // namespace pindrel::platform::gtk
