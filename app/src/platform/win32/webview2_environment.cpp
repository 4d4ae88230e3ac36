/*
 * Makes one WebView2 environment on demand and shares it with everyone who asks. when_ready()
 * answers at once if there is an outcome; otherwise it queues the request, and the first request
 * calls start(). Creation is asynchronous: its completion handler, or an early failure, leads to
 * finish(), which stores the outcome and answers the queue. renew() forgets an environment that
 * failed so that the next request makes another. The classes after it are COM objects that hold
 * the settings WebView2 reads during creation.
 */
#include "platform/win32/webview2_environment.hpp"
#include "platform/log.hpp"

#include <system_error>

namespace pindrel::platform::win32 {
namespace {

// The code is added in decimal: E_POINTER, 0x80004003, appears as 2147500035.
std::string describe(HRESULT result) {
    return std::system_category().message(result) + " (" +
           std::to_string(static_cast<unsigned long>(result)) + ")";
}

// The loader ships beside the executable; a copy anywhere else on the search path is not
// taken. It stays loaded: the environment and its windows call into it until the end.
decltype(&CreateCoreWebView2EnvironmentWithOptions) environment_factory() {
    // The static runs the lookup once and keeps its result, so a null from a missing loader is
    // kept as well until the process ends.
    static const auto factory = []() -> decltype(&CreateCoreWebView2EnvironmentWithOptions) {
        HMODULE loader =
            ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
        if (!loader) return nullptr;
        return reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
            reinterpret_cast<void*>(
                ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    }();
    return factory;
}

}  // namespace

// The object has to be owned by a shared_ptr, because start() calls shared_from_this().
std::shared_ptr<WebView2Environment> WebView2Environment::make(std::filesystem::path data_folder,
                                                               std::string local_origin) {
    return std::shared_ptr<WebView2Environment>(
        new WebView2Environment(std::move(data_folder), std::move(local_origin)));
}

void WebView2Environment::when_ready(Ready ready) {
    if (m_outcome) {
        ready(*m_outcome);
        return;
    }
    // Queued before start() runs, so that a failure there reaches this request too, through
    // finish().
    m_waiting.push_back(std::move(ready));
    // Requests that come while creation is under way only join the queue.
    if (std::exchange(m_started, true)) return;
    if (auto started = start(); !started) finish(std::unexpected(started.error()));
}

// Several windows may report the same failed environment. The first report clears it; later ones
// find no outcome or a different pointer and change nothing. A stored error is kept as well, so a
// failed creation is not repeated from here.
void WebView2Environment::renew(const ICoreWebView2Environment* failed) {
    if (!m_outcome || !*m_outcome || (*m_outcome)->get() != failed) return;
    m_outcome.reset();
    m_started = false;
}

Result<void> WebView2Environment::start() {
    const auto create = environment_factory();
    if (!create) return fail("WebView2Loader.dll is not beside the program");
    std::error_code ignored;
    std::filesystem::create_directories(m_data_folder, ignored);
    auto options = EnvironmentOptions::make();
    auto schemes = options.query<ICoreWebView2EnvironmentOptions4>();
    // The local page origin (scheme://host/): a secure context with a host, like https, whose
    // own pages may fetch from it; no other origin may.
    const std::string_view origin = std::string_view(m_origin).substr(0, m_origin.rfind('/'));
    const std::wstring allowed = to_wide(origin);
    const LPCWSTR allowed_origins[] = {allowed.c_str()};
    auto registration =
        CustomSchemeRegistration::make(to_wide(origin.substr(0, origin.find("://"))));
    registration->put_TreatAsSecure(TRUE);
    registration->put_HasAuthorityComponent(TRUE);
    registration->SetAllowedOrigins(1, const_cast<LPCWSTR*>(allowed_origins));
    ICoreWebView2CustomSchemeRegistration* registrations[] = {registration.get()};
    // `schemes` is null when the options do not offer the interface, so it is tested before the
    // call.
    if (!schemes || FAILED(schemes->SetCustomSchemeRegistrations(1, registrations)))
        return fail("the local page scheme could not be registered");
    // The handler holds this reference, so the object outlives its last user until creation has
    // reported back.
    auto self = shared_from_this();
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        "making the web view environment",
        [self](HRESULT result, ICoreWebView2Environment* environment) {
            // A success code without an environment is treated as a failure too, and is described
            // as E_POINTER because `result` itself would read as success.
            if (FAILED(result) || !environment) {
                self->finish(fail("the WebView2 environment could not be made: " +
                                      describe(FAILED(result) ? result : E_POINTER),
                                  static_cast<int>(result)));
            } else {
                self->finish(ComPtr<ICoreWebView2Environment>(environment));
            }
            return S_OK;
        });
    // The null folder selects the installed WebView2 runtime. Success here means only that
    // creation has begun; the outcome arrives through `done`. A failure is returned, and
    // when_ready() passes it to finish().
    const HRESULT started = create(nullptr, m_data_folder.c_str(), options.get(), done.get());
    if (FAILED(started))
        return fail("the WebView2 environment could not be made: " + describe(started),
                    static_cast<int>(started));
    return {};
}

void WebView2Environment::finish(const Result<ComPtr<ICoreWebView2Environment>>& outcome) {
    if (m_outcome) return;  // told once, whichever way it ended first
    m_outcome = outcome;
    if (!outcome) platform::log("%s", outcome.error().message.c_str());
    // The outcome is stored and the queue emptied before the first callback, so a callback that
    // calls when_ready() again is answered at once and does not change the list being walked.
    auto waiting = std::exchange(m_waiting, {});
    for (auto& ready : waiting) ready(*m_outcome);
}

ComPtr<ICoreWebView2CustomSchemeRegistration> CustomSchemeRegistration::make(std::wstring scheme) {
    return ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
        new CustomSchemeRegistration(std::move(scheme)));
}

