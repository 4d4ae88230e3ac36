/*
 * Cuts an address down to a bare file name and looks it up in the context, answering 404 when the
 * origin or name does not match.
 */
#include "platform/local_pages.hpp"

namespace pindrel::platform {
namespace {

// Static storage: the 404 body is a span into it.
constexpr std::string_view not_found = "Not found";

}  // namespace

LocalPageResponse respond_to_local_request(const Context& context, std::string_view uri) {
    const PackagedFile* file = nullptr;
    if (uri.starts_with(local_page_origin)) {
        std::string_view path = uri.substr(local_page_origin.size());
        // Without ? or # the whole path stays; "a.html?x#y" gives "a.html".
        path = path.substr(0, path.find_first_of("?#"));
        file = context.page(path);
    }
    if (!file)
        return {404,
                "Not Found",
                "text/plain; charset=utf-8",
                {reinterpret_cast<const std::uint8_t*>(not_found.data()), not_found.size()}};
    return {200, "OK", file->content_type, file->bytes};
}

}  // namespace pindrel::platform
