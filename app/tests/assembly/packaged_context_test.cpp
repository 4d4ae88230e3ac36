/*
 * Builds the context the application is packaged with and checks its contents: identity, windows,
 * built-in pages, icons, permission sets and update settings. No application is run; the test only
 * reads the returned value. Expectations that vary with the build come from build_config, while
 * titles, sizes and permission names are spelled out here and have to change together with the
 * context.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembly/packaged_context.hpp"
#include "common/build_config.hpp"

using namespace pindrel;

TEST(PackagedContext, HoldsIdentityWindowPagesIconsAndPermissionSets) {
    auto context = make_packaged_context();
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->identity.identifier, "com.pindrel.desktop");
    EXPECT_EQ(context->identity.product_name, "Pindrel");
    EXPECT_EQ(context->identity.version, build_config::version);
    EXPECT_EQ(context->identity.program, build_config::program_name);

    // The main window is the only one declared in advance; the settings window is created when it
    // is first opened.
    ASSERT_EQ(context->windows.size(), 1u);
    const auto& main = context->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Pindrel");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.inner_size, (platform::Size{1280, 820}));
    EXPECT_EQ(main.min_inner_size, (platform::Size{900, 600}));
    EXPECT_TRUE(main.centered && main.visible && main.resizable && main.focus);

    for (const char* page : {"index.html", "settings.html", "logo.png"})
        EXPECT_NE(context->page(page), nullptr) << page;
    EXPECT_EQ(context->page("index.html")->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(context->page("logo.png")->content_type, "image/png");
    // A name that was not packaged gives a null pointer, not an error.
    EXPECT_EQ(context->page("main.cpp"), nullptr);

    std::vector<int> sizes;
    for (const auto& icon : context->window_icons) {
        sizes.push_back(icon.size);
        ASSERT_GT(icon.png.size(), 8u);
        // A PNG file has the letters PNG after its first byte, so the comparison starts at byte 1;
        // the size check above keeps it within the data.
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(icon.png.data()) + 1, 3), "PNG");
    }
    EXPECT_THAT(sizes, ::testing::IsSupersetOf({16, 24, 32, 48, 64, 256}));

    const std::string domain = build_config::service_domain;
    ASSERT_EQ(context->permission_sets.size(), 2u);
    const auto& local = context->permission_sets[0];
    EXPECT_EQ(local.identifier, "local-windows");
    EXPECT_THAT(local.windows, ::testing::ElementsAre("main", "settings"));
    EXPECT_TRUE(local.local);
    EXPECT_TRUE(local.remote.empty());
    EXPECT_THAT(local.permissions,
                ::testing::IsSupersetOf({"allow-allow-workspace", "allow-change-workspace",
                                         "allow-check-for-updates", "allow-close-settings",
                                         "allow-get-settings", "allow-set-setting"}));
    // This permission sits in the other set, which names the main window alone, so the settings
    // page cannot raise notices.
    EXPECT_THAT(local.permissions, ::testing::Not(::testing::Contains("allow-desktop-notify")));
    const auto& service = context->permission_sets[1];
    EXPECT_EQ(service.identifier, "service-workspace");
    EXPECT_THAT(service.windows, ::testing::ElementsAre("main"));
    // Both entries are needed: the wildcard covers subdomains but does not match the bare domain.
    EXPECT_THAT(service.remote, ::testing::ElementsAre("https://*." + domain, "https://" + domain));
    EXPECT_THAT(service.permissions, ::testing::UnorderedElementsAre(
                                         "notification:default", "allow-desktop-notify",
                                         "allow-install-update", "allow-pending-update-version"));

    ASSERT_EQ(context->updates.endpoints.size(), 1u);
    EXPECT_EQ(context->updates.endpoints[0], build_config::update_endpoint);
    EXPECT_EQ(context->updates.public_key.size(), 152u);
}
