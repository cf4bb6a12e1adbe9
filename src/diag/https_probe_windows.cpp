// The HTTPS HEAD probe on the asynchronous WinHTTP exchange of sys/, so that one deadline
// covers the whole exchange. WinHTTP's own certificate checks apply; no security flag lowers
// them.
#include "core/wide_windows.h"
#include "diag/https_probe.h"
#include "sys/winhttp_exchange_windows.h"

namespace velmaro {

namespace {

using Clock = std::chrono::steady_clock;

struct UrlParts {
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port = 0;
    bool secure = false;
};

Result<UrlParts> splitUrl(const std::string& url) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts))
        return fail(lastWin32Error());
    UrlParts out;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo)
        out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty())
        out.path = L"/";
    out.port = parts.nPort;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return out;
}

} // namespace

Result<std::chrono::nanoseconds> headRequestTime(const HeadRequest& request) {
    auto url = splitUrl(request.url);
    if (!url)
        return fail(url.error());
    const winhttp::Internet session =
        winhttp::openSession(L"VELMARO-VPN-diagnostic", request.useProxy);
    if (!session)
        return fail(lastWin32Error());
    const auto start = Clock::now();
    const auto deadline = start + request.limit;

    const winhttp::Internet connection(
        WinHttpConnect(session.get(), url->host.c_str(), url->port, 0));
    if (!connection)
        return fail(lastWin32Error());
    auto x = winhttp::makeExchange();
    winhttp::Request req =
        winhttp::openRequest(connection.get(), L"HEAD", url->path, url->secure, x);
    if (!req.get() || !x->completed ||
        !winhttp::prepare(req, WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE,
                          request.limit))
        return fail(lastWin32Error());

    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0))
        return fail(lastWin32Error());
    if (auto sent = winhttp::await(*x, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
        !sent)
        return fail(sent.error());
    if (!WinHttpReceiveResponse(req.get(), nullptr))
        return fail(lastWin32Error());
    if (auto got = winhttp::await(*x, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE); !got)
        return fail(got.error());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

} // namespace velmaro
