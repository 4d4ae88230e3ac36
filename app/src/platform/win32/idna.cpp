/*
 * Turns a domain name into its ASCII form with the ICU library that Windows supplies. The first
 * conversion loads the library, resolves three functions and opens one processor; later calls
 * reuse them. If any of those steps fails, that outcome is kept too, and each conversion returns
 * nothing. The conversion itself grows its buffer on demand and filters the errors ICU reports.
 */
#include "platform/url/idna.hpp"

#include <climits>
#include <cstdint>
#include <memory>

#include <windows.h>

namespace pindrel::url::detail {
namespace {

// Windows (10 version 1903 on) ships ICU as icu.dll, whose C API is ICU's own, unversioned.
// It is looked up when first needed: where it is missing, domains that need IDNA are rejected
// rather than mapped by older rules that can name another host.
struct UIDNA;
using UErrorCode = int;
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;
// ICU's warnings are negative, so only positive codes are failures. A result that fills its buffer
// with no room for a terminator yields just a warning and is accepted.
constexpr bool U_FAILURE(UErrorCode code) {
    return code > U_ZERO_ERROR;
}
// The layout has to match ICU's own structure, since ICU writes into it directly. The fields add
// up to 16 bytes, and the initializer passes that size in the first one.
struct UIDNAInfo {
    std::int16_t size;
    std::int8_t isTransitionalDifferent;
    std::int8_t reservedB3;
    std::uint32_t errors;
    std::int32_t reservedI2;
    std::int32_t reservedI3;
};
#define UIDNA_INFO_INITIALIZER \
    { static_cast<std::int16_t>(sizeof(UIDNAInfo)), 0, 0, 0, 0, 0 }
constexpr std::uint32_t UIDNA_CHECK_BIDI = 4, UIDNA_CHECK_CONTEXTJ = 8,
                        UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10,
                        UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20;
constexpr std::uint32_t UIDNA_ERROR_EMPTY_LABEL = 1, UIDNA_ERROR_LABEL_TOO_LONG = 2,
                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG = 4, UIDNA_ERROR_LEADING_HYPHEN = 8,
                        UIDNA_ERROR_TRAILING_HYPHEN = 0x10, UIDNA_ERROR_HYPHEN_3_4 = 0x20;

// Filled completely or not handed out at all, so a caller with a non-null pointer from icu() can
// use all three functions.
struct Icu {
    UIDNA* (*open)(std::uint32_t, UErrorCode*) = nullptr;
    std::int32_t (*name_to_ascii)(const UIDNA*, const char*, std::int32_t, char*, std::int32_t,
                                  UIDNAInfo*, UErrorCode*) = nullptr;
    void (*close)(UIDNA*) = nullptr;
};

template <class Function>
bool find(HMODULE module, const char* name, Function& function) {
    // The function type is taken from the field passed in, so nothing checks it against the
    // export; each field's declaration must match ICU's signature.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return function != nullptr;
}

const Icu* icu() {
    static const std::optional<Icu> loaded = []() -> std::optional<Icu> {
        // The search is limited to the system folder, so a file of the same name beside the
        // application or in the working folder is not loaded. The module is never freed, because
        // the stored pointers lead into it.
        HMODULE module = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        Icu functions;
        if (!module || !find(module, "uidna_openUTS46", functions.open) ||
            !find(module, "uidna_nameToASCII_UTF8", functions.name_to_ascii) ||
            !find(module, "uidna_close", functions.close))
            return std::nullopt;
        return functions;
    }();
    return loaded ? &*loaded : nullptr;
}

// One processor for the process.
const UIDNA* uts46() {
    static const auto instance = []() -> std::unique_ptr<UIDNA, void (*)(UIDNA*)> {
        const Icu* functions = icu();
        // The deleter is a plain function pointer and must be supplied even here, where there is
        // nothing to close.
        if (!functions) return {nullptr, [](UIDNA*) {}};
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            functions->open(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return {U_FAILURE(status) ? nullptr : idna, functions->close};
    }();
    return instance.get();
}

// Errors UTS #46 reports that the URL Standard's options switch off.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    // A processor exists only if icu() succeeded, which is why the loop can use icu() without a
    // check of its own.
    if (!idna || domain.size() > INT32_MAX / 4) return std::nullopt;
    // A first guess meant to avoid a second pass: an 11-byte domain gets 108 bytes.
    std::string result(domain.size() * 4 + 64, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length = icu()->name_to_ascii(
            idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
            static_cast<std::int32_t>(result.size()), &info, &status);
        // Must come before the U_FAILURE test, because 15 would count as a failure there. ICU has
        // returned the length it needs, so the next pass uses a buffer of that size.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.resize(static_cast<std::size_t>(length));
            continue;
        }
        // ICU can succeed and still flag problems in the name. Error bits 0x22 are both ignored
        // and pass; 0x42 leaves 0x40 and the domain is rejected.
        if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return std::nullopt;
        result.resize(static_cast<std::size_t>(length));
        return result;
    }
}

}  // namespace pindrel::url::detail
