/*
 * Converts a domain to its ASCII form through ICU. The processor is opened once and shared by
 * later calls; each call offers ICU a buffer, tries again with a larger one if needed, and then
 * weighs the errors ICU lists against the ones to be ignored.
 */
#include "platform/url/idna.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace pindrel::url::detail {
namespace {

// One processor for the process.
const UIDNA* uts46() {
    // Initialised on the first call, which C++ guarantees happens once even with several threads.
    // If opening fails the null pointer stays, and each later conversion returns nothing.
    static const std::unique_ptr<UIDNA, decltype(&uidna_close)> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return std::unique_ptr<UIDNA, decltype(&uidna_close)>(U_SUCCESS(status) ? idna : nullptr,
                                                              &uidna_close);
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
    if (!idna || domain.size() > INT32_MAX / 4) return std::nullopt;
    std::string result(domain.size() * 4 + 64, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
            static_cast<std::int32_t>(result.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU reports the length it needs, so the next round has enough room.
            result.resize(static_cast<std::size_t>(length));
            continue;
        }
        // The status tells whether the call itself worked; problems with the name arrive
        // separately in info.errors. An empty label passes, a disallowed character does not.
        if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return std::nullopt;
        // Cuts the buffer down to the bytes ICU wrote.
        result.resize(static_cast<std::size_t>(length));
        return result;
    }
}

}  // namespace pindrel::url::detail
