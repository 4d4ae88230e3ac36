#include "platform/page/app_load.hpp"

#include <utility>

#include "platform/url/url.hpp"

namespace pindrel::platform {
namespace {

// Two spellings of one address: the engine may report a request normalized.
bool same_address(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto first = url::parse(a);
    const auto second = url::parse(b);
    return first && second && first->href() == second->href();
}

}  // namespace

void AppNavigation::requested(std::string url) {
    m_address = std::move(url);
    m_under_way = true;
    m_unclaimed = true;
    m_id.reset();
}

AppNavigation::Role AppNavigation::starting(const Start& start) {
    if (!m_under_way) return Role::page;
    if (m_unclaimed) {
        if (start.main_frame && !start.redirect && !start.user_gesture && start.plain &&
            same_address(start.url, m_address)) {
            m_unclaimed = false;
            m_id = start.id;
            return Role::app;
        }
        // Before the engine starts the application's load nothing of it can be redirected.
        return Role::held_off;
    }
    // Without ids, the one navigation the page may not cancel is the application's: a redirect
    // now is its.
    if (!m_id) return start.redirect ? Role::app_redirect : Role::held_off;
    if (start.id != m_id) return Role::held_off;
    return start.redirect ? Role::app_redirect : Role::app;
}

void AppNavigation::ended() {
    m_under_way = false;
    m_unclaimed = false;
    m_id.reset();
}

void AppNavigation::load_finished() {
    if (!m_unclaimed) ended();
}

}  // namespace pindrel::platform
