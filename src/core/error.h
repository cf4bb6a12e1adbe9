// The error value every operation returns beside its result. `text` is the user-facing
// French sentence, exactly as shown; the other members carry typed detail for callers that
// must decide (an account error code, an OS error number, "file not found").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace velmaro {

// An account-service refusal: the reply's "error" code and HTTP status (recorded only).
struct ApiErrorInfo {
    std::string code;
    int http = 0;
};

struct Error {
    std::string text;
    int sysCode = 0;       // errno or Win32 error, 0 when none
    bool notFound = false; // the file or object does not exist
    std::optional<ApiErrorInfo> api;

    Error() = default;
    explicit Error(std::string t) : text(std::move(t)) {}

    // Wrapping keeps the typed detail and prefixes the text: "prefix : wrapped".
    [[nodiscard]] Error wrap(const std::string& prefix) const {
        Error e = *this;
        e.text = prefix + " : " + text;
        return e;
    }
    [[nodiscard]] bool isApiCode(const std::string& code) const { return api && api->code == code; }
};

template <class T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

} // namespace velmaro
