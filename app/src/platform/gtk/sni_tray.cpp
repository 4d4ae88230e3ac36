#include "platform/gtk/sni_tray.hpp"

namespace pindrel::platform::gtk {

namespace {
constexpr char menu_path[] = "/MenuBar";
}  // namespace

Result<std::shared_ptr<SniTray>> SniTray::create(const TraySpec& spec,
                                                 const std::vector<GdkPixbuf*>& icons) {
    std::shared_ptr<SniTray> self(new SniTray);
    self->m_menu = TrayMenu::create(spec.menu, spec.on_menu);
    GErrorPtr error;
    self->m_bus = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!self->m_bus) return self;

    // The menu is there before any host can learn of the item.
    auto menu = DbusMenu::create(self->m_bus.get(), menu_path, self->m_menu);
    if (!menu) return std::unexpected(menu.error());
    self->m_exported_menu = std::move(*menu);
    auto item = SniItem::create(self->m_bus.get(), {spec.id, spec.tooltip, icons}, menu_path,
                                self->m_menu, spec.on_icon);
    if (!item) return std::unexpected(item.error());
    self->m_item = std::move(*item);
    return self;
}

}  // namespace pindrel::platform::gtk
