#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/win32/com.hpp"

namespace pindrel::platform::win32 {

// The one WebView2 environment of the application (one browser process, one user data folder,
// the local page scheme registered), made the first time a window asks for it. Creation is
// asynchronous: each window hears once, on the main thread, that it is ready or that it failed.
class WebView2Environment : public std::enable_shared_from_this<WebView2Environment> {
  public:
    using Ready = std::function<void(const Result<ComPtr<ICoreWebView2Environment>>&)>;

    // `data_folder`: where the engine keeps profiles, caches and cookies; `local_origin`: the
    // local page origin (scheme://host/), whose scheme the windows serve themselves.
    static std::shared_ptr<WebView2Environment> make(std::filesystem::path data_folder,
                                                     std::string local_origin);
    void when_ready(Ready ready);
    // The browser process of `failed` ended: the next window that asks gets a new environment.
    // Every window of the failed one says so; the first one renews it, the others wait for that.
    void renew(const ICoreWebView2Environment* failed);

  private:
    WebView2Environment(std::filesystem::path data_folder, std::string local_origin)
        : m_data_folder(std::move(data_folder)), m_origin(std::move(local_origin)) {}
    Result<void> start();
    void finish(const Result<ComPtr<ICoreWebView2Environment>>& outcome);

    std::filesystem::path m_data_folder;
    std::string m_origin;
    bool m_started = false;
    std::optional<Result<ComPtr<ICoreWebView2Environment>>> m_outcome;
    std::vector<Ready> m_waiting;
};

// What WebView2 hands to the environment it makes, as ICoreWebView2EnvironmentOptions and
// ...Options4 ask (the SDK's own implementation of these needs WRL).
class CustomSchemeRegistration final
    : public ComObject<CustomSchemeRegistration, ICoreWebView2CustomSchemeRegistration> {
  public:
    static ComPtr<ICoreWebView2CustomSchemeRegistration> make(std::wstring scheme);

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override;
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL secure) override;
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override;
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override;
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override;
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL has) override;

  private:
    explicit CustomSchemeRegistration(std::wstring scheme) : m_scheme(std::move(scheme)) {}
    std::wstring m_scheme;
    BOOL m_secure = FALSE;
    BOOL m_authority = FALSE;
    std::vector<std::wstring> m_origins;
};

class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions,
                       ICoreWebView2EnvironmentOptions4> {
  public:
    static ComPtr<ICoreWebView2EnvironmentOptions> make();

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override;
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override;

  private:
    EnvironmentOptions();
    std::wstring m_arguments;
    std::wstring m_language;
    std::wstring m_target_version;
    BOOL m_single_sign_on = FALSE;
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

}  // namespace pindrel::platform::win32