// The caller gets a copy of its own and frees it with CoTaskMemFree, as with the other string
// getters here.
HRESULT CustomSchemeRegistration::get_SchemeName(LPWSTR* name) {
    return co_copy(m_scheme, name);
}

HRESULT CustomSchemeRegistration::get_TreatAsSecure(BOOL* secure) {
    if (!secure) return E_POINTER;
    *secure = m_secure;
    return S_OK;
}

HRESULT CustomSchemeRegistration::put_TreatAsSecure(BOOL secure) {
    m_secure = secure;
    return S_OK;
}

// Returns an array of copied strings; the caller frees each string and then the array. Count and
// pointer are cleared first and set again only when all copies exist, so a failure leaves the
// caller with zero and null.
HRESULT CustomSchemeRegistration::GetAllowedOrigins(UINT32* count, LPWSTR** origins) {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (m_origins.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(m_origins.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < m_origins.size(); ++i) {
        if (const HRESULT copied = co_copy(m_origins[i], &list[i]); FAILED(copied)) {
            // If the copy at index 2 fails, strings 0 and 1 are freed, then the array.
            for (std::size_t j = 0; j < i; ++j) ::CoTaskMemFree(list[j]);
            ::CoTaskMemFree(list);
            return copied;
        }
    }
    *count = static_cast<UINT32>(m_origins.size());
    *origins = list;
    return S_OK;
}

// Replaces the whole list, and a count of zero clears it. The strings are copied, so the caller's
// array need not live on. A null entry is stored as an empty string.
HRESULT CustomSchemeRegistration::SetAllowedOrigins(UINT32 count, LPCWSTR* origins) {
    if (count && !origins) return E_POINTER;
    std::vector<std::wstring> list;
    for (UINT32 i = 0; i < count; ++i) list.emplace_back(origins[i] ? origins[i] : L"");
    m_origins = std::move(list);
    return S_OK;
}

HRESULT CustomSchemeRegistration::get_HasAuthorityComponent(BOOL* has) {
    if (!has) return E_POINTER;
    *has = m_authority;
    return S_OK;
}

HRESULT CustomSchemeRegistration::put_HasAuthorityComponent(BOOL has) {
    m_authority = has;
    return S_OK;
}

// The target version the SDK this was built with names, as the SDK's own options default to.
EnvironmentOptions::EnvironmentOptions() : m_target_version(PINDREL_WEBVIEW2_TARGET_VERSION) {}

ComPtr<ICoreWebView2EnvironmentOptions> EnvironmentOptions::make() {
    return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions);
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
    return co_copy(m_arguments, value);
}

// Null is accepted and clears the setting; the other string setters of this class do the same.
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
    m_arguments = value ? value : L"";
    return S_OK;
}

HRESULT EnvironmentOptions::get_Language(LPWSTR* value) {
    return co_copy(m_language, value);
}

HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
    m_language = value ? value : L"";
    return S_OK;
}

HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
    return co_copy(m_target_version, value);
}

HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
    m_target_version = value ? value : L"";
    return S_OK;
}

HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
    if (!allow) return E_POINTER;
    *allow = m_single_sign_on;
    return S_OK;
}

HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
    m_single_sign_on = allow;
    return S_OK;
}

// The caller owns the array (CoTaskMemFree) and one reference to each registration in it.
HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(
    UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (m_schemes.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(m_schemes.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < m_schemes.size(); ++i) {
        list[i] = m_schemes[i].get();
        // Each pointer in the array carries a reference of its own, so the registrations stay
        // valid even if this object replaces its list.
        list[i]->AddRef();
    }
    *count = static_cast<UINT32>(m_schemes.size());
    *registrations = list;
    return S_OK;
}

// The new list is built aside and swapped in at the end. One null entry refuses the call as a
// whole and leaves the earlier registrations in place.
HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(
    UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) {
    if (count && !registrations) return E_POINTER;
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> list;
    for (UINT32 i = 0; i < count; ++i) {
        if (!registrations[i]) return E_INVALIDARG;
        list.emplace_back(registrations[i]);
    }
    m_schemes = std::move(list);
    return S_OK;
}

}  // namespace pindrel::platform::win32
